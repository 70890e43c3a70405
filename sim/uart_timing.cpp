/*
 * Works out how many cycles a UART 0 frame lasts and puts the result in simavr's cycles_per_byte.
 * install finds the UART, which the rest relies on, and hooks the registers that shape a frame;
 * their writes and reset all end in frame_again.
 */
#include "uart_timing.h"

#include "chip_io.h"

#include <avr_uart.h>
#include <sim_avr.h>

#include <initializer_list>

namespace uart_timing {
namespace {

constexpr uint16_t UCSR0A = 0xC0, UCSR0B = 0xC1, UCSR0C = 0xC2, UBRR0L = 0xC4, UBRR0H = 0xC5;
constexpr uint8_t U2X0 = 1 << 1, UCSZ02 = 1 << 2, USBS0 = 1 << 3, UPM_MASK = 0x30;
constexpr uint8_t UCSR0C_RESET = 0x06;
constexpr int DATA_BITS[8] = {5, 6, 7, 8, 8, 8, 8, 9};  // by UCSZ0[2:0]; 4 to 6 are reserved

avr_uart_t *uart = nullptr;

void frame_again(avr_t *avr, avr_io_addr_t, uint8_t, void *)
{
    const uint8_t *data = avr->data;
    const uint32_t divisor = (uint32_t(data[UBRR0H] & 0x0F) << 8 | data[UBRR0L]) + 1;
    const uint32_t cycles_per_bit = divisor * ((data[UCSR0A] & U2X0) ? 8 : 16);
    const int size = (data[UCSR0C] >> 1 & 0x3) | ((data[UCSR0B] & UCSZ02) ? 4 : 0);
    // Start, data, parity and stop bits: UCSR0C 0x06 gives size 3, so 1 + 8 + 0 + 1 = 10; with
    // UBRR0 16 and U2X0, 17 * 8 * 10 = 1360 cycles.
    const int bits = 1 + DATA_BITS[size] + ((data[UCSR0C] & UPM_MASK) ? 1 : 0) + ((data[UCSR0C] & USBS0) ? 2 : 1);
    uart->cycles_per_byte = cycles_per_bit * uint32_t(bits);
}

// For a register simavr keeps no handler on (UCSR0C, UBRR0H), stored here.
void store_and_frame_again(avr_t *avr, avr_io_addr_t address, uint8_t value, void *)
{
    avr->data[address] = value;
    frame_again(avr, address, value, nullptr);
}

}  // namespace

void install(avr_t *avr)
{
    uart = chip::find_part<avr_uart_t>(avr, "uart", [](const avr_uart_t &part) { return part.name == '0'; });
    // After simavr's own handlers, which store the value.
    for (uint16_t address : {UCSR0A, UCSR0B, UCSR0C, UBRR0L, UBRR0H}) {
        // Once a write handler is registered simavr no longer stores the byte itself, so a lone
        // handler must.
        const bool simavr_stores = avr->io[AVR_DATA_TO_IO(address)].w.c != nullptr;
        avr_register_io_write(avr, address, simavr_stores ? frame_again : store_and_frame_again, nullptr);
    }
    reset(avr);
}

void reset(avr_t *avr)
{
    // Written straight to memory, this runs no handler, hence the call below.
    avr->data[UCSR0C] = UCSR0C_RESET;
    frame_again(avr, UCSR0C, UCSR0C_RESET, nullptr);
}

}  // namespace uart_timing
