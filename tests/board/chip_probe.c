/* A probe of the simulated chip's timer 1, converter and UART, driven line
 * by line over the serial port (115200 bit/s) by tests/board/test_chip.cpp.
 * Each command is a letter and decimal numbers; each answer one line, the
 * letter and what was measured, with a CR.  A wait gives up after about a
 * second without the event, so a chip that never sets a flag gets an
 * answer, with the count of what did happen.
 *
 *   T wgm cs icr1 ocr1a ocr1b flag n  timer 1 stopped, cleared, set up and
 *                                     started; waits for TIFR1's bit `flag`
 *                                     n times (clearing it), and leaves the
 *                                     timer running.  Answers "T seen".
 *   R                                 "R tcnt1"
 *   C n                               n input captures, ICES1 turned over
 *                                     after each: "C seen icr1..."
 *   A adts adps n options             n conversions of A0 auto-triggered
 *                                     from ADTS (0: free running; timer 0
 *                                     runs as the Arduino core sets it,
 *                                     fast PWM at /64, OCR0A 100).  options
 *                                     bit 0: the converter's interrupt
 *                                     clears the timers' flags; bit 1: it
 *                                     turns the multiplexer over between A0
 *                                     and A1 before it reads the result.
 *                                     "A seen result..."
 *   U n                               sends n+1 bytes from its data register
 *                                     empty interrupt, as Serial does, then
 *                                     a CR: "U ticks" of timer 1 at /8 from
 *                                     the first byte to the interrupt
 *                                     finding nothing more to send
 *   V n                               answers "V", then times n bytes sent
 *                                     to it: "V ticks" from the first to the
 *                                     last received (n-1 frames)
 */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <stdlib.h>

#define PATIENCE 1000000UL
#define MOST 120

static volatile uint8_t received[64];
static volatile uint8_t head, tail;

ISR(USART_RX_vect)
{
    received[head++ & 63] = UDR0;
}

static int has_byte(void)
{
    return head != tail;
}

static uint8_t get(void)
{
    while (!has_byte())
        ;
    return received[tail++ & 63];
}

static void put(char c)
{
    loop_until_bit_is_set(UCSR0A, UDRE0);
    UDR0 = c;
}

static void put_number(long value)
{
    char text[12];
    ltoa(value, text, 10);
    put(' ');
    for (const char *c = text; *c; ++c)
        put(*c);
}

static long args[8];
static uint8_t count;

/* The command's letter; its numbers in args. */
static char read_command(void)
{
    char letter;
    do
        letter = (char)get();
    while (letter == '\r' || letter == '\n' || letter == ' ');
    count = 0;
    long value = 0;
    uint8_t digits = 0;
    for (;;) {
        char c = (char)get();
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            digits = 1;
            continue;
        }
        if (digits && count < 8)
            args[count++] = value;
        value = 0;
        digits = 0;
        if (c == '\r' || c == '\n')
            return letter;
    }
}

static uint16_t values[MOST];

static void answer(char letter, uint8_t seen, uint8_t with_values)
{
    put(letter);
    put_number(seen);
    if (with_values)
        for (uint8_t i = 0; i < seen; ++i)
            put_number(values[i]);
    put('\r');
}

static void timer1(void)
{
    // OCR1A and OCR1B are written in mode 0, where they take their values at
    // once (a PWM mode buffers them until TOP or BOTTOM, which a stopped
    // timer never reaches); ICR1 once the mode is set, the clock stopped: in a
    // mode without ICR1 as TOP an edge on pin 8 (a previous case's pulses
    // still playing) copies TCNT1 into ICR1, and one between its write and
    // the mode's would leave TOP at 0.
    TCCR1B = 0;
    TCCR1A = 0;
    TCNT1 = 0;
    OCR1A = (uint16_t)args[3];
    OCR1B = (uint16_t)args[4];
    TCCR1A = (uint8_t)(args[0] & 3);
    TCCR1B = (uint8_t)((args[0] >> 2) << WGM12);
    ICR1 = (uint16_t)args[2];
    TIFR1 = 0xFF;
    TCCR1B |= (uint8_t)args[1];
    uint8_t flag = (uint8_t)(1 << args[5]);
    long seen = 0;
    uint32_t patience = PATIENCE;
    while (seen < args[6] && --patience)
        if (TIFR1 & flag) {
            TIFR1 = flag;
            ++seen;
            patience = PATIENCE;
        }
    put('T');
    put_number(seen);
    put('\r');
}

