#include "timer1.h"

#include "chip_io.h"

#include <avr_ioport.h>
#include <avr_timer.h>
#include <sim_avr.h>
#include <sim_cycle_timers.h>
#include <sim_interrupts.h>

#include <algorithm>
#include <initializer_list>

namespace timer1 {
namespace {

constexpr uint16_t TIFR1 = 0x36;
constexpr uint16_t TCCR1A = 0x80, TCCR1B = 0x81, TCNT1L = 0x84, TCNT1H = 0x85;
constexpr uint16_t ICR1L = 0x86, ICR1H = 0x87, OCR1AL = 0x88, OCR1AH = 0x89, OCR1BL = 0x8A, OCR1BH = 0x8B;
constexpr uint8_t ICES1 = 1 << 6, ICF1 = 1 << 5, CS_MASK = 0x07;
constexpr uint16_t MAX = 0xFFFF;

enum class slope { single, dual };
enum class top_from { fixed, ocr1a, icr1 };
enum class update { immediate, at_top, at_bottom };

struct mode {
    slope counting;
    top_from top;
    uint16_t fixed_top;
    update ocr_update;
    bool tov_at_top;  // single slope: TOV1 at TOP (fast PWM), else at MAX
};

constexpr mode MODES[16] = {
    // counting      TOP from          fixed   OCR1x update        TOV at TOP
    {slope::single, top_from::fixed, 0xFFFF, update::immediate, false},  // 0 normal
    {slope::dual,   top_from::fixed, 0x00FF, update::at_top,    false},  // 1 phase correct 8-bit
    {slope::dual,   top_from::fixed, 0x01FF, update::at_top,    false},  // 2 phase correct 9-bit
    {slope::dual,   top_from::fixed, 0x03FF, update::at_top,    false},  // 3 phase correct 10-bit
    {slope::single, top_from::ocr1a, 0,      update::immediate, false},  // 4 CTC
    {slope::single, top_from::fixed, 0x00FF, update::at_bottom, true},   // 5 fast PWM 8-bit
    {slope::single, top_from::fixed, 0x01FF, update::at_bottom, true},   // 6 fast PWM 9-bit
    {slope::single, top_from::fixed, 0x03FF, update::at_bottom, true},   // 7 fast PWM 10-bit
    {slope::dual,   top_from::icr1,  0,      update::at_bottom, false},  // 8 phase and frequency correct
    {slope::dual,   top_from::ocr1a, 0,      update::at_bottom, false},  // 9 phase and frequency correct
    {slope::dual,   top_from::icr1,  0,      update::at_top,    false},  // 10 phase correct
    {slope::dual,   top_from::ocr1a, 0,      update::at_top,    false},  // 11 phase correct
    {slope::single, top_from::icr1,  0,      update::immediate, false},  // 12 CTC
    {slope::single, top_from::fixed, 0xFFFF, update::immediate, false},  // 13 reserved
    {slope::single, top_from::icr1,  0,      update::at_bottom, true},   // 14 fast PWM
    {slope::single, top_from::ocr1a, 0,      update::at_bottom, true},   // 15 fast PWM
};

// The clock select's prescaler; 0: stopped (or the T1 pin's clock, not modelled).
constexpr unsigned PRESCALERS[8] = {0, 1, 8, 64, 256, 1024, 0, 0};

// What happens at a timer clock: flags raised, buffers loaded.
enum : unsigned { MATCH_A = 1, MATCH_B = 2, WRAP = 4, BOTTOM = 8, TOP = 16 };

struct state {
    avr_timer_t *timer = nullptr;
    avr_irq_t *icp_pin = nullptr;
    const mode *wgm = &MODES[0];
    unsigned prescaler = 0;
    uint16_t count = 0;
    bool up = true;             // dual slope: counting up
    uint64_t at = 0;            // the cycle the count is for
    uint16_t ocr[2] = {0, 0};   // the compare values in use; the registers hold the buffers
    uint64_t blocked_tick = 0;  // a write to TCNT1 blocks the compare match at the next clock
    unsigned pending = 0;       // the events of the scheduled clock
    uint64_t pending_at = 0;
} the;

avr_t *chip_of()
{
    return the.timer->io.avr;
}

uint16_t word(const avr_t *avr, uint16_t low)
{
    return uint16_t(avr->data[low] | avr->data[low + 1] << 8);
}

uint16_t top(const avr_t *avr)
{
    switch (the.wgm->top) {
    case top_from::ocr1a:
        return the.ocr[0];
    case top_from::icr1:
        return word(avr, ICR1L);
    default:
        return the.wgm->fixed_top;
    }
}

// The counter `ticks` timer clocks on.
void count_on(const avr_t *avr, uint64_t ticks)
{
    const uint32_t limit = top(avr);
    if (the.wgm->counting == slope::single) {
        if (the.count > limit) {  // TOP lowered below the count: on to MAX first
            const uint64_t to_wrap = uint64_t(MAX - the.count) + 1;
            if (ticks < to_wrap) {
                the.count = uint16_t(the.count + ticks);
                return;
            }
            ticks -= to_wrap;
            the.count = 0;
        }
        the.count = uint16_t((the.count + ticks) % (limit + 1));
        return;
    }
    if (limit == 0) {
        the.count = 0;
        return;
    }
    const uint64_t period = 2 * uint64_t(limit);
    if (the.count > limit) {
        the.count = uint16_t(limit);
        the.up = false;
    }
    uint64_t position = the.up ? the.count : period - the.count;
    position = (position + ticks) % period;
    the.count = uint16_t(position <= limit ? position : period - position);
    the.up = position < limit;
}

// The count brought up to cycle `now`: the clocks are the prescaler's, whose
// phase runs from the reset.
void bring_to(const avr_t *avr, uint64_t now)
{
    if (the.prescaler && now > the.at)
        count_on(avr, now / the.prescaler - the.at / the.prescaler);
    the.at = now;
}

struct next_clock {
    uint64_t ticks = 0;  // 0: none
    unsigned events = 0;
};

void consider(next_clock &next, uint64_t ticks, unsigned event)
{
    if (next.ticks == 0 || ticks < next.ticks) {
        next.ticks = ticks;
        next.events = event;
    } else if (ticks == next.ticks) {
        next.events |= event;
    }
}

// The next clock at which anything happens.  A position is the count's
// place in the period (dual slope: 0 to 2 TOP, down from TOP on); an event
// is the counter arriving at one: a compare match sets its flag at the clock
// after the counter equals OCR1x, as the chip does.
next_clock next_event(const avr_t *avr)
{
    next_clock next;
    const uint32_t limit = top(avr);
    if (the.wgm->counting == slope::single && the.count > limit) {
        const uint64_t to_wrap = uint64_t(MAX - the.count) + 1;
        consider(next, to_wrap, WRAP);
        for (unsigned i = 0; i < 2; ++i)
            if (the.ocr[i] >= the.count)
                consider(next, uint64_t(the.ocr[i] - the.count) + 1, i ? MATCH_B : MATCH_A);
        return next;
    }
    const bool dual = the.wgm->counting == slope::dual;
    if (dual && limit == 0)
        return next;
    const uint64_t period = dual ? 2 * uint64_t(limit) : uint64_t(limit) + 1;
    const uint64_t here = dual && !the.up ? period - the.count : the.count;
    auto arrive = [&](uint64_t position) { return (position + 2 * period - here - 1) % period + 1; };
    for (unsigned i = 0; i < 2; ++i) {
        const uint32_t value = the.ocr[i];
        if (value > limit)
            continue;
        const unsigned event = i ? MATCH_B : MATCH_A;
        consider(next, arrive((value + 1) % period), event);
        if (dual)
            consider(next, arrive((period - value + 1) % period), event);
    }
    if (dual) {
        consider(next, arrive(0), BOTTOM);
        consider(next, arrive(limit), TOP);
    } else {
        consider(next, arrive(0), WRAP);
    }
    return next;
}

avr_cycle_count_t on_clock(avr_t *avr, avr_cycle_count_t when, void *);

uint64_t schedule(avr_t *avr)
{
    the.pending = 0;
    if (!the.prescaler)
        return 0;
    const next_clock next = next_event(avr);
    if (!next.ticks)
        return 0;
    the.pending = next.events;
    the.pending_at = (the.at / the.prescaler + next.ticks) * the.prescaler;
    return the.pending_at;
}

void reschedule(avr_t *avr)
{
    avr_cycle_timer_cancel(avr, on_clock, nullptr);
    const uint64_t at = schedule(avr);
    if (at)
        avr_cycle_timer_register(avr, at > avr->cycle ? at - avr->cycle : 0, on_clock, nullptr);
}

void load_buffers(const avr_t *avr)
{
    the.ocr[0] = word(avr, OCR1AL);
    the.ocr[1] = word(avr, OCR1BL);
}

avr_cycle_count_t on_clock(avr_t *avr, avr_cycle_count_t, void *)
{
    const uint64_t at = the.pending_at;
    const unsigned events = the.pending;
    const bool wrapped_from_max = (events & WRAP) && the.count > top(avr);
    bring_to(avr, at);
    chip::at_event event(at);
    const bool blocked = at == the.blocked_tick;
    if ((events & MATCH_A) && !blocked)
        avr_raise_interrupt(avr, &the.timer->comp[AVR_TIMER_COMPA].interrupt);
    if ((events & MATCH_B) && !blocked)
        avr_raise_interrupt(avr, &the.timer->comp[AVR_TIMER_COMPB].interrupt);
    if (events & WRAP) {
        if (the.wgm->tov_at_top || wrapped_from_max || top(avr) == MAX)
            avr_raise_interrupt(avr, &the.timer->overflow);
        if (the.wgm->top == top_from::icr1 && !wrapped_from_max)
            avr_raise_interrupt(avr, &the.timer->icr);
        if (the.wgm->ocr_update == update::at_bottom)
            load_buffers(avr);
    }
    if (events & BOTTOM) {
        avr_raise_interrupt(avr, &the.timer->overflow);
        if (the.wgm->ocr_update == update::at_bottom)
            load_buffers(avr);
    }
    if (events & TOP) {
        if (the.wgm->top == top_from::icr1)
            avr_raise_interrupt(avr, &the.timer->icr);
        if (the.wgm->ocr_update == update::at_top)
            load_buffers(avr);
    }
    return schedule(avr);
}

uint64_t now_of(const avr_t *avr)
{
    return chip::now(avr);
}

void write_control(avr_t *avr, avr_io_addr_t address, uint8_t value, void *)
{
    bring_to(avr, now_of(avr));
    avr->data[address] = value;
    const unsigned wgm = (avr->data[TCCR1A] & 0x03) | (avr->data[TCCR1B] >> 1 & 0x0C);
    const mode *changed = &MODES[wgm];
    if (changed != the.wgm) {
        the.wgm = changed;
        load_buffers(avr);
    }
    the.prescaler = PRESCALERS[avr->data[TCCR1B] & CS_MASK];
    reschedule(avr);
}

void write_count(avr_t *avr, avr_io_addr_t, uint8_t value, void *)
{
    const uint64_t now = now_of(avr);
    bring_to(avr, now);
    avr->data[TCNT1L] = value;
    the.count = word(avr, TCNT1L);
    if (the.wgm->counting == slope::dual && the.count >= top(avr))
        the.up = false;
    if (the.count == 0)
        the.up = true;
    if (the.prescaler)
        the.blocked_tick = (now / the.prescaler + 1) * the.prescaler;
    reschedule(avr);
}

uint8_t read_count(avr_t *avr, avr_io_addr_t, void *)
{
    bring_to(avr, now_of(avr));
    avr->data[TCNT1L] = uint8_t(the.count);
    avr->data[TCNT1H] = uint8_t(the.count >> 8);  // the chip's TEMP: read next
    return avr->data[TCNT1L];
}

void write_compare(avr_t *avr, avr_io_addr_t address, uint8_t value, void *)
{
    bring_to(avr, now_of(avr));
    avr->data[address] = value;
    if (the.wgm->ocr_update == update::immediate)
        load_buffers(avr);
    reschedule(avr);
}

void write_capture(avr_t *avr, avr_io_addr_t address, uint8_t value, void *)
{
    bring_to(avr, now_of(avr));
    avr->data[address] = value;
    reschedule(avr);
}

// ICP1 is pin 8 (PB0): the edge ICES1 selects copies the count into ICR1.
void on_capture_pin(avr_irq_t *irq, uint32_t value, void *)
{
    avr_t *avr = chip_of();
    const bool rising = avr->data[TCCR1B] & ICES1;
    if ((rising ? irq->value || !value : !irq->value || value) || the.wgm->top == top_from::icr1)
        return;
    bring_to(avr, now_of(avr));
    avr->data[ICR1L] = uint8_t(the.count);
    avr->data[ICR1H] = uint8_t(the.count >> 8);
    avr_raise_interrupt(avr, &the.timer->icr);
}

}  // namespace

void install(avr_t *avr)
{
    the.timer = chip::find_part<avr_timer_t>(avr, "timer", [](const avr_timer_t &timer) { return timer.name == '1'; });
    // simavr's own capture gives up in the modes whose TOP is ICR1: kept in
    // one, it never captures, and never writes ICR1 behind ours.
    the.timer->mode.top = avr_timer_wgm_reg_icr;
    chip::take_register(avr, TCCR1A, nullptr, write_control);
    chip::take_register(avr, TCCR1B, nullptr, write_control);
    chip::take_register(avr, TCNT1L, read_count, write_count);
    chip::take_register(avr, OCR1AL, nullptr, write_compare);
    chip::take_register(avr, OCR1BL, nullptr, write_compare);
    chip::take_register(avr, ICR1L, nullptr, write_capture);
    the.icp_pin = avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('B'), 0);
    avr_irq_register_notify(the.icp_pin, on_capture_pin, nullptr);
    reset(avr);
}

void reset(avr_t *avr)
{
    avr_cycle_timer_cancel(avr, on_clock, nullptr);
    the.wgm = &MODES[0];
    the.prescaler = 0;
    the.count = 0;
    the.up = true;
    the.at = avr->cycle;
    the.ocr[0] = the.ocr[1] = 0;
    the.blocked_tick = 0;
    the.pending = 0;
    // The pins' levels given again after the reset are no edges: what they
    // captured goes, and the flags' IRQs learn the reset cleared them.
    avr->data[ICR1L] = avr->data[ICR1H] = 0;
    avr->data[TIFR1] = 0;
    for (avr_int_vector_t *vector : {&the.timer->overflow, &the.timer->icr,
                                     &the.timer->comp[AVR_TIMER_COMPA].interrupt,
                                     &the.timer->comp[AVR_TIMER_COMPB].interrupt}) {
        vector->pending = 0;
        vector->irq[AVR_INT_IRQ_PENDING].value = 0;
    }
}

}  // namespace timer1
