// The statuses' messages: one for the last error of each thread, in the
// user's language (French or English, from the locale's variables).
#pragma once

#include "libpilote/pilote.h"

// Keeps the message and gives the status back, so that a failing call
// ends with `return fail(...)`. The two forms take the same arguments.
pilote_status fail(pilote_status status, const char* english, const char* french, ...)
    __attribute__((format(printf, 2, 4)));

// A success: the message is emptied.
pilote_status succeed();

bool french_messages();
