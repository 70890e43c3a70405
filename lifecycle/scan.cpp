// The device scan and the proposal made from it.
#include "lifecycle/scan.h"

#include "facts/library_facts.h"
#include "link/port.h"

#include <cstring>

int32_t open_line(int32_t number, const text_char* device)
{
    return port_open(number, device, LINE_RATE, LINE_PARITY, LINE_DATA_BITS, LINE_STOP_BITS,
                     LINE_HANDSHAKE, LINE_BUFFER_BYTES, LINE_BUFFER_BYTES);
}

text list_ports()
{
    text list;
    for (const char* prefix : CANDIDATE_PREFIXES)
        for (int32_t n = 0; n <= LAST_CANDIDATE; ++n) {
            // The prefixes are ASCII: each byte is its own unit in either width.
            const text name = text(prefix, prefix + std::strlen(prefix)) + decimal_text(n);
            const int32_t handle = open_line(PORT_ANY, name.c_str());
            if (handle > 0) {
                list += TX("|") + name;
                port_close(handle);
            }
        }
    return list;
}

text proposed_device(const text& list)
{
    // Only the very last character counts, and the prefix is always USB's.
    text proposal = TX("/dev/ttyUSB");
    if (!list.empty())
        proposal += list.back();
    return proposal;
}
