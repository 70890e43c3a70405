// The simulated Uno: an ATmega328P at 16 MHz and 5 V running the board
// firmware, with its analog inputs, switch inputs and outputs reachable by pin
// number as they are printed on the board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct avr_t;

namespace board {

constexpr uint32_t CLOCK_HZ = 16000000;
constexpr int ANALOG_INPUTS = 6;
constexpr int SUPPLY_MV = 5000;  // VCC, AVCC and AREF: an analog input's full scale

struct duty_cycle {
    int duty;        // 0..255, as the sketch's analogWrite value
    double percent;  // share of the period the pin is high
};

// Creates the processor and loads the firmware, an ELF file or, for a name
// ending in .hex, an Intel HEX file; nullopt and *error on failure.
std::optional<avr_t *> load(const std::string &path, std::string *error);

// Runs one instruction (or one sleeping step); false once the firmware has
// stopped or crashed.
bool step(avr_t *avr);

uint64_t cycles(const avr_t *avr);
double elapsed_ms(const avr_t *avr);

// True once the firmware has switched its UART receiver on.
bool uart_listening(avr_t *avr);

// What the firmware reads on an analog input at `millivolts` (0 to 5000),
// as the real chip reads it: Vin × 1024 / Vref, at most 1023.
int adc_count(int millivolts);

bool set_analog_mv(avr_t *avr, int channel, int millivolts);
bool set_input(avr_t *avr, int pin, bool high);

// nullopt for a pin that is not one of the PWM pins 3, 5, 6 and 9.
std::optional<duty_cycle> pwm_duty(avr_t *avr, int pin);

enum class drive { low, high, timer };

// What drives an output pin (3, 5, 6, 9, 10 to 13): its port bit, or for a
// PWM pin its timer; nullopt for any other pin.  simavr does not toggle a
// pin from its timer, so a PWM pin's share of high time is pwm_duty's.
std::optional<drive> output_drive(avr_t *avr, int pin);

}  // namespace board
