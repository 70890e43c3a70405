// Board side of the pilote serial protocol, for an Arduino Uno at 115200 8N1.
//
//   "EA" ch CR     one decimal line, the reading of A0..A5, ended by CR alone
//   "I" .. "N"     one raw byte, the reading of A0..A5 divided by 4, at once
//   "EB" pin CR    one raw byte, 1 or 0, the level of input pin 2, 4, 7 or 8
//   "SA" pin v CR  PWM on pin 3, 5, 6 or 9, v clamped to 0..255; no answer
//   "SB" p s CR    pin 10..13 from "A".."D", high when s is "1"; no answer
//   "R" ... CR     the recordings of firmware/recording.md (recording.cpp)
//
// An empty line, an unknown command and an overlong line get no answer, and
// LF is ignored.  The host's letter exchange waits at most 25 ms, most of
// which the board's USB-serial chip may take, so the letters are answered
// from readings that loop() keeps fresh with a non-blocking round-robin
// conversion, never from a conversion of their own.  Between two looks the
// chip sleeps in idle mode: the conversion's end, a byte received or sent and
// timer 0's millisecond wake it, and the timers keep the PWM outputs running.
// While a recording runs, "EA", "EB" and the letters get no answer, since
// their bytes would fall among the recording's frames; "SA" and "SB" work.
// The host also answers an "EA" with no other line ending than one CR: an LF
// left behind would be taken as the answer to its next letter.

#include "pin_map.h"
#include "recording.h"

#include <avr/interrupt.h>
#include <avr/sleep.h>

using pin_map::ANALOG_INPUTS;
using pin_map::CHANNELS;
using pin_map::CHANNEL_COUNT;

// The longest command the host builds is "SA" with a pin and a 32-bit value
// ("SA9-2147483648", 14 characters); anything beyond this is noise.
const uint8_t LINE_MAX = 20;

// A partial command that has had no byte for this long is forgotten, so that
// noise without a CR cannot swallow the next command or a letter.  The host
// writes each command in one go, so its bytes are never this far apart.
const unsigned long STALE_LINE_MS = 500;

uint16_t readings[ANALOG_INPUTS];
uint8_t scan_channel;
bool scan_paused;  // a recording holds the ADC

char line[LINE_MAX];
uint8_t line_length;
bool line_overlong;
unsigned long last_byte_ms;

// ---------------------------------------------------------------------------
// Background conversions

// The conversion's end only wakes the chip; loop() collects the result.  A
// recording's conversions have their interrupt off.
EMPTY_INTERRUPT(ADC_vect);

void start_conversion(uint8_t channel)
{
  ADMUX = _BV(REFS0) | channel;  // AVcc reference, as analogRead uses it
  ADCSRA |= _BV(ADSC) | _BV(ADIE);
}

bool conversion_busy()
{
  return bit_is_set(ADCSRA, ADSC);
}

// Files the result of the conversion in flight and moves the scan on; the
// caller makes sure that conversion has ended.
void collect_conversion()
{
  readings[scan_channel] = ADC;
  scan_channel = (scan_channel + 1) % ANALOG_INPUTS;
}

void scan_analog()
{
  if (scan_paused || conversion_busy())
    return;
  collect_conversion();
  start_conversion(scan_channel);
}

// The conversion in flight is filed once its interrupt has run, so that
// none of the recording's results is taken for it.
void pause_analog_scan()
{
  while (conversion_busy() || bit_is_set(ADCSRA, ADIF)) {
  }
  collect_conversion();
  scan_paused = true;
}

void resume_analog_scan()
{
  scan_paused = false;
  start_conversion(scan_channel);
}

// A fresh conversion for "EA": the host waits up to a second for its line,
// so this may block for the two conversions it takes (about 0.2 ms).
uint16_t read_analog_now(uint8_t channel)
{
  while (conversion_busy()) {
  }
  collect_conversion();
  uint16_t value = analogRead(channel);
  readings[channel] = value;
  start_conversion(scan_channel);
  return value;
}

// ---------------------------------------------------------------------------
// Commands

bool is_digit(char c)
{
  return c >= '0' && c <= '9';
}

// Reads an optionally negative decimal number filling text..end, saturating
// far outside 0..255 so that long values cannot wrap back into range.
bool parse_decimal(const char *text, const char *end, long *value)
{
  bool negative = text < end && *text == '-';
  if (negative)
    ++text;
  if (text == end)
    return false;
  long magnitude = 0;
  for (; text < end; ++text) {
    if (!is_digit(*text))
      return false;
    if (magnitude < 100000L)
      magnitude = magnitude * 10 + (*text - '0');
  }
  *value = negative ? -magnitude : magnitude;
  return true;
}

