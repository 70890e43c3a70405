// What the simulator's own models of the chip's peripherals share: taking a
// register over from simavr's model, finding simavr's parts by name, and the
// instant of the event being handled.
#pragma once

#include <sim_avr.h>
#include <sim_interrupts.h>

#include <cstdint>
#include <cstring>

namespace chip {

// The register at data address `address` read and written by our handlers
// in place of simavr's; a null handler leaves that side as it was.
inline void take_register(avr_t *avr, uint16_t address, avr_io_read_t read, avr_io_write_t write,
                          void *param = nullptr)
{
    auto &io = avr->io[AVR_DATA_TO_IO(address)];
    if (read) {
        io.r.c = read;
        io.r.param = param;
    }
    if (write) {
        io.w.c = write;
        io.w.param = param;
    }
}

// simavr's part of kind `kind` ("adc", "timer", "uart"...) whose name, when
// it has one, is `name`; nullptr if the chip has none.
template <typename part>
part *find_part(avr_t *avr, const char *kind, bool (*wanted)(const part &) = nullptr)
{
    for (avr_io_t *io = avr->io_port; io != nullptr; io = io->next)
        if (io->kind && std::strcmp(io->kind, kind) == 0 &&
            (!wanted || wanted(*reinterpret_cast<part *>(io))))
            return reinterpret_cast<part *>(io);
    return nullptr;
}

inline avr_int_vector_t *find_vector(avr_t *avr, uint8_t number)
{
    for (int i = 0; i < avr->interrupts.vector_count; ++i)
        if (avr->interrupts.vector[i]->vector == number)
            return avr->interrupts.vector[i];
    return nullptr;
}

// A cycle timer runs at the first instruction boundary past its time, a few
// cycles late; while one of ours handles an event it names the event's own
// cycle here, so that what the event sets off (a conversion, a capture)
// takes the exact instant.
inline int64_t event_cycle_override = -1;

inline uint64_t now(const avr_t *avr)
{
    return event_cycle_override >= 0 ? uint64_t(event_cycle_override) : avr->cycle;
}

struct at_event {
    explicit at_event(uint64_t cycle) { event_cycle_override = int64_t(cycle); }
    ~at_event() { event_cycle_override = -1; }
};

}  // namespace chip
