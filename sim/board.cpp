#include "board.h"

#include "converter.h"
#include "signals.h"
#include "timer1.h"
#include "uart_timing.h"

#include <avr_adc.h>
#include <avr_extint.h>
#include <avr_ioport.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_hex.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <climits>
#include <memory>
#include <unistd.h>

#ifndef BOOT_LOADER_DIR
#define BOOT_LOADER_DIR "/usr/share/arduino/hardware/arduino/avr/bootloaders"
#endif

namespace board {
namespace {

// ATmega328P data-space addresses of the registers read here.
constexpr uint16_t UCSR0B = 0xC1;
constexpr uint8_t RXEN0 = 1 << 4, RXCIE0 = 1 << 7;
constexpr uint16_t MCUSR = 0x54;
constexpr uint16_t SPL = 0x5D, SPH = 0x5E, SRAM_START = 0x100;
constexpr uint8_t PORF = 1 << 0, EXTRF = 1 << 1;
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

// simavr holds INT0 and INT1 (pins 2 and 3) to the chip's low-level
// trigger: while either pin is low (a PWM output at 0, a closed switch) it
// reads the port again at every cycle, interrupts enabled or not, which
// doubles the cost of the simulation. No program here enables them; the
// trigger then acts on the falling edge only. Its reset sets it back.
void stop_level_polling(avr_t *avr)
{
    for (uint8_t interrupt : {0, 1})
        avr_extint_set_strict_lvl_trig(avr, interrupt, 0);
}

void apply_external_levels(avr_t *avr)
{
    stop_level_polling(avr);
    for (char port : {'D', 'B'}) {
        const external_levels &levels = port == 'D' ? external_d : external_b;
        avr_ioport_external_t external{};
        external.name = port;
        external.mask = levels.mask;
        external.value = levels.value;
        avr_ioctl(avr, AVR_IOCTL_IOPORT_SET_EXTERNAL(port), &external);
        // The pin's IRQ still holds its level, and simavr passes on changes
        // only: the other level first, so that the pin register takes it.
        for (uint8_t bit = 0; bit < 8; ++bit)
            if (levels.mask & (1 << bit)) {
                avr_irq_t *pin = avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(port), bit);
                const uint32_t level = (levels.value >> bit) & 1;
                avr_raise_irq(pin, !level);
                avr_raise_irq(pin, level);
            }
    }
}

// simavr starts its cycle count again at every reset, the watchdog's too;
// the board's clock runs on across them.
uint64_t cycles_before_resets = 0;
uint64_t last_cycle = 0;

// simavr's own resets (the watchdog's) clear what the pins are given from
// outside; it calls the core's reset hook before it resets the ports, so the
// levels are given again once the instruction that reset it is done.
void (*core_reset)(avr_t *) = nullptr;
bool reset_seen = false;

void note_reset(avr_t *avr)
{
    if (core_reset)
        core_reset(avr);
    reset_seen = true;
}

// What the simulator models itself, as the chip's reset leaves it; once
// simavr has reset its own parts, and the pins have their levels again.
void reset_own_parts(avr_t *avr)
{
    converter::reset(avr);
    timer1::reset(avr);
    uart_timing::reset(avr);
    signals::rearm_pulses(avr);
}

constexpr boot_loader BOOT_LOADERS[] = {
    // name         HEX file (the Uno's, and the Duemilanove's at 57600 bit/s)    boot section
    {"optiboot",   "optiboot/optiboot_atmega328.hex",                            0x7E00},  // 512 bytes
    {"atmegaboot", "atmega/ATmegaBOOT_168_atmega328.hex",                        0x7800},  // 2 KB
    {"none",       nullptr,                                                      0},
};

uint32_t application_end = 0;  // the boot section's start, or past the flash
int64_t worn_byte = -1;         // a flash address that takes no write, or -1

// The bytes written in hexadecimal in `text`; -1 for anything else.
int hex_bytes(const char *text, uint8_t *bytes, size_t room)
{
    size_t count = 0;
    for (; text[0] && text[1]; text += 2) {
        unsigned value;
        if (count == room || std::sscanf(text, "%2x", &value) != 1 || !std::isxdigit(text[1]))
            return -1;
        bytes[count++] = uint8_t(value);
    }
    return text[0] ? -1 : int(count);
}

// An Intel HEX file into the flash, each record at its own address (a boot
// loader's sit high, optiboot's version word higher still), as avrdude
// writes it.  simavr's own reader (read_ihex_chunks) loads these files too,
// but prints "unsupported check type 03" on standard error for the start
// address record (type 3, or 5) that the boot loaders' files end with: a line
// on the user's prompt at every start of the simulated board, for a record
// that means nothing to a flash.  Here such records are skipped in silence.
bool load_hex(avr_t *avr, const std::string &path, uint32_t lowest = 0)
{
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file)
        return false;
    uint32_t base = 0;
    bool data = false;
    char line[600];
    while (std::fgets(line, sizeof line, file.get())) {
        size_t end = std::strcspn(line, "\r\n");
        line[end] = '\0';
        if (line[0] != ':')
            continue;
        uint8_t record[260];
        const int length = hex_bytes(line + 1, record, sizeof record);
        uint8_t sum = 0;
        for (int i = 0; i < length; ++i)
            sum = uint8_t(sum + record[i]);
        if (length < 5 || length != record[0] + 5 || sum != 0)
            return false;
        const uint32_t address = base + (uint32_t(record[1]) << 8 | record[2]);
        const uint8_t *bytes = record + 4;
        switch (record[3]) {
        case 0:
            if (address < lowest || address + record[0] > avr->flashend + 1)
                return false;
            std::memcpy(avr->flash + address, bytes, record[0]);
            data = true;
            break;
        case 1:
            return data;
        case 2:
            base = (uint32_t(bytes[0]) << 8 | bytes[1]) << 4;
            break;
        case 4:
            base = (uint32_t(bytes[0]) << 8 | bytes[1]) << 16;
            break;
        default:
            break;
        }
    }
    return data;
}

