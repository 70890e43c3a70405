// What the 32-bit hosts of the fault, soak and valgrind tests share: a board
// double that answers every command at once, the loading of a library by
// path, and the process's resident memory and open descriptors.
#pragma once

#include "support/board_double.h"
#include "support/resident_memory.h"

#include <cstdint>
#include <memory>
#include <string>

// What the instant board answers.
constexpr int LINE_ANSWER = 1000;   // every "EA" command
constexpr int BINARY_ANSWER = 1;    // every "EB" command
// Every letter "I" to "N" (0.625 V). On a loaded machine the double may miss
// the letter's 25 ms limit; its byte then comes late, and a space is the
// one late byte that changes no later reading: lines are trimmed of spaces,
// eb takes any byte but 0 as 1, and a letter takes it as its own answer.
constexpr int LETTER_ANSWER = ' ';
constexpr double LETTER_VOLTS = LETTER_ANSWER * 5.0 / 256.0;
constexpr double NO_LETTER_VOLTS = 2.5;  // the byte 128: no answer in time

// A board double answering at once. Its path is printed on standard output
// as "device PATH", for the one who answers the device dialog.
std::unique_ptr<board_double> instant_board();

// Loads the library by path. Without a display both dialogs are skipped and
// port 0 stays closed; with one, they wait for their answers. Prints
// "loaded PATH" or the loader's error; null when the load failed.
void* load_library(const std::string& path, bool with_display);

// The first readings after a load, letters first (they drain nothing before
// they ask, and would take a stale byte for their answer), then the "EA"
// lines: ead of 6 to 11 must give letter_volts[i], ea of 0 to 5
// line_counts[i]. Prints each that does not; the number of them, or -1 when
// an export is missing.
int wrong_readings(void* library, const double* letter_volts, const int32_t* line_counts);

// The width of the library's texts, from its name: 16 for "...16.so", else 8.
int text_width_of(const std::string& path);

// Looks an export up; null (and a message) when it is missing.
void* find_export(void* library, const char* name);

// The number of the process's open descriptors (/proc/self/fd); resident_bytes()
// comes from support/resident_memory.h.
int open_descriptors();

// Bytes allocated and not yet freed in the main heap (mallinfo2), where the
// host's thread, and so every call into the library, allocates; the threads
// of the board double and of the toolkit have heaps of their own.
long heap_in_use();

// How many of a process's descriptors are open on the device at path: this
// process's, or those of the one numbered `process` (/proc/PROCESS/fd).
int descriptors_on(const std::string& path, const std::string& process = "self");
