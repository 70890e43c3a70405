// The returned-text buffer: one growable area of units and a write position.
#include "exports/returned_text.h"

#include <vector>

namespace {
std::vector<text_char> buffer;
size_t write_position = 0;  // in units
}  // namespace

void returned_text_rewind() { write_position = 0; }

const text_char* return_text(const text& t)
{
    const size_t p = write_position;
    if (buffer.size() < p + t.size() + 1)
        buffer.resize(p + t.size() + 1);  // may move the buffer
    t.copy(buffer.data() + p, t.size());
    buffer[p + t.size()] = 0;
    write_position = p + t.size();
    return buffer.data() + p;
}
