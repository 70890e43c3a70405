#include "converter.h"

#include "board.h"
#include "chip_io.h"
#include "signals.h"

#include <avr_adc.h>
#include <sim_avr.h>
#include <sim_cycle_timers.h>
#include <sim_interrupts.h>

#include <algorithm>
#include <cmath>

namespace converter {
namespace {

constexpr uint16_t ADCL = 0x78, ADCH = 0x79, ADCSRA = 0x7A, ADCSRB = 0x7B, ADMUX = 0x7C;
constexpr uint8_t ADEN = 1 << 7, ADSC = 1 << 6, ADATE = 1 << 5, ADIF = 1 << 4, ADIE = 1 << 3;
constexpr uint8_t ADPS_MASK = 0x07, ADTS_MASK = 0x07;
constexpr uint8_t REFS_MASK = 0xC0, REFS_AREF = 0x00, REFS_INTERNAL = 0xC0, ADLAR = 1 << 5;
constexpr uint8_t MUX_MASK = 0x0F, MUX_TEMPERATURE = 8, MUX_BANDGAP = 14;
constexpr uint8_t ADTS_FREE_RUNNING = 0;

constexpr double BANDGAP_MV = 1100;
// The temperature sensor's voltage at 25 °C (314 counts on the 1.1 V reference).
constexpr double TEMPERATURE_MV = 337;

// Half ADC clocks from a conversion's start to its sample-and-hold and to
// its end (the datasheet's table of conversion times).
struct timing {
    unsigned sample, end;
};
constexpr timing FIRST{27, 50}, NORMAL{3, 26}, AUTO_TRIGGERED{4, 27};

// The interrupt flags ADTS selects, by vector number; ADTS 1, the analog
// comparator, is not modelled and never triggers.
struct trigger_source {
    uint8_t adts;
    uint8_t vector;
};
constexpr trigger_source TRIGGER_SOURCES[] = {
    {2, 1},   // INT0
    {3, 14},  // TIMER0_COMPA
    {4, 16},  // TIMER0_OVF
    {5, 12},  // TIMER1_COMPB
    {6, 13},  // TIMER1_OVF
    {7, 10},  // TIMER1_CAPT
};

struct state {
    avr_adc_t *adc = nullptr;
    avr_int_vector_t *sources[std::size(TRIGGER_SOURCES)] = {};
    bool converting = false, sampled = false, first = true;
    bool locked = false;       // ADCL read, ADCH not yet: the result registers hold
    uint64_t clock_origin = 0; // a rising edge of the ADC clock (its prescaler's phase)
    uint64_t sample_at = 0, end_at = 0;
    uint8_t admux = 0;         // the channel and reference, locked for the conversion
    uint16_t result = 0;
} the;

unsigned prescaler(const avr_t *avr)
{
    const unsigned bits = avr->data[ADCSRA] & ADPS_MASK;
    return bits == 0 ? 2 : 1u << bits;
}

double input_mv(avr_t *avr, uint8_t mux, uint64_t when)
{
    if (mux < board::ANALOG_INPUTS)
        return signals::analog_mv(mux, board::board_cycle_of(avr, when));
    if (mux == MUX_TEMPERATURE)
        return TEMPERATURE_MV;
    if (mux == MUX_BANDGAP)
        return BANDGAP_MV;
    return 0;  // ADC6 and ADC7 are not on the Uno's chip; 15 is ground
}

double reference_mv(const avr_t *avr, uint8_t admux)
{
    switch (admux & REFS_MASK) {
    case REFS_INTERNAL:
        return BANDGAP_MV;
    case REFS_AREF:
        return avr->aref;
    default:
        return avr->avcc;
    }
}

avr_cycle_count_t on_conversion(avr_t *avr, avr_cycle_count_t when, void *);

void start(avr_t *avr, uint64_t at, const timing &times)
{
    const unsigned clock = prescaler(avr);
    the.converting = true;
    the.sampled = false;
    the.admux = avr->data[ADMUX];
    the.sample_at = at + times.sample * clock / 2;
    the.end_at = at + times.end * clock / 2;
    avr->data[ADCSRA] |= ADSC;
    const uint64_t now = avr->cycle;
    avr_cycle_timer_register(avr, the.sample_at > now ? the.sample_at - now : 0, on_conversion, nullptr);
}

// The chip's count, floor(Vin × 1024 / Vref), at most 1023.
void sample(avr_t *avr, uint64_t when)
{
    const double count = std::floor(input_mv(avr, the.admux & MUX_MASK, when) * 1024.0 /
                                    reference_mv(avr, the.admux));
    the.result = uint16_t(std::clamp(count, 0.0, 1023.0));
}

void finish(avr_t *avr, uint64_t when)
{
    the.converting = false;
    the.first = false;
    avr->data[ADCSRA] &= uint8_t(~ADSC);
    if (!the.locked) {
        const uint16_t value = (the.admux & ADLAR) ? uint16_t(the.result << 6) : the.result;
        avr->data[ADCL] = uint8_t(value);
        avr->data[ADCH] = uint8_t(value >> 8);
    }
    avr_raise_interrupt(avr, &the.adc->adc);
    const uint8_t control = avr->data[ADCSRA];
    if ((control & (ADEN | ADATE)) == (ADEN | ADATE) && (avr->data[ADCSRB] & ADTS_MASK) == ADTS_FREE_RUNNING)
        start(avr, when, NORMAL);
}

avr_cycle_count_t on_conversion(avr_t *avr, avr_cycle_count_t when, void *)
{
    if (!the.sampled) {
        sample(avr, when);
        the.sampled = true;
        return the.end_at;
    }
    finish(avr, when);
    return 0;
}

void stop(avr_t *avr)
{
    avr_cycle_timer_cancel(avr, on_conversion, nullptr);
    the.converting = false;
    avr->data[ADCSRA] &= uint8_t(~ADSC);
}

void write_adcsra(avr_t *avr, avr_io_addr_t, uint8_t value, void *)
{
    const uint8_t old = avr->data[ADCSRA];
    // ADIF is cleared by writing a one to it, and ADSC cannot be written
    // to zero while a conversion runs.
    if (value & ADIF)
        avr_clear_interrupt(avr, &the.adc->adc);
    const uint8_t kept = avr->data[ADCSRA] & (ADIF | (the.converting ? ADSC : 0));
    avr->data[ADCSRA] = uint8_t((value & ~(ADIF | ADSC)) | kept);
    if ((old & ADEN) && !(value & ADEN)) {
        stop(avr);
        return;
    }
    if (!(old & ADEN) && (value & ADEN)) {
        the.first = true;
        the.clock_origin = avr->cycle;
    }
    if ((value & ADSC) && (value & ADEN) && !the.converting) {
        // A conversion started by ADSC begins at the next rising edge of the
        // ADC clock, whose prescaler runs on its own: up to a clock late.
        const uint64_t clock = prescaler(avr);
        const uint64_t since = avr->cycle - the.clock_origin;
        start(avr, the.clock_origin + (since + clock - 1) / clock * clock, the.first ? FIRST : NORMAL);
    }
    // An interrupt enabled while its flag is set is taken at once.
    if (!(old & ADIE) && (value & ADIE) && (avr->data[ADCSRA] & ADIF))
        avr_raise_interrupt(avr, &the.adc->adc);
}

void write_plain(avr_t *avr, avr_io_addr_t address, uint8_t value, void *)
{
    avr->data[address] = value;
}

// Reading ADCL holds the result registers until ADCH is read: a conversion
// that ends in between loses its result, as on the chip.
uint8_t read_adcl(avr_t *avr, avr_io_addr_t, void *)
{
    the.locked = true;
    return avr->data[ADCL];
}

uint8_t read_adch(avr_t *avr, avr_io_addr_t, void *)
{
    the.locked = false;
    return avr->data[ADCH];
}

// A trigger source's flag rising: simavr raises its vector's "pending" IRQ
// to 1 at every event and to 0 when the flag is cleared, and calls us
// before it records the new value.
void on_flag(avr_irq_t *irq, uint32_t value, void *param)
{
    const auto &source = *static_cast<const trigger_source *>(param);
    avr_t *avr = the.adc->io.avr;
    if (!value || irq->value)
        return;
    const uint8_t control = avr->data[ADCSRA];
    if ((control & (ADEN | ADATE)) != (ADEN | ADATE) || (avr->data[ADCSRB] & ADTS_MASK) != source.adts ||
        the.converting)
        return;
    // The trigger resets the ADC clock's prescaler.
    const uint64_t at = chip::now(avr);
    the.clock_origin = at;
    start(avr, at, the.first ? FIRST : AUTO_TRIGGERED);
}

}  // namespace

void install(avr_t *avr)
{
    the.adc = chip::find_part<avr_adc_t>(avr, "adc");
    chip::take_register(avr, ADCSRA, nullptr, write_adcsra);
    chip::take_register(avr, ADCSRB, nullptr, write_plain);
    chip::take_register(avr, ADCL, read_adcl, nullptr);
    chip::take_register(avr, ADCH, read_adch, nullptr);
    for (size_t i = 0; i < std::size(TRIGGER_SOURCES); ++i) {
        the.sources[i] = chip::find_vector(avr, TRIGGER_SOURCES[i].vector);
        avr_irq_register_notify(the.sources[i]->irq + AVR_INT_IRQ_PENDING, on_flag,
                                const_cast<trigger_source *>(&TRIGGER_SOURCES[i]));
    }
    reset(avr);
}

void reset(avr_t *avr)
{
    avr_cycle_timer_cancel(avr, on_conversion, nullptr);
    the.converting = false;
    the.sampled = false;
    the.first = true;
    the.locked = false;
    the.clock_origin = avr->cycle;
    // The reset cleared the flags without telling their IRQs.
    for (avr_int_vector_t *vector : the.sources)
        vector->irq[AVR_INT_IRQ_PENDING].value = 0;
}

}  // namespace converter
