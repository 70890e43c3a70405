// pilote-diag's output: one line at a time, each flushed at once, so that a
// line is out before the library's dialogs or avrdude's run hold the process.
#pragma once

// One line: the indent, then the (translated) format filled in.
__attribute__((format(printf, 2, 3))) void say(int indent, const char* format, ...);