bool ends_with(const std::string &text, const char *end)
{
    const size_t length = std::strlen(end);
    return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

bool load_firmware(avr_t *avr, const std::string &path)
{
    if (ends_with(path, ".hex"))
        return load_hex(avr, path);
    auto firmware = std::make_unique<elf_firmware_t>();
    if (elf_read_firmware(path.c_str(), firmware.get()) != 0)
        return false;
    avr_load_firmware(avr, firmware.get());
    return true;
}

}  // namespace

const boot_loader *find_boot_loader(const std::string &name)
{
    for (const boot_loader &loader : BOOT_LOADERS)
        if (name == loader.name)
            return &loader;
    return nullptr;
}

const boot_loader &default_boot_loader()
{
    return BOOT_LOADERS[0];
}

std::string boot_loader_names()
{
    std::string names;
    for (const boot_loader &loader : BOOT_LOADERS)
        names += (names.empty() ? "" : "|") + std::string(loader.name);
    return names;
}

std::string boot_loader_file(const boot_loader &loader)
{
    if (!loader.hex)
        return "";
    // One built here from Debian's source, beside the firmware in the build
    // tree or the install, before Debian's own.
    const std::string name = std::strrchr(loader.hex, '/') + 1;
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string folder(self, size_t(length));
        folder.erase(folder.rfind('/') + 1);
        for (const char *beside : {"../firmware/", "../share/pilote-sim/"})
            if (access((folder + beside + name).c_str(), R_OK) == 0)
                return folder + beside + name;
    }
    return std::string(BOOT_LOADER_DIR "/") + loader.hex;
}

std::optional<avr_t *> load(const std::string &firmware, const boot_loader &loader, std::string *error)
{
    avr_t *avr = avr_make_mcu_by_name("atmega328p");
    if (avr == nullptr) {
        *error = "simavr has no atmega328p";
        return std::nullopt;
    }
    avr_init(avr);
    stop_level_polling(avr);
    converter::install(avr);
    timer1::install(avr);
    uart_timing::install(avr);
    // The firmware sleeps between interrupts: simavr then jumps the clock to
    // its next event, and its default would also usleep() that long; the
    // simulation loop keeps pace with real time itself.
    avr->sleep = [](avr_t *, avr_cycle_count_t) {};
    // A new chip's flash is erased: every byte 0xFF.
    std::memset(avr->flash, 0xFF, avr->flashend + 1);
    if (!firmware.empty() && !load_firmware(avr, firmware)) {
        *error = "cannot read the firmware " + firmware;
        avr_terminate(avr);
        return std::nullopt;
    }
    const std::string loader_hex = boot_loader_file(loader);
    if (loader.hex && !load_hex(avr, loader_hex, loader.start)) {
        *error = "cannot read the boot loader " + loader_hex + ", or it does not fit its boot section";
        avr_terminate(avr);
        return std::nullopt;
    }
    // Whatever the boot loader writes may run: the whole flash is code.
    avr->codeend = avr->flashend;
    avr->reset_pc = loader.hex ? loader.start : 0;
    avr->pc = avr->reset_pc;
    application_end = loader.hex ? loader.start : avr->flashend + 1;
    avr->frequency = CLOCK_HZ;
    avr->vcc = avr->avcc = avr->aref = SUPPLY_MV;
    avr->data[MCUSR] = PORF;
    core_reset = avr->reset;
    avr->reset = note_reset;
    // Open switches: the pull-ups hold every input high until told otherwise.
    for (int pin : {2, 4, 7, 8})
        set_input(avr, pin, true);
    return avr;
}

