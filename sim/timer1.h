// The ATmega328P's 16-bit timer 1, modelled here in place of simavr 1.6's,
// which lacks modes 1-3, 10, 11 and 13 (in the Arduino core's mode 1 TCNT1
// and ICR1 read 0) and times modes 8, 9 and 12 wrongly.  All sixteen
// waveform generation modes count as the datasheet's table gives them:
// single slope to a fixed TOP, OCR1A or ICR1, or dual slope (phase correct,
// phase and frequency correct), with OCR1A and OCR1B double-buffered where
// the chip buffers them.  TOV1, OCF1A, OCF1B and ICF1 are set at the timer
// clock the chip sets them, from the chip's shared prescaler, so that they
// raise their interrupts and trigger the converter on time; input capture
// on pin 8 (ICP1) copies TCNT1 into ICR1 on the edge ICES1 selects, except
// in the modes where ICR1 is TOP.  The output compare pins are not driven
// (board.h reads the PWM from the registers).  Mode 13, reserved, counts as
// mode 0; the external clock on T1 and the noise canceller are not modelled.
#pragma once

struct avr_t;

namespace timer1 {

void install(avr_t *avr);
// The timer as a reset leaves it (after simavr's reset of the chip).
void reset(avr_t *avr);

}  // namespace timer1
