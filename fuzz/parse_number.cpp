// parse_number on any answer line, in either width. Besides not crashing,
// the value must not depend on what the parser is meant to skip or stop at:
// leading blanks, a "+" sign, anything after the first unit that is not a
// digit, and above all any unit from 0x80 up, which ends the number whatever
// its low byte looks like (in pilote16, 0x0131 is not a "1").
#include "fuzz/harness.h"

#include <type_traits>

namespace {

bool starts_with_blank_or_sign(const text& t)
{
    return !t.empty() && (t[0] == ' ' || t[0] == '\t' || t[0] == '+' || t[0] == '-');
}

int64_t negated(int64_t v) { return static_cast<int64_t>(0 - static_cast<uint64_t>(v)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const text line = units_from(data, size);
    const int64_t value = parse_number(line.c_str());

    FUZZ_CHECK(parse_number((text(TX(" \t ")) + line).c_str()) == value);
    if (!starts_with_blank_or_sign(line)) {
        FUZZ_CHECK(parse_number((TX("+") + line).c_str()) == value);
        FUZZ_CHECK(parse_number((TX("-") + line).c_str()) == negated(value));
    }

    size_t cut = 0;
    while (cut < line.size() && static_cast<std::make_unsigned_t<text_char>>(line[cut]) < 0x80)
        ++cut;
    if (cut < line.size())
        FUZZ_CHECK(parse_number(line.substr(0, cut).c_str()) == value);

    // Whatever came out, its decimal text reads back as the same value.
    FUZZ_CHECK(parse_number(decimal_text(value).c_str()) == value);
    return 0;
}
