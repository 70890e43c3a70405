// The device scan and the proposal made from it.
#include "lifecycle/scan.h"

#include "link/port.h"

namespace {
constexpr const text_char* CANDIDATE_PREFIXES[] = {TX("/dev/ttyUSB"), TX("/dev/ttyACM")};
constexpr int32_t LAST_CANDIDATE = 20;
}  // namespace

int32_t open_line(int32_t number, const text_char* device)
{
    return port_open(number, device, LINE_RATE, LINE_PARITY, LINE_DATA_BITS, LINE_STOP_BITS,
                     LINE_HANDSHAKE, LINE_BUFFER_BYTES, LINE_BUFFER_BYTES);
}

text list_ports()
{
    text list;
    for (const text_char* prefix : CANDIDATE_PREFIXES)
        for (int32_t n = 0; n <= LAST_CANDIDATE; ++n) {
            const text name = prefix + decimal_text(n);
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
