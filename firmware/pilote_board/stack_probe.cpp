// A build for measuring the stack (cmake/board.cmake's firmware_probe, with
// PILOTE_STACK_PROBE defined): the RAM the stack may grow into is painted at
// start-up, and "RS" answers the stack's deepest reach so far, in bytes from
// the top of the RAM, and the bytes it never reached.  The board's own build
// has none of it.
#ifdef PILOTE_STACK_PROBE

#include "recording.h"

#include <Arduino.h>

extern uint8_t __heap_start;  // the linker's: the end of the variables

namespace {

const uint8_t PAINT = 0xC5;

}  // namespace

// Before the constructors and main(), with the stack pointer set: no call,
// no frame of its own.
void paint_stack() __attribute__((naked, used, section(".init3")));
void paint_stack()
{
  for (uint8_t *p = &__heap_start; p < (uint8_t *)SP; ++p)
    *p = PAINT;
}

void answer_stack_probe()
{
  const uint8_t *p = &__heap_start;
  while (p <= (const uint8_t *)RAMEND && *p == PAINT)
    ++p;
  Serial.print("RS");
  Serial.print(RAMEND + 1 - uint16_t(p));
  Serial.write(',');
  Serial.print(uint16_t(p) - uint16_t(&__heap_start));
  Serial.write('\r');
}

#endif
