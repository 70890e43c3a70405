/* Someone else's sketch, as a second-hand board may come with: it talks at
 * 9600 bit/s, says "hello" every 100 ms and drops whatever it is sent, so
 * the library's commands at 115200 get nothing it could read. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/delay.h>

ISR(USART_RX_vect)
{
    (void)UDR0;
}

int main(void)
{
    UBRR0 = F_CPU / 16 / 9600 - 1;
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
    sei();
    for (;;) {
        for (const char *c = "hello\r\n"; *c; ++c) {
            loop_until_bit_is_set(UCSR0A, UDRE0);
            UDR0 = *c;
        }
        _delay_ms(100);
    }
}
