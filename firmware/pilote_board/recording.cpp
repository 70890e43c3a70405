// The recordings of firmware/recording.md.
//
// Sampling: timer 1 counts the period in fast PWM with ICR1 as TOP (mode
// 14), so that OC1A keeps driving pin 9 at its duty cycle, and its overflow
// starts each conversion through the ADC's auto-trigger: the conversion
// starts on the chip's clock, not after an interrupt's latency.  The
// overflow's own interrupt does the rest, one interrupt a conversion: it
// clears the flag, which the ADC needs cleared to see the next trigger,
// files the previous conversion's result (into a queue that loop() streams
// from, or a ring sent once the burst is over), and moves the multiplexer on
// to the next channel once the conversion under way has sampled its input.
//
// Edges: timer 1 counts 0.5 us ticks in fast 10-bit PWM (mode 7, a fixed
// TOP, so that ICR1 captures input 8 and pin 9 keeps its duty cycle), and
// its overflows extend the count to 32 bits.  Input 8 is timed by the
// capture hardware, 2, 4 and 7 by their pin-change interrupt.

#include "recording.h"

#include "frames.h"
#include "pin_map.h"
#include "queue.h"
#include "wire.h"

#include <Arduino.h>
#include <avr/interrupt.h>
#include <util/atomic.h>

