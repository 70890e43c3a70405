// UART 0's frame time as the chip's: simavr 1.6 counts a parity bit in every
// frame, parity on or not, so at 115200 bit/s (UBRR0 16 with U2X0, really
// 117 647 bit/s) its bytes took 11 bit times, 10 695 bytes/s, where the
// chip's 8N1 frames take 10, 11 765 bytes/s.  The frame is worked out again
// from UBRR0, U2X0 and UCSR0B/C at every write to them; UCSR0C starts at
// the chip's 0x06 (8 data bits) after each reset, where simavr leaves 0.
#pragma once

struct avr_t;

namespace uart_timing {

void install(avr_t *avr);
void reset(avr_t *avr);

}  // namespace uart_timing
