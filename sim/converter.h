// The ATmega328P's analog-to-digital converter, modelled here in place of
// simavr 1.6's, which converts when ADCL is read (from the multiplexer and
// the input of that moment) and knows no auto-trigger but free running.
// Here a conversion samples its input at the chip's sample-and-hold instant
// and its result is in ADCL/ADCH, with ADIF set, when the conversion ends:
// 25 ADC clocks for the first after ADEN, 13 for the others, 13.5 when
// auto-triggered.  The auto-trigger starts one on the rising edge of the
// chosen source's interrupt flag (ADTS: free running, INT0, timer 0's
// compare match A and overflow, timer 1's compare match B, overflow and
// capture event), so a flag left set starts no second conversion, as on
// the chip.  The analog comparator, a trigger source too, is not modelled.
#pragma once

struct avr_t;

namespace converter {

// Takes the converter's registers over from simavr's model.
void install(avr_t *avr);
// The converter as a reset leaves it (after simavr's reset of the chip).
void reset(avr_t *avr);

}  // namespace converter