namespace {

// The shortest periods, in clock cycles.  A continuous recording is bounded
// by the line: 11 765 bytes/s carry 8655 samples/s in full frames (87 bytes
// for 64), 1849 cycles each.  A burst is bounded by the ADC at 1 MHz.
const uint16_t CONTINUOUS_MIN_CYCLES = 1880;
const uint16_t BURST_MIN_CYCLES = 400;
const uint32_t MAX_CYCLES = 1024UL * 65536UL;  // timer 1's largest prescaler and count

// An auto-triggered conversion takes 13.5 ADC clocks; the rest of the period
// must leave the interrupts room to file it and set the next channel.
const uint8_t ADC_MARGIN_CYCLES = 152;

struct clock_choice {
  uint16_t divider;
  uint8_t bits;
};
// Timer 1's prescalers (CS12:0), smallest first.
const clock_choice TIMER_CLOCKS[] = {{1, 1}, {8, 2}, {64, 3}, {256, 4}, {1024, 5}};
// The ADC's prescalers (ADPS2:0), full accuracy first.
const clock_choice ADC_CLOCKS[] = {{128, 7}, {64, 6}, {32, 5}, {16, 4}};
const uint8_t ADC_FULL_ACCURACY_BITS = 7;

// The edge-timing count: 10 bits a turn at 0.5 us.
const uint16_t EDGE_TOP = 1023;
const uint8_t EDGE_TOP_BITS = 10;

// A pin's bit in its port: pins 0 to 7 are port D's bits, 8 to 13 port B's.
constexpr uint8_t port_bit(uint8_t pin)
{
  return _BV(pin % 8);
}

// Inputs 2, 4 and 7 are on port D; input 8 is on port B, where it is ICP1,
// timer 1's capture, which times its edges to the tick.
const uint8_t PIN_8 = 3;  // its channel
static_assert(pin_map::CHANNEL_COUNT == 4 && pin_map::CHANNELS[PIN_8].binary_input == 8,
              "the last input is ICP1");
static_assert(pin_map::CHANNELS[0].binary_input < 8 && pin_map::CHANNELS[1].binary_input < 8 &&
                pin_map::CHANNELS[2].binary_input < 8,
              "the other inputs are on port D");
// By channel, as the edge bytes number them.
const uint8_t INPUT_BITS[] = {
  port_bit(pin_map::CHANNELS[0].binary_input),
  port_bit(pin_map::CHANNELS[1].binary_input),
  port_bit(pin_map::CHANNELS[2].binary_input),
  port_bit(pin_map::CHANNELS[PIN_8].binary_input),
};

enum recording_mode : uint8_t { IDLE, CONTINUOUS, BURST, EDGES };
enum trigger_kind : uint8_t { TRIGGER_NONE, TRIGGER_ANALOG, TRIGGER_PIN };

struct trigger_request {
  uint8_t kind;
  uint8_t source;  // an analog input 0..5, or a binary input's channel
  bool rising;
  uint16_t level;
  uint32_t pre;
  bool bad;        // an "RT" that did not parse: the next start is refused
};

volatile uint8_t mode = IDLE;
uint8_t end_reason;  // set once the recording is to end
unsigned long last_command_ms;

// Samples packed as on the wire, or edges in their 5 wire bytes.
uint8_t store[wire::BURST_SAMPLES / wire::SAMPLE_GROUP * wire::SAMPLE_GROUP_BYTES];
const uint16_t EDGE_CAPACITY = sizeof store / wire::EDGE_BYTES;
queue items;  // continuous samples or edges on their way to the host
bool partial_waits;
unsigned long partial_since;

uint8_t pin9_duty;  // as analogWrite gave it, 0..255
bool pin9_pwm;      // whether OC1A drives pin 9
uint16_t timer_top;

// Sampling, shared with the interrupts.
volatile bool collecting;  // sampling, and the count not reached yet
volatile bool finished;    // the count is reached: nothing more is taken
uint8_t channels[pin_map::ANALOG_INPUTS];
uint8_t channel_count;
uint8_t scan_position;           // of the conversion whose result comes next
uint8_t mux_position;            // of the conversion the next overflow starts
bool converted;                  // a conversion has started, whose result comes next
uint16_t mux_hold_ticks;
volatile uint32_t taken;
volatile uint32_t end_sample;  // 0: until stopped
uint16_t burst_capacity;
volatile uint16_t burst_head;

trigger_request asked;
uint8_t trigger;  // trigger_kind of this recording
bool trigger_rising;
uint8_t trigger_position;
int16_t prime_level;  // the other side the signal must have been on
int16_t fire_level;
bool primed;
volatile bool pin_edge_seen;
volatile uint8_t *trigger_port;
uint8_t trigger_bit;
uint32_t armed_from;     // the first sample a trigger may fire at
uint32_t after_trigger;  // samples taken from the trigger's scan on
volatile bool watching;  // a trigger is asked for and has not come yet
volatile bool triggered;
volatile uint32_t trigger_sample;
volatile uint32_t trigger_scan_start;
bool trigger_sent;

// Edges, shared with the interrupts.
volatile uint32_t overflows;
volatile uint32_t edges_taken;
uint32_t edge_limit;
uint8_t port_d_edges;
volatile uint8_t last_port_d;

// ---------------------------------------------------------------------------
// Commands

void refuse(uint8_t code)
{
  Serial.print("R-");
  Serial.print(code);
  Serial.write('\r');
}

void accept(uint32_t cycles, uint8_t adc_divider)
{
  Serial.print("R+");
  Serial.print(cycles);
  Serial.write(',');
  Serial.print(adc_divider);
  Serial.write('\r');
}

// Exactly `count` unsigned 32-bit decimals separated by commas.
bool parse_fields(const char *text, const char *end, uint32_t *fields, uint8_t count)
{
  for (uint8_t i = 0; i < count; ++i) {
    if (i > 0 && (text == end || *text++ != ','))
      return false;
    const char *start = text;
    uint32_t value = 0;
    for (; text < end && *text >= '0' && *text <= '9'; ++text) {
      uint8_t digit = *text - '0';
      if (value > (0xFFFFFFFFUL - digit) / 10)
        return false;
      value = value * 10 + digit;
    }
    if (text == start)
      return false;
    fields[i] = value;
  }
  return text == end;
}

// "A" channel or "P" input, "r" or "f", the level, ",", the scans before.
trigger_request parse_trigger(const char *text, const char *end)
{
  trigger_request t = {};
  t.bad = true;
  if (end - text < 5)
    return t;
  char source = text[0];
  uint8_t number = text[1] - '0';
  int8_t input = pin_map::input_channel(number);
  if (source == 'A' && number < pin_map::ANALOG_INPUTS) {
    t.kind = TRIGGER_ANALOG;
    t.source = number;
  } else if (source == 'P' && input >= 0) {
    t.kind = TRIGGER_PIN;
    t.source = input;
  }
  if (t.kind == TRIGGER_NONE || (text[2] != 'r' && text[2] != 'f'))
    return t;
  t.rising = text[2] == 'r';
  uint32_t fields[2];
  if (!parse_fields(text + 3, end, fields, 2) || fields[0] > 1023)
    return t;
  t.level = fields[0];
  t.pre = fields[1];
  t.bad = false;
  return t;
}

uint8_t popcount(uint8_t bits)
{
  uint8_t count = 0;
  for (; bits; bits &= bits - 1)
    ++count;
  return count;
}

// ---------------------------------------------------------------------------
// Timer 1 and the ADC, taken and given back

uint16_t pin9_compare()
{
  uint32_t high = uint32_t(pin9_duty) * (timer_top + 1UL) / 255;
  return high > 0 ? high - 1 : 0;
}

const uint8_t TIMER1_FLAGS = _BV(ICF1) | _BV(OCF1B) | _BV(OCF1A) | _BV(TOV1);

// Stops timer 1 and sets its count up, pin 9's duty scaled to `top`; its
// interrupts and then run_timer1 start it.
void hold_timer1(uint16_t top)
{
  pin9_pwm = bit_is_set(TCCR1A, COM1A1);
  pin9_duty = OCR1A;
  timer_top = top;
  TIMSK1 = 0;
  // Stopped and in normal mode, where OCR1A is written at once rather than
  // at the next TOP.
  TCCR1B = 0;
  TCCR1A = 0;
  TCNT1 = 0;
  ICR1 = top;
  OCR1A = pin9_pwm ? pin9_compare() : 0;
  TIFR1 = TIMER1_FLAGS;
}

void run_timer1(uint8_t control_a, uint8_t control_b)
{
  TCCR1A = control_a | (pin9_pwm ? _BV(COM1A1) : 0);
  TCCR1B = control_b;
}

// The Arduino core's timer 1: phase-correct 8-bit PWM (mode 1) at
// prescaler 64, and pin 9 at the duty the host set.
void give_back_timer1()
{
  TIMSK1 = 0;
  TCCR1B = 0;
  TCCR1A = 0;
  TCNT1 = 0;
  OCR1A = pin9_duty;
  TIFR1 = TIMER1_FLAGS;
  TCCR1A = _BV(WGM10) | (pin9_pwm ? _BV(COM1A1) : 0);
  TCCR1B = _BV(CS11) | _BV(CS10);
}

void give_back_adc()
{
  ADCSRA = _BV(ADEN) | ADC_FULL_ACCURACY_BITS;
  ADCSRB = 0;
  resume_analog_scan();
}

void pin_changes_off()
{
  PCICR = 0;
  PCMSK0 = 0;
  PCMSK2 = 0;
  PCIFR = _BV(PCIF0) | _BV(PCIF1) | _BV(PCIF2);
}

// ---------------------------------------------------------------------------
// Sampling

bool crossed(uint8_t position, uint16_t value)
{
  if (trigger == TRIGGER_PIN) {
    bool seen = pin_edge_seen;
    pin_edge_seen = false;
    return seen;
  }
  if (position != trigger_position)
    return false;
  int16_t v = value;
  if (trigger_rising ? v <= prime_level : v >= prime_level) {
    primed = true;
    return false;
  }
  if (!primed || (trigger_rising ? v < fire_level : v > fire_level))
    return false;
  primed = false;  // a crossing before the trigger is armed is spent
  return true;
}

void fire(uint32_t number, uint8_t position)
{
  watching = false;
  triggered = true;
  trigger_sample = number;
  trigger_scan_start = number - position;
  if (after_trigger)
    end_sample = trigger_scan_start + after_trigger;
}

void watch_trigger_pin()
{
  bool high = (*trigger_port & trigger_bit) != 0;
  if (high == trigger_rising)
    pin_edge_seen = true;
}

bool start_sampling(bool burst, trigger_request t, const char *text, const char *end)
{
  uint32_t f[3];
  if (mode != IDLE)
    return refuse(wire::REFUSED_BUSY), false;
  if (!parse_fields(text, end, f, 3) || f[0] == 0 || f[0] > wire::CHANNEL_MASK_ALL || t.bad)
    return refuse(wire::REFUSED_SYNTAX), false;
  uint8_t mask = f[0];
  uint32_t cycles = f[1];
  uint32_t scans = f[2];
  uint8_t count = popcount(mask);
  if (cycles < (burst ? BURST_MIN_CYCLES : CONTINUOUS_MIN_CYCLES))
    return refuse(wire::REFUSED_RATE), false;
  if (cycles > MAX_CYCLES || scans > 0xFFFFFFFFUL / count)
    return refuse(wire::REFUSED_SYNTAX), false;
  if (burst && (scans == 0 || scans * count > wire::BURST_SAMPLES))
    return refuse(wire::REFUSED_COUNT), false;

  channel_count = 0;
  for (uint8_t channel = 0; channel < pin_map::ANALOG_INPUTS; ++channel)
    if (mask & _BV(channel)) {
      if (t.kind == TRIGGER_ANALOG && t.source == channel)
        trigger_position = channel_count;
      channels[channel_count++] = channel;
    }
  if (t.kind == TRIGGER_ANALOG && !(mask & _BV(t.source)))
    return refuse(wire::REFUSED_SYNTAX), false;
  // The trigger's own scan is always kept.
  if (scans > 0 && t.pre >= scans) {
    if (t.pre > scans)
      return refuse(wire::REFUSED_SYNTAX), false;
    t.pre = scans - 1;
  }
  if (t.pre > 0xFFFFFFFFUL / count)
    return refuse(wire::REFUSED_SYNTAX), false;

  const clock_choice *timer = TIMER_CLOCKS;
  uint32_t ticks = cycles;
  while ((ticks = (cycles + timer->divider / 2) / timer->divider) > 65536UL)
    ++timer;
  uint32_t used = ticks * timer->divider;
  const clock_choice *adc = ADC_CLOCKS;
  while (27UL * adc->divider / 2 + ADC_MARGIN_CYCLES > used)
    ++adc;
  accept(used, adc->divider);

  pause_analog_scan();
  collecting = true;
  finished = false;
  watching = t.kind != TRIGGER_NONE;
  triggered = false;
  trigger_sent = false;
  pin_edge_seen = false;
  primed = false;
  taken = 0;
  converted = false;
  scan_position = 0;
  mux_position = 1 % channel_count;
  // Two and a half ADC clocks after the trigger the input is held.
  uint32_t hold_cycles = 5UL * adc->divider / 2;
  mux_hold_ticks = (hold_cycles + timer->divider - 1) / timer->divider;
  trigger = t.kind;
  trigger_rising = t.rising;
  fire_level = t.level;
  prime_level = t.rising ? int16_t(t.level) - wire::HYSTERESIS_COUNTS
                         : int16_t(t.level) + wire::HYSTERESIS_COUNTS;
  armed_from = t.pre * count;
  after_trigger = scans > 0 && t.kind != TRIGGER_NONE ? (scans - t.pre) * count : 0;
  end_sample = t.kind == TRIGGER_NONE ? scans * count : 0;
  burst_head = 0;
  burst_capacity = t.kind == TRIGGER_NONE ? scans * count : wire::BURST_SAMPLES / count * count;
  queue_reset(items, wire::BURST_SAMPLES);
  partial_waits = false;
  mode = burst ? BURST : CONTINUOUS;

  if (t.kind == TRIGGER_PIN) {
    trigger_bit = INPUT_BITS[t.source];
    if (t.source == PIN_8) {
      trigger_port = &PINB;
      PCMSK0 = trigger_bit;
      PCIFR = _BV(PCIF0);
      PCICR = _BV(PCIE0);
    } else {
      trigger_port = &PIND;
      PCMSK2 = trigger_bit;
      PCIFR = _BV(PCIF2);
      PCICR = _BV(PCIE2);
    }
  }
  hold_timer1(ticks - 1);
  ADCSRA = _BV(ADEN) | _BV(ADIF) | adc->bits;
  ADMUX = _BV(REFS0) | channels[0];
  ADCSRB = _BV(ADTS2) | _BV(ADTS1);  // timer 1's overflow
  ADCSRA = _BV(ADEN) | _BV(ADATE) | _BV(ADIF) | adc->bits;
  TIMSK1 = _BV(TOIE1);
  run_timer1(_BV(WGM11), _BV(WGM13) | _BV(WGM12) | timer->bits);
  return true;
}

// Ends the conversions; the one in flight is not filed.
void stop_sampling()
{
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    collecting = false;
    ADCSRA &= ~_BV(ADATE);
  }
  while (bit_is_set(ADCSRA, ADSC)) {
  }
}

