// Serial port layer: a registry of open device nodes, each set up once as a
// raw terminal and used without ever waiting.
//
// A port is addressed by a designator: the number it was opened under (the
// board is always port 0) or, for a port opened under PORT_ANY, the positive
// handle that the open returned. Handles never collide with port numbers.
#pragma once

#include "text/text.h"

#include <cstdint>

constexpr int32_t PORT_ANY = -1;
constexpr int32_t TEXT_BYTES = 8;  // port_write_text: the bytes as they stand

void ports_init();
void ports_end();

// Opens the device. A numbered open sets it up as a raw terminal, its
// waiting input thrown away, and gives the descriptor; an open under PORT_ANY
// (a probe) leaves the device's settings and input as they are and gives a
// handle; any failure gives 0. Only character devices are opened, and only
// numbers 0 to 255. parity and the two buffer sizes are accepted and not used.
// A numbered port holds its terminal for this process alone (TIOCEXCL and
// flock); one that another program holds locked fails to open.
int32_t port_open(int32_t number, const text_char* device, int32_t rate, int32_t parity,
                  int32_t data_bits, float stop_bits, int32_t handshake,
                  int32_t input_buffer, int32_t output_buffer);

// Why the last open that failed did: ENOENT (no such node), ENOTTY (not a
// character device), EACCES (not allowed), EBUSY (another program holds the
// line) or the system's error otherwise.
int port_open_error();

// Waits up to limit_ms for input (or a hang-up) on an open port, asleep;
// true when some came.
bool port_wait_input(int32_t port, int32_t limit_ms);

// A numbered port whose device went away while open (a pulled cable: the
// line hung up, reads gave the end of the line, FIONREAD or write EIO or
// ENODEV) is closed at once and counts as lost: not open, and kept with
// its device's identity and line settings.
bool port_lost(int32_t number);

// Opens a lost port again on the device that has its identity (link/
// identity.h), if it is there, with the settings of its first open; true
// when it is open again. A port that was never open, or that was closed by
// port_close, is never opened again.
bool port_reopen(int32_t number);

// True while the port is open: bytes can come only then.
bool port_is_open(int32_t port);

int32_t port_available(int32_t port);
int32_t port_read(int32_t port, void* buffer, int32_t length);
int32_t port_write_text(int32_t port, const text_char* t, int32_t format);
void port_close(int32_t port);

// --- clock.cpp ---

// Milliseconds from the time of day, in wrapping 32-bit arithmetic; the first
// reading lies between 0 and 999. Only differences mean anything.
int32_t clock_ms();

// The clock's value for a time of day that lies the given seconds and
// microseconds after the second of the first reading.
int32_t clock_reading(int64_t seconds, int32_t microseconds);

// Milliseconds from reading t0 to reading t1, the difference taken with
// wrapping, so that it stays right across the clock's wrap.
int32_t ms_between(int32_t t0, int32_t t1);

// Milliseconds elapsed since reading t0: ms_between(t0, clock_ms()).
int32_t elapsed_ms(int32_t t0);

// One sleep request; a signal ends it early. Negative values do not sleep.
void sleep_ms(int32_t ms);
void sleep_us(int32_t us);
