// The returned-text buffer: every text result leaves the library from here.
#pragma once

#include "text/text.h"

// Called at the start of every export call: the texts handed out before are
// dead by then, so the buffer never grows past the longest single result.
void returned_text_rewind();

// Places a copy of t in the buffer and returns the address of its first
// unit, never null; valid until the host's next call.
const text_char* return_text(const text& t);