void send_samples_frame(uint16_t index, uint8_t count, uint16_t slot, uint16_t capacity)
{
  frame_start(wire::FRAME_SAMPLES, count, index);
  for (uint8_t i = 0; i < count; i += wire::SAMPLE_GROUP) {
    uint8_t high = 0;
    for (uint8_t j = 0; j < wire::SAMPLE_GROUP; ++j) {
      uint16_t value = 0;
      if (i + j < count) {
        value = get_sample(store, slot);
        slot = slot + 1 == capacity ? 0 : slot + 1;
      }
      frame_byte(uint8_t(value));
      high |= uint8_t(value >> 8) << (2 * j);
    }
    frame_byte(high);
  }
  frame_finish();
}

// A full frame, or with `all` or once the first item waits FLUSH_MS, what
// there is; false when nothing went.
bool partial_may_go(uint16_t ready, uint8_t full, bool all)
{
  if (ready == 0) {
    partial_waits = false;
    return false;
  }
  if (all || ready == full)
    return true;
  unsigned long now = millis();
  if (!partial_waits) {
    partial_waits = true;
    partial_since = now;
  }
  return now - partial_since >= wire::FLUSH_MS;
}

bool send_queued_samples(bool all)
{
  uint16_t ready = queue_ready(items, wire::SAMPLES_PER_FRAME);
  if (!partial_may_go(ready, wire::SAMPLES_PER_FRAME, all))
    return false;
  send_samples_frame(items.tail_number, ready, items.tail, items.capacity);
  queue_release(items, ready);
  partial_waits = false;
  return true;
}

