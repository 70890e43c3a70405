// Helpers for the text tests: texts built from unit values, hex renderings
// that show whole units (so a wrong high byte in pilote16 is visible), and a
// page guard that turns any read past a terminator into a fault.
#pragma once

#include "support/text_units.h"
#include "text/text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>

using unit_value = std::make_unsigned_t<text_char>;

// The value a build gives: the first in pilote8, the second in pilote16.
template <typename T>
T per_width(T for8, T for16)
{
    return text_width == 8 ? for8 : for16;
}

// A text of the build whose units have these values (cut to the unit's width).
inline text units_text(std::initializer_list<char32_t> values)
{
    text t;
    for (char32_t v : values)
        t += static_cast<text_char>(v);
    return t;
}

// "45 41 FFB0": each unit in hex, 2 digits in pilote8, 4 in pilote16.
inline std::string hex_units(const text& t)
{
    std::string out;
    char unit[8];
    for (text_char c : t) {
        std::snprintf(unit, sizeof unit, text_width == 8 ? "%02X" : "%04X",
                      static_cast<unsigned>(static_cast<unit_value>(c)));
        if (!out.empty())
            out += ' ';
        out += unit;
    }
    return out;
}

inline std::string hex_bytes(const std::string& s)
{
    std::string out;
    char byte[4];
    for (unsigned char c : s) {
        std::snprintf(byte, sizeof byte, "%02X", c);
        if (!out.empty())
            out += ' ';
        out += byte;
    }
    return out;
}

// Two pages, the second unreadable: place() puts a zero-terminated string
// so that its terminator is the last element of the readable page.
class guarded_page {
public:
    guarded_page()
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char*>(p);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0)
            throw std::runtime_error("mprotect failed");
    }
    ~guarded_page() { munmap(base_, 2 * page_); }
    guarded_page(const guarded_page&) = delete;
    guarded_page& operator=(const guarded_page&) = delete;

    template <typename Unit>
    const Unit* place(const std::basic_string<Unit>& s)
    {
        const size_t size = (s.size() + 1) * sizeof(Unit);
        unsigned char* at = base_ + page_ - size;
        std::memcpy(at, s.c_str(), size);
        return reinterpret_cast<const Unit*>(at);
    }

private:
    size_t page_ = 0;
    unsigned char* base_ = nullptr;
};
