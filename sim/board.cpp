#include "board.h"

#include <avr_adc.h>
#include <avr_ioport.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_hex.h>

#include <algorithm>
#include <memory>

namespace board {
namespace {

// ATmega328P data-space addresses of the registers read here.
constexpr uint16_t UCSR0B = 0xC1;
constexpr uint8_t RXEN0 = 1 << 4;
constexpr uint16_t TCCR0A = 0x44, TCCR0B = 0x45, OCR0A = 0x47, OCR0B = 0x48;
constexpr uint16_t TCCR1A = 0x80, TCCR1B = 0x81, OCR1AL = 0x88;
constexpr uint16_t TCCR2A = 0xB0, TCCR2B = 0xB1, OCR2B = 0xB4;

struct pin_location {
    char port;
    uint8_t bit;
};

// Uno digital pins 0 to 7 are PD0..PD7, 8 to 13 are PB0..PB5.
std::optional<pin_location> locate(int pin)
{
    if (pin >= 0 && pin <= 7)
        return pin_location{'D', uint8_t(pin)};
    if (pin >= 8 && pin <= 13)
        return pin_location{'B', uint8_t(pin - 8)};
    return std::nullopt;
}

// The timer channel behind each PWM pin.  Fast PWM is high for OCR + 1
// counts of 256, phase-correct PWM for OCR counts of 255 (the sketch's core
// sets timer 0 to the first, timers 1 and 2 to the second).
struct pwm_channel {
    int pin;
    uint16_t tccra;
    uint16_t tccrb;
    uint8_t com_bit;   // COMnx1 in TCCRnA: the pin follows the timer
    uint16_t ocr;
    bool sixteen_bit;  // timer 1 keeps its WGMn3:2 at bits 4:3 of TCCRnB
};

constexpr pwm_channel PWM_CHANNELS[] = {
    // pin  TCCRnA  TCCRnB  COMnx1    OCRnx   16-bit
    {3,     TCCR2A, TCCR2B, 1 << 5,   OCR2B,  false},
    {5,     TCCR0A, TCCR0B, 1 << 5,   OCR0B,  false},
    {6,     TCCR0A, TCCR0B, 1 << 7,   OCR0A,  false},
    {9,     TCCR1A, TCCR1B, 1 << 7,   OCR1AL, true},
};

const pwm_channel *find_pwm_channel(int pin)
{
    for (const pwm_channel &channel : PWM_CHANNELS)
        if (channel.pin == pin)
            return &channel;
    return nullptr;
}

bool fast_pwm(const avr_t *avr, const pwm_channel &channel)
{
    uint8_t low = avr->data[channel.tccra] & 0x3;
    uint8_t high = channel.sixteen_bit ? (avr->data[channel.tccrb] >> 3) & 0x3
                                       : (avr->data[channel.tccrb] >> 3) & 0x1;
    uint8_t mode = uint8_t(high << 2 | low);
    return channel.sixteen_bit ? mode == 5 : mode == 3;
}

avr_ioport_state_t port_state(avr_t *avr, char port)
{
    avr_ioport_state_t state{};
    avr_ioctl(avr, AVR_IOCTL_IOPORT_GETSTATE(port), &state);
    return state;
}

bool is_switch_input(int pin)
{
    return pin == 2 || pin == 4 || pin == 7 || pin == 8;
}

// The switch inputs are held at the level given here whenever the firmware
// has them as inputs; without this simavr would let the internal pull-up win
// over a switch closed to ground at every write to the port.
struct external_levels {
    uint8_t mask = 0, value = 0;
};
external_levels external_d, external_b;

void drive_input(avr_t *avr, pin_location where, bool high)
{
    external_levels &levels = where.port == 'D' ? external_d : external_b;
    uint8_t bit = uint8_t(1 << where.bit);
    levels.mask |= bit;
    levels.value = uint8_t(high ? levels.value | bit : levels.value & ~bit);
    avr_ioport_external_t external{};
    external.name = where.port;
    external.mask = levels.mask;
    external.value = levels.value;
    avr_ioctl(avr, AVR_IOCTL_IOPORT_SET_EXTERNAL(where.port), &external);
    avr_raise_irq(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(where.port), where.bit), high);
}

// The chip converts to floor(Vin * 1024 / Vref), topping out at 1023, while
// simavr computes floor(Vin * 1023 / Vref): 2.5 V would read 511, not 512.
// Handing simavr the smallest voltage that it converts to the chip's count
// makes the two agree over the whole range.
uint32_t adc_input_mv(int millivolts)
{
    uint32_t count = uint32_t(adc_count(millivolts));
    return (count * SUPPLY_MV + 1022) / 1023;
}

// The flash image of an Intel HEX file, as avrdude flashes it; the image
// starts at address 0.
bool read_hex(const std::string &path, elf_firmware_t *firmware)
{
    uint32_t start = 0;
    firmware->flash = read_ihex_file(path.c_str(), &firmware->flashsize, &start);
    firmware->flashbase = start;
    return firmware->flash != nullptr && firmware->flashsize > 0 && start == 0;
}

}  // namespace