void send_trigger()
{
  if (!triggered || trigger_sent)
    return;
  trigger_sent = true;
  frame_start(wire::FRAME_TRIGGER, 0, trigger_sample);
  frame_finish();
}

void send_end(uint8_t reason, uint32_t dropped, uint16_t trigger_index, uint32_t count)
{
  frame_start(wire::FRAME_END, 0, 0);
  frame_byte(reason);
  frame_byte(0);
  frame_word(dropped > 0xFFFF ? 0xFFFF : dropped);
  frame_word(trigger_index);
  frame_long(count);
  frame_finish();
}

// What the ring holds: whole scans from the trigger's pre-trigger share on,
// or, without a trigger, the newest whole scans it still has.
void send_burst()
{
  uint32_t whole = taken - scan_position;
  uint32_t first, last;
  if (triggered) {
    first = trigger_scan_start - armed_from;
    last = finished ? end_sample : whole;
  } else {
    uint32_t kept_from = taken > burst_capacity ? taken - burst_capacity : 0;
    first = (kept_from + channel_count - 1) / channel_count * channel_count;
    last = whole > first ? whole : first;
  }
  uint16_t count = last - first;
  uint16_t slot = first % burst_capacity;
  for (uint16_t sent = 0; sent < count;) {
    uint8_t part = count - sent < wire::SAMPLES_PER_FRAME ? count - sent : wire::SAMPLES_PER_FRAME;
    send_samples_frame(sent, part, slot, burst_capacity);
    sent += part;
    slot = (slot + part) % burst_capacity;
  }
  send_end(end_reason, 0, triggered ? uint16_t(trigger_sample - first) : 0xFFFF, count);
}