void answer_analog_line(const char *channel, uint8_t length)
{
  uint16_t value = 0;
  if (length == 1 && channel[0] >= '0' && channel[0] < '0' + ANALOG_INPUTS)
    value = read_analog_now(channel[0] - '0');
  Serial.print(value);
  Serial.write('\r');
}

void answer_binary_input(const char *pin_text, uint8_t length)
{
  long pin = 0;
  uint8_t level = 0;
  if (parse_decimal(pin_text, pin_text + length, &pin) && pin_map::input_channel(pin) >= 0 &&
      digitalRead(pin) == HIGH)
    level = 1;
  Serial.write(level);
}

void set_pwm_output(const char *text, uint8_t length)
{
  long value = 0;
  if (length < 2 || !is_digit(text[0]))
    return;
  uint8_t pin = text[0] - '0';
  if (pin_map::pwm_channel(pin) < 0 ||
      !parse_decimal(text + 1, text + length, &value))
    return;
  uint8_t duty = constrain(value, 0, 255);
  analogWrite(pin, duty);
  if (pin == 9)
    recording_pin9_written(duty);
}

void set_binary_output(const char *text, uint8_t length)
{
  if (length != 2 || text[0] < 'A' || text[0] >= 'A' + CHANNEL_COUNT)
    return;
  digitalWrite(CHANNELS[text[0] - 'A'].binary_output, text[1] == '1' ? HIGH : LOW);
}

void run_line()
{
  if (line_length < 2)
    return;
  const char *rest = line + 2;
  uint8_t rest_length = line_length - 2;
  bool answers = !recording_runs();
  if (line[0] == 'R')
    recording_command(line, line_length);
  else if (line[0] == 'E' && line[1] == 'A' && answers)
    answer_analog_line(rest, rest_length);
  else if (line[0] == 'E' && line[1] == 'B' && answers)
    answer_binary_input(rest, rest_length);
  else if (line[0] == 'S' && line[1] == 'A')
    set_pwm_output(rest, rest_length);
  else if (line[0] == 'S' && line[1] == 'B')
    set_binary_output(rest, rest_length);
}

void forget_line()
{
  line_length = 0;
  line_overlong = false;
}

bool at_command_start()
{
  return line_length == 0 && !line_overlong;
}

void take_byte(char c)
{
  if (c == '\n')
    return;
  if (c == '\r') {
    if (!line_overlong)
      run_line();
    forget_line();
    return;
  }
  if (at_command_start() && c >= 'I' && c <= 'N') {
    if (!recording_runs())
      Serial.write(uint8_t(readings[c - 'I'] >> 2));
    return;
  }
  if (line_length == LINE_MAX)
    line_overlong = true;
  else if (!line_overlong)
    line[line_length++] = c;
}

void read_commands()
{
  unsigned long now = millis();
  if (Serial.available() == 0) {
    if (!at_command_start() && now - last_byte_ms > STALE_LINE_MS)
      forget_line();
    return;
  }
  last_byte_ms = now;
  while (Serial.available() > 0)
    take_byte(Serial.read());
}

// Idle sleep until the next interrupt, unless a byte is waiting, the
// conversion in flight has ended already or the recording has work.  Interrupts are off from the look
// to the sleep, and sei takes effect only after the instruction that follows
// it: an interrupt in between wakes the chip at once instead of being missed.
void sleep_until_interrupt()
{
  set_sleep_mode(SLEEP_MODE_IDLE);
  cli();
  if (Serial.available() == 0 && (scan_paused || conversion_busy()) && recording_waits()) {
    sleep_enable();
    sei();
    sleep_cpu();
    sleep_disable();
  }
  sei();
}

// ---------------------------------------------------------------------------

void setup()
{
  for (uint8_t i = 0; i < CHANNEL_COUNT; ++i)
    pinMode(CHANNELS[i].binary_input, INPUT_PULLUP);
  for (uint8_t i = 0; i < CHANNEL_COUNT; ++i)
    analogWrite(CHANNELS[i].pwm_output, 0);
  for (uint8_t i = 0; i < CHANNEL_COUNT; ++i) {
    pinMode(CHANNELS[i].binary_output, OUTPUT);
    digitalWrite(CHANNELS[i].binary_output, LOW);
  }
  for (uint8_t i = 0; i < ANALOG_INPUTS; ++i)
    readings[i] = analogRead(i);
  scan_channel = 0;
  start_conversion(scan_channel);
  Serial.begin(115200);
}

void loop()
{
  scan_analog();
  recording_poll();
  read_commands();
  sleep_until_interrupt();
}
