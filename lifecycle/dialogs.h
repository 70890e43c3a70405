// The two load-time dialogs. Only dialogs.cpp calls the toolkit.
#pragma once

#include "text/text.h"

// Starts the toolkit once per load; false when it cannot (no display).
bool init_toolkit();

// A notice with one OK button: 1 when OK ended it, 0 when its window was
// closed in any other way.
int32_t message_dialog(const text_char* title, const text_char* message);

// A question with a one-line entry, preset with preset (may be null): the
// entry's text when OK or Return accepted it, the empty text otherwise.
text input_dialog(const text_char* title, const text_char* message, const text_char* preset);