// ---------------------------------------------------------------------------
// Edges

uint32_t edge_time(uint16_t count)
{
  uint32_t turns = overflows;
  // An overflow not yet counted, if the count has wrapped since.
  if (bit_is_set(TIFR1, TOV1) && count < (EDGE_TOP + 1) / 2)
    ++turns;
  // Added, not or-ed: simavr may read a count of TOP + 1 before it has
  // raised the overflow.
  return (turns << EDGE_TOP_BITS) + count;
}

void stop_edge_interrupts()
{
  TIMSK1 &= ~_BV(ICIE1);
  PCICR = 0;
}

void take_edge(uint8_t input, bool high, uint32_t time)
{
  if (finished)
    return;
  uint32_t number = edges_taken;
  uint16_t slot = queue_claim(items, number);
  if (slot != QUEUE_NO_SLOT) {
    uint8_t *edge = store + slot * wire::EDGE_BYTES;
    edge[0] = input | (high ? wire::EDGE_RISING : 0);
    edge[1] = uint8_t(time);
    edge[2] = uint8_t(time >> 8);
    edge[3] = uint8_t(time >> 16);
    edge[4] = uint8_t(time >> 24);
  }
  edges_taken = number + 1;
  if (edge_limit && number + 1 == edge_limit) {
    stop_edge_interrupts();
    finished = true;
  }
}

