/*
 * Keeps one message per thread for the last call that reported a result, and gives each status a
 * printable name. fail formats the text in the user's language and hands the status back; succeed
 * empties it. pilote_message returns the thread's own buffer, so its text changes with the next
 * fail or succeed on that thread.
 */
#include "libpilote/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr size_t MESSAGE_BYTES = 1024;
thread_local char message[MESSAGE_BYTES];

struct status_name {
    pilote_status status;
    const char* name;
};

constexpr status_name STATUS_NAMES[] = {
    {PILOTE_OK, "PILOTE_OK"},
    {PILOTE_NO_DEVICE, "PILOTE_NO_DEVICE"},
    {PILOTE_BUSY, "PILOTE_BUSY"},
    {PILOTE_PERMISSION, "PILOTE_PERMISSION"},
    {PILOTE_NO_ANSWER, "PILOTE_NO_ANSWER"},
    {PILOTE_NO_RECORDING, "PILOTE_NO_RECORDING"},
    {PILOTE_LIMITS, "PILOTE_LIMITS"},
    {PILOTE_ARGUMENT, "PILOTE_ARGUMENT"},
    {PILOTE_STATE, "PILOTE_STATE"},
    {PILOTE_TIMEOUT, "PILOTE_TIMEOUT"},
};

}  // namespace

// The locale's variables in the C library's order: the first one set
// decides. The library never calls setlocale: that is the program's.
bool french_messages()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset: with LC_ALL empty and LANG at "fr_FR.UTF-8" the
        // answer is French, but LC_ALL=C gives English whatever LANG says.
        if (value != nullptr && value[0] != '\0')
            return std::strncmp(value, "fr", 2) == 0;
    }
    return false;
}

pilote_status fail(pilote_status status, const char* english, const char* french, ...)
{
    va_list arguments;
    va_start(arguments, french);
    // A longer text is cut at 1023 bytes and still ends in a zero. No argument may point into
    // message, which is being written.
    std::vsnprintf(message, sizeof message, french_messages() ? french : english, arguments);
    va_end(arguments);
    return status;
}

pilote_status succeed()
{
    message[0] = '\0';
    return PILOTE_OK;
}

extern "C" const char* pilote_message(void) { return message; }

extern "C" const char* pilote_status_name(pilote_status status)
{
    for (const status_name& s : STATUS_NAMES)
        if (s.status == status)
            return s.name;
    return "PILOTE_UNKNOWN";
}
