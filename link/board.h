// The exchanges with the board's firmware on port 0: what is sent, how long
// the answer is waited for, and how stale input is thrown away. Each takes
// the port last, port 0 unless given: libpilote has one for each board.
#pragma once

#include "facts/library_facts.h"  // ANSWER_LINE_MS, LETTER_BYTE_MS, NO_LETTER_BYTE
#include "text/text.h"

#include <cstdint>

constexpr int32_t BOARD_PORT = 0;

// Reads and discards every byte waiting.
void drain_input(int32_t port = BOARD_PORT);

// With nothing waiting, returns at once; else reads and discards until the
// line has been quiet for a while (the end of a stream the board sends),
// within a few seconds at most.
void drain_stream(int32_t port = BOARD_PORT);

// Writes the text as it stands; true when the line took any of it.
bool send_command(const text& command, int32_t port = BOARD_PORT);

// The first line received, without its terminator (CR or LF), or as far as
// it came once the line limit has passed; NUL bytes are dropped.
text read_line(int32_t port = BOARD_PORT, int32_t limit_ms = ANSWER_LINE_MS);

// query, request_byte and query_byte first settle what a letter or an "EB"
// exchange that timed out still owes the line: they wait for its byte, up to
// a limit counted from that letter or from when that exchange gave up, and
// drop it. Commands that only send leave the debt to them.
//
// Every exchange first looks after a lost port 0 (link/reconnect.h): while
// the board starts again, nothing is sent and each gives its no-answer
// value at once.

// drain_input, the command and one more CR, read_line, spaces trimmed.
text query(const text& command, int32_t port = BOARD_PORT);

// Sends a letter with no drain first and gives the byte that comes within
// the letter limit, or 128; in that case the line owes the letter's byte.
int32_t request_byte(const text& letter, int32_t port = BOARD_PORT);

// drain_input, the command, then the first byte that comes within the line
// limit, or no_answer; in that case the line owes the byte.
int32_t query_byte(const text& command, int32_t port = BOARD_PORT, int32_t no_answer = 0);
