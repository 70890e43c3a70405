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

// A boot loader in the boot section, as Arduino boards ship it: the fuses
// (BOOTRST) point the reset vector at `start`, so it runs first after every
// reset and decides whether to wait for a programmer or to start the sketch.
struct boot_loader {
    const char *name;  // as --bootloader takes it
    const char *hex;   // under BOOT_LOADER_DIR; nullptr for none
    uint32_t start;    // byte address of the boot section
};

// The HEX file of `loader`: one built from Debian's source beside the
// firmware (the build tree's firmware/, an install's share/pilote-sim/)
// first, else Debian's own; "" for none.
std::string boot_loader_file(const boot_loader &loader);

// The model called `name`, or nullptr; "optiboot" (an Uno's) is the default.
const boot_loader *find_boot_loader(const std::string &name);
const boot_loader &default_boot_loader();
// "optiboot|atmegaboot|none", for usage messages.
std::string boot_loader_names();

// Creates the processor, powered on: loads the firmware, an ELF file or, for
// a name ending in .hex, an Intel HEX file, and the boot loader's HEX file
// into its boot section.  An empty `firmware` leaves the rest of the flash
// blank, as on a new chip.  nullopt and *error on failure.
std::optional<avr_t *> load(const std::string &firmware, const boot_loader &loader, std::string *error);

// The reset pin pulled low and let go (what DTR does through the Uno's
// 100 nF capacitor): the processor restarts at the reset vector with EXTRF
// set in MCUSR; the flash and the inputs given to the pins stay.
void reset_from_pin(avr_t *avr);

// The supply coming back (a USB cable plugged in again): the processor
// starts as at power-on, PORF in MCUSR; the flash and the inputs stay.
void power_on(avr_t *avr);

// Runs one instruction (or one sleeping step); false once the firmware has
// stopped or crashed.
bool step(avr_t *avr);

uint64_t cycles(const avr_t *avr);
double elapsed_ms(const avr_t *avr);

// A worn flash cell: the byte at `address` no longer takes a write and
// reads as erased (0xFF) from then on, as a cell past its endurance can.
// false for an address outside the flash.
bool wear_flash_byte(avr_t *avr, uint32_t address);

// True while the UART receiver is on, whoever switched it on.
bool uart_listening(avr_t *avr);
// True once the sketch listens: it runs from the application section and
// has the receiver and its interrupt on (Serial.begin; the boot loaders poll).
bool firmware_listening(avr_t *avr);

// What the firmware reads on an analog input at `millivolts` (0 to 5000),
// as the real chip reads it: Vin × 1024 / Vref, at most 1023.
int adc_count(int millivolts);

// A constant voltage on an analog input (ending any signal on it), and a
// switch input's level (ending any pulses on it).
bool set_analog_mv(avr_t *avr, int channel, int millivolts);
bool set_input(avr_t *avr, int pin, bool high);
// Pins 2, 4, 7 and 8, the switch inputs.
bool is_switch_input(int pin);
// A switch input's level, for the signals that play on it.
void drive_switch(avr_t *avr, int pin, bool high);

// simavr's cycle count (avr->cycle) starts again at each reset; the board's
// (cycles()) runs on.  The one from the other, for events scheduled on
// simavr's cycle timers.
uint64_t board_cycle_of(const avr_t *avr, uint64_t avr_cycle);
uint64_t avr_cycle_of(const avr_t *avr, uint64_t board_cycle);

// nullopt for a pin that is not one of the PWM pins 3, 5, 6 and 9.
std::optional<duty_cycle> pwm_duty(avr_t *avr, int pin);

enum class drive { low, high, timer };

// What drives an output pin (3, 5, 6, 9, 10 to 13): its port bit, or for a
// PWM pin its timer; nullopt for any other pin.  simavr does not toggle a
// pin from its timer, so a PWM pin's share of high time is pwm_duty's.
std::optional<drive> output_drive(avr_t *avr, int pin);

}  // namespace board