void start_edges(const char *text, const char *end)
{
  uint32_t f[2];
  if (mode != IDLE)
    return refuse(wire::REFUSED_BUSY);
  if (!parse_fields(text, end, f, 2) || f[0] == 0 || f[0] > wire::EDGE_PIN_MASK_ALL)
    return refuse(wire::REFUSED_SYNTAX);
  accept(wire::EDGE_TICK_CYCLES, 0);

  hold_timer1(EDGE_TOP);
  finished = false;
  overflows = 0;
  edges_taken = 0;
  edge_limit = f[1];
  queue_reset(items, EDGE_CAPACITY);
  partial_waits = false;
  mode = EDGES;

  port_d_edges = 0;
  for (uint8_t i = 0; i < PIN_8; ++i)
    if (f[0] & _BV(i))
      port_d_edges |= INPUT_BITS[i];
  if (port_d_edges) {
    last_port_d = PIND;
    PCMSK2 = port_d_edges;
    PCIFR = _BV(PCIF2);
    PCICR = _BV(PCIE2);
  }
  // Input 8's first edge is the one away from its level now.
  bool pin8_low = !(PINB & INPUT_BITS[PIN_8]);
  TIMSK1 = _BV(TOIE1) | (f[0] & _BV(PIN_8) ? _BV(ICIE1) : 0);
  run_timer1(_BV(WGM11) | _BV(WGM10), _BV(WGM12) | _BV(CS11) | (pin8_low ? _BV(ICES1) : 0));
}

bool send_edges(bool all)
{
  uint16_t ready = queue_ready(items, wire::EDGES_PER_FRAME);
  if (!partial_may_go(ready, wire::EDGES_PER_FRAME, all))
    return false;
  frame_start(wire::FRAME_EDGES, ready, items.tail_number);
  for (uint8_t i = 0; i < ready; ++i) {
    const uint8_t *edge = store + queue_slot(items, i) * wire::EDGE_BYTES;
    for (uint8_t b = 0; b < wire::EDGE_BYTES; ++b)
      frame_byte(edge[b]);
  }
  frame_finish();
  queue_release(items, ready);
  partial_waits = false;
  return true;
}

// ---------------------------------------------------------------------------

void finish()
{
  if (mode == EDGES) {
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
      stop_edge_interrupts();
    }
    while (send_edges(true)) {
    }
    send_end(end_reason, items.dropped, 0xFFFF, edges_taken);
  } else {
    stop_sampling();
    if (mode == BURST) {
      send_burst();
    } else {
      send_trigger();
      while (send_queued_samples(true)) {
      }
      send_end(end_reason, items.dropped, triggered ? uint16_t(trigger_sample) : 0xFFFF, taken);
    }
  }
  pin_changes_off();
  give_back_timer1();
  if (mode != EDGES)
    give_back_adc();
  mode = IDLE;
}

void answer_version()
{
  Serial.print("RV");
  Serial.print(wire::VERSION);
  Serial.write(',');
  Serial.print(wire::BURST_SAMPLES);
  Serial.write(',');
  Serial.print(CONTINUOUS_MIN_CYCLES);
  Serial.write(',');
  Serial.print(BURST_MIN_CYCLES);
  Serial.write('\r');
}

}  // namespace

// ---------------------------------------------------------------------------
// Interrupts

namespace {

// The result of the conversion before the one this overflow started, read
// before this one ends, 13.5 ADC clocks after its start.
inline void file_conversion(uint16_t value)
{
  uint32_t number = taken;
  uint16_t slot;
  if (mode == BURST) {
    slot = burst_head;
    burst_head = slot + 1 == burst_capacity ? 0 : slot + 1;
  } else {
    slot = queue_claim(items, number);
  }
  if (slot != QUEUE_NO_SLOT)
    put_sample(store, slot, value);
  uint8_t position = scan_position;
  scan_position = position + 1 == channel_count ? 0 : position + 1;
  if (watching && crossed(position, value) && number >= armed_from)
    fire(number, position);
  taken = ++number;
  if (number == end_sample) {
    ADCSRA &= ~_BV(ADATE);
    collecting = false;
    finished = true;
  }
}

}  // namespace

namespace {

// The conversion this overflow started holds its input two ADC clocks in;
// only then may the multiplexer turn to the next channel, and it must
// before the next overflow's.  TCNT1 sits at TOP for one tick after the
// overflow.
inline bool input_held()
{
  uint16_t count = TCNT1;
  return count != timer_top && count >= mux_hold_ticks;
}

inline void turn_multiplexer()
{
  ADMUX = _BV(REFS0) | channels[mux_position];
  mux_position = mux_position + 1 == channel_count ? 0 : mux_position + 1;
}

}  // namespace

