// Numbers and spaces in texts, compared unit by unit by whole value, so that
// in pilote16 no unit above 0xFF is ever taken for a digit, sign or space.
#include "text/text.h"

text decimal_text(int64_t value)
{
    // Work on the magnitude as unsigned, so INT64_MIN has one too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    text_char digits[20];
    size_t n = 0;
    do {
        digits[n++] = static_cast<text_char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    text out;
    if (value < 0)
        out += text_char('-');
    while (n > 0)
        out += digits[--n];
    return out;
}

namespace {

// The value of the unit as a digit of the base, or -1.
int digit_value(text_char c, int base)
{
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    return d < base ? d : -1;
}

}  // namespace

int64_t parse_number(const text_char* t)
{
    if (t == nullptr)
        return 0;
    while (*t == ' ' || *t == '\t')
        ++t;
    bool negative = false;
    if (*t == '-') {
        negative = true;
        ++t;
    } else if (*t == '+') {
        ++t;
    }
    int base = 10;
    if (*t == '$') {
        base = 16;
        ++t;
    } else if (*t == '%') {
        base = 2;
        ++t;
    }
    // Unsigned arithmetic: overflow wraps without being undefined.
    uint64_t value = 0;
    for (int d; (d = digit_value(*t, base)) >= 0; ++t)
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (negative)
        value = 0 - value;
    return static_cast<int64_t>(value);
}

text trim_spaces(const text& t)
{
    const size_t first = t.find_first_not_of(text_char(' '));
    if (first == text::npos)
        return text();
    const size_t last = t.find_last_not_of(text_char(' '));
    return t.substr(first, last - first + 1);
}
