// Texts of the build written as byte strings in tests, and back.
#pragma once

#include "text/text.h"

#include <string>

// A text of the build from ASCII or byte-valued characters.
inline text to_text(const std::string& s)
{
    text t;
    for (unsigned char c : s)
        t += static_cast<text_char>(c);
    return t;
}

// The units of a text as bytes (each unit at most 0xFF), for comparisons.
inline std::string units(const text& t)
{
    std::string s;
    for (text_char c : t)
        s += static_cast<char>(c);
    return s;
}