// At a burst's 400 cycles a conversion this is most of the processor's
// time: it is kept short.  With a fast ADC clock the input is held by the
// time the interrupt runs, and the multiplexer turns before the filing,
// which may take long (a trigger that fires); with a slow one the filing
// comes first, while the input is being held.
ISR(TIMER1_OVF_vect)
{
  if (mode == EDGES) {
    ++overflows;
    return;
  }
  if (!collecting)
    return;
  uint16_t value = ADC;
  bool turn = channel_count > 1;
  if (turn && input_held()) {
    turn_multiplexer();
    turn = false;
  }
  if (converted)
    file_conversion(value);
  converted = true;
  if (!turn || !collecting)
    return;
  while (!input_held()) {
  }
  turn_multiplexer();
}

ISR(TIMER1_CAPT_vect)
{
  uint16_t count = ICR1;
  bool rising = bit_is_set(TCCR1B, ICES1);
  TCCR1B ^= _BV(ICES1);
  // Changing the edge may raise the flag, which the datasheet says to clear
  // then; only then, since simavr clears every flag of TIFR1 set at a write
  // to it, a pending overflow too.
  if (bit_is_set(TIFR1, ICF1))
    TIFR1 = _BV(ICF1);
  take_edge(PIN_8, rising, edge_time(count));
}

ISR(PCINT0_vect)
{
  watch_trigger_pin();
}

ISR(PCINT2_vect)
{
  if (mode != EDGES) {
    watch_trigger_pin();
    return;
  }
  uint16_t count = TCNT1;
  uint8_t now = PIND;
  uint32_t time = edge_time(count);
  uint8_t changed = (now ^ last_port_d) & port_d_edges;
  last_port_d = now;
  for (uint8_t i = 0; i < PIN_8; ++i)
    if (changed & INPUT_BITS[i])
      take_edge(i, now & INPUT_BITS[i], time);
}

// ---------------------------------------------------------------------------

bool recording_runs()
{
  return mode != IDLE;
}

void recording_command(const char *line, uint8_t length)
{
  last_command_ms = millis();
  const char *rest = line + 2;
  const char *end = line + length;
  char name = length >= 2 ? line[1] : 0;
  // An "RT" counts for the command right after it only.
  trigger_request t = asked;
  asked = trigger_request();
  if (name == 'T')
    asked = parse_trigger(rest, end);
  else if (name == 'C' || name == 'B')
    start_sampling(name == 'B', t, rest, end);
  else if (name == 'E')
    start_edges(rest, end);
  else if (name == 'X' && length == 2 && mode != IDLE && !end_reason)
    end_reason = wire::END_STOPPED;
  else if (name == 'V' && length == 2 && mode == IDLE)
    answer_version();
  else if (name == 'S' && length == 2 && mode == IDLE)
    answer_stack_probe();
}

__attribute__((weak)) void answer_stack_probe()
{
}

void recording_poll()
{
  if (mode == IDLE)
    return;
  if (!end_reason) {
    if (finished)
      end_reason = wire::END_COUNT;
    else if (millis() - last_command_ms >= wire::LEASE_MS)
      end_reason = wire::END_LEASE;
  }
  if (end_reason) {
    finish();
    end_reason = 0;
  } else if (mode == CONTINUOUS) {
    send_trigger();
    send_queued_samples(false);
  } else if (mode == EDGES) {
    send_edges(false);
  }
}

bool recording_waits()
{
  if (mode == IDLE)
    return true;
  if (finished || end_reason)
    return false;
  if (mode == CONTINUOUS)
    return items.count < wire::SAMPLES_PER_FRAME && !(triggered && !trigger_sent);
  if (mode == EDGES)
    return items.count < wire::EDGES_PER_FRAME;
  return true;
}

void recording_pin9_written(uint8_t duty)
{
  if (mode == IDLE)
    return;
  pin9_pwm = bit_is_set(TCCR1A, COM1A1);
  if (!pin9_pwm)
    return;  // 0 and 255 set the pin's port bit, not OCR1A
  pin9_duty = duty;
  uint16_t compare = pin9_compare();
  // A 16-bit register goes through the timer's TEMP byte, which the overflow's
  // interrupt uses too.
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    OCR1A = compare;
  }
}