namespace {

// A reset of the chip, its cause left in MCUSR; the clock runs on through it.
void reset_with_cause(avr_t *avr, uint8_t cause)
{
    const uint64_t now = cycles(avr);
    avr_reset(avr);
    reset_seen = false;
    cycles_before_resets = now - avr->cycle;
    last_cycle = avr->cycle;
    avr->pc = avr->reset_pc;
    avr->data[MCUSR] = cause;
    apply_external_levels(avr);
    reset_own_parts(avr);
}

}  // namespace

void reset_from_pin(avr_t *avr)
{
    reset_with_cause(avr, EXTRF);
}

void power_on(avr_t *avr)
{
    reset_with_cause(avr, PORF);
}

bool step(avr_t *avr)
{
    // The chip's program counter wraps at the end of the flash: an erased
    // flash (0xFFFF is no jump) runs through to the boot section, or round.
    if (avr->pc > avr->flashend)
        avr->pc = 0;
    // On a blank board optiboot hands over to the empty sketch by a call that
    // never returns, and meets itself again at the end of the flash: two
    // bytes of stack each round.  The chip lets the stack run down through
    // its registers; simavr would stop at the first push outside the SRAM,
    // so the stack starts again at the top.
    if ((avr->data[SPL] | avr->data[SPH] << 8) < SRAM_START) {
        avr->data[SPL] = uint8_t(avr->ramend);
        avr->data[SPH] = uint8_t(avr->ramend >> 8);
    }
    int state = avr_run(avr);
    if (worn_byte >= 0)
        avr->flash[worn_byte] = 0xFF;
    if (avr->cycle < last_cycle)
        cycles_before_resets += last_cycle;
    last_cycle = avr->cycle;
    if (reset_seen) {
        reset_seen = false;
        apply_external_levels(avr);
        reset_own_parts(avr);
    }
    return state != cpu_Done && state != cpu_Crashed;
}

uint64_t cycles(const avr_t *avr)
{
    return cycles_before_resets + avr->cycle;
}

double elapsed_ms(const avr_t *avr)
{
    return double(cycles(avr)) * 1000.0 / double(avr->frequency);
}

bool wear_flash_byte(avr_t *avr, uint32_t address)
{
    if (address > avr->flashend)
        return false;
    worn_byte = address;
    avr->flash[address] = 0xFF;
    return true;
}

bool uart_listening(avr_t *avr)
{
    return (avr->data[UCSR0B] & RXEN0) != 0;
}

bool firmware_listening(avr_t *avr)
{
    return avr->pc < application_end && (avr->data[UCSR0B] & (RXEN0 | RXCIE0)) == (RXEN0 | RXCIE0);
}

int adc_count(int millivolts)
{
    return std::min(1023, millivolts * 1024 / SUPPLY_MV);
}

bool is_switch_input(int pin)
{
    return pin == 2 || pin == 4 || pin == 7 || pin == 8;
}

bool set_analog_mv(avr_t *, int channel, int millivolts)
{
    if (channel < 0 || channel >= ANALOG_INPUTS || millivolts < 0 || millivolts > SUPPLY_MV)
        return false;
    signals::set_constant(channel, millivolts);
    return true;
}

bool set_input(avr_t *avr, int pin, bool high)
{
    if (!is_switch_input(pin))
        return false;
    signals::stop_pulses(avr, pin);
    drive_input(avr, *locate(pin), high);
    return true;
}

void drive_switch(avr_t *avr, int pin, bool high)
{
    drive_input(avr, *locate(pin), high);
}

uint64_t board_cycle_of(const avr_t *, uint64_t avr_cycle)
{
    return cycles_before_resets + avr_cycle;
}

uint64_t avr_cycle_of(const avr_t *, uint64_t board_cycle)
{
    return board_cycle > cycles_before_resets ? board_cycle - cycles_before_resets : 0;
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