std::optional<avr_t *> load(const std::string &path, std::string *error)
{
    auto firmware = std::make_unique<elf_firmware_t>();
    const bool hex = path.size() > 4 && path.compare(path.size() - 4, 4, ".hex") == 0;
    if (!(hex ? read_hex(path, firmware.get()) : elf_read_firmware(path.c_str(), firmware.get()) == 0)) {
        *error = "cannot read the firmware " + path;
        return std::nullopt;
    }
    avr_t *avr = avr_make_mcu_by_name("atmega328p");
    if (avr == nullptr) {
        *error = "simavr has no atmega328p";
        return std::nullopt;
    }
    avr_init(avr);
    avr_load_firmware(avr, firmware.get());
    avr->frequency = CLOCK_HZ;
    avr->vcc = avr->avcc = avr->aref = SUPPLY_MV;
    // Open switches: the pull-ups hold every input high until told otherwise.
    for (int pin : {2, 4, 7, 8})
        set_input(avr, pin, true);
    return avr;
}

bool step(avr_t *avr)
{
    int state = avr_run(avr);
    return state != cpu_Done && state != cpu_Crashed;
}

uint64_t cycles(const avr_t *avr)
{
    return avr->cycle;
}

double elapsed_ms(const avr_t *avr)
{
    return double(avr->cycle) * 1000.0 / double(avr->frequency);
}

bool uart_listening(avr_t *avr)
{
    return (avr->data[UCSR0B] & RXEN0) != 0;
}

int adc_count(int millivolts)
{
    return std::min(1023, millivolts * 1024 / SUPPLY_MV);
}

bool set_analog_mv(avr_t *avr, int channel, int millivolts)
{
    if (channel < 0 || channel >= ANALOG_INPUTS || millivolts < 0 || millivolts > SUPPLY_MV)
        return false;
    avr_raise_irq(avr_io_getirq(avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + channel),
                  adc_input_mv(millivolts));
    return true;
}

bool set_input(avr_t *avr, int pin, bool high)
{
    if (!is_switch_input(pin))
        return false;
    drive_input(avr, *locate(pin), high);
    return true;
}

std::optional<duty_cycle> pwm_duty(avr_t *avr, int pin)
{
    const pwm_channel *channel = find_pwm_channel(pin);
    if (channel == nullptr)
        return std::nullopt;
    if ((avr->data[channel->tccra] & channel->com_bit) == 0) {
        // analogWrite of 0 or 255 takes the pin off the timer and drives it.
        bool high = output_drive(avr, pin) == drive::high;
        return duty_cycle{high ? 255 : 0, high ? 100.0 : 0.0};
    }
    int ocr = avr->data[channel->ocr];
    double percent = fast_pwm(avr, *channel) ? (ocr + 1) * 100.0 / 256.0 : ocr * 100.0 / 255.0;
    return duty_cycle{ocr, percent};
}

std::optional<drive> output_drive(avr_t *avr, int pin)
{
    const pwm_channel *channel = find_pwm_channel(pin);
    if (!channel && (pin < 10 || pin > 13))
        return std::nullopt;
    if (channel && (avr->data[channel->tccra] & channel->com_bit) != 0)
        return drive::timer;
    pin_location where = *locate(pin);
    avr_ioport_state_t state = port_state(avr, where.port);
    uint8_t bit = uint8_t(1 << where.bit);
    return (state.ddr & bit) != 0 && (state.port & bit) != 0 ? drive::high : drive::low;
}

}  // namespace board