static void capture(void)
{
    uint8_t seen = 0;
    TIFR1 = _BV(ICF1);
    uint32_t patience = PATIENCE;
    while (seen < args[0] && seen < MOST && --patience)
        if (TIFR1 & _BV(ICF1)) {
            values[seen++] = ICR1;
            TCCR1B ^= _BV(ICES1);
            TIFR1 = _BV(ICF1);
            patience = PATIENCE;
        }
    answer('C', seen, 1);
}

static volatile uint8_t taken, wanted, options;

ISR(ADC_vect)
{
    if (options & 2)
        ADMUX ^= 1;
    uint16_t value = ADC;
    if (options & 1) {
        TIFR0 = 0xFF;
        TIFR1 = 0xFF;
    }
    if (taken < wanted)
        values[taken++] = value;
}

static void convert(void)
{
    ADCSRA = _BV(ADIF);
    ADMUX = _BV(REFS0);
    ADCSRB = (uint8_t)args[0];
    taken = 0;
    wanted = (uint8_t)(args[2] < MOST ? args[2] : MOST);
    options = (uint8_t)args[3];
    TIFR0 = 0xFF;
    TIFR1 = 0xFF;
    ADCSRA = (uint8_t)(_BV(ADEN) | _BV(ADIE) | _BV(ADATE) | _BV(ADIF) | args[1]);
    if (args[0] == 0)
        ADCSRA |= _BV(ADSC);
    uint8_t last = 0;
    uint32_t patience = PATIENCE;
    while (taken < wanted && --patience)
        if (taken != last) {
            last = taken;
            patience = PATIENCE;
        }
    put('A');
    ADCSRA = 0;
    put_number(taken);
    for (uint8_t i = 0; i < taken; ++i)
        put_number(values[i]);
    put('\r');
}

static volatile long to_send;

ISR(USART_UDRE_vect)
{
    if (to_send > 0) {
        UDR0 = 'U';
        --to_send;
    } else {
        UCSR0B &= (uint8_t)~_BV(UDRIE0);
    }
}

static void send_bytes(void)
{
    TCCR1A = 0;
    TCCR1B = _BV(CS11);
    to_send = args[0];
    loop_until_bit_is_set(UCSR0A, UDRE0);
    UDR0 = 'U';
    uint16_t start = TCNT1;
    UCSR0B |= _BV(UDRIE0);
    loop_until_bit_is_clear(UCSR0B, UDRIE0);
    uint16_t end = TCNT1;
    put('\r');
    put('U');
    put_number((uint16_t)(end - start));
    put('\r');
}

static void receive_bytes(void)
{
    TCCR1A = 0;
    TCCR1B = _BV(CS11);
    put('V');
    put('\r');
    get();
    uint16_t start = TCNT1;
    for (long i = 1; i < args[0]; ++i)
        get();
    uint16_t end = TCNT1;
    put('V');
    put_number((uint16_t)(end - start));
    put('\r');
}

int main(void)
{
    UCSR0A = _BV(U2X0);
    UBRR0 = 16;
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
    TCCR0A = _BV(WGM01) | _BV(WGM00);
    TCCR0B = _BV(CS01) | _BV(CS00);
    OCR0A = 100;
    sei();
    for (;;) {
        switch (read_command()) {
        case 'T':
            timer1();
            break;
        case 'R':
            put('R');
            put_number(TCNT1);
            put('\r');
            break;
        case 'C':
            capture();
            break;
        case 'A':
            convert();
            break;
        case 'U':
            send_bytes();
            break;
        case 'V':
            receive_bytes();
            break;
        default:
            put('?');
            put('\r');
        }
    }
}
