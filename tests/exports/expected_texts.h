// The channel names and identity texts a host must see, character for
// character, written as ISO-8859-1 bytes: "é" is \xE9 and "û" is \xFB, one
// byte in pilote8 and one unit in pilote16 (to_text widens each byte).
#pragma once

#include <cstdint>
#include <cstring>

struct named_channel {
    const char* operation;
    int32_t index;
    const char* name;
};

// Every index that has a name; every other index has the empty text.
inline constexpr named_channel CHANNEL_NAMES[] = {
    {"nea", 0, "EA0"},
    {"nea", 1, "EA1"},
    {"nea", 2, "EA2"},
    {"nea", 3, "EA3"},
    {"nea", 4, "EA4"},
    {"nea", 5, "EA5"},
    {"nead", 0, "EA0 (V)"},
    {"nead", 1, "EA1 (V)"},
    {"nead", 2, "EA2 (V)"},
    {"nead", 3, "EA3 (V)"},
    {"nead", 4, "EA4 (V)"},
    {"nead", 5, "EA5 (V)"},
    {"nead", 6, "EA0 monocar"},
    {"nead", 7, "EA1 monocar"},
    {"nead", 8, "EA2 monocar"},
    {"nead", 9, "EA3 monocar"},
    {"nead", 10, "EA4 monocar"},
    {"nead", 11, "EA5 monocar"},
    {"neb", 0, "EB0 br 2"},
    {"neb", 1, "EB1 br 4"},
    {"neb", 2, "EB2 br 7"},
    {"neb", 3, "EB3 br8"},
    {"nsa", 0, "SA 0..255 (PWM) br3"},
    {"nsa", 1, "SA 0..255(PWM) br5"},
    {"nsa", 2, "SA 0..255(PWM) br6"},
    {"nsa", 3, "SA 0..255(PWM) br9"},
    {"nsad", 0, "SA 0..255(PWM) br3"},
    {"nsad", 1, "SA 0..255(PWM) br5"},
    {"nsad", 2, "SA 0..255(PWM) br6"},
    {"nsad", 3, "SA 0..255(PWM) br9"},
    {"nsb", 0, "SB0 br. 10"},
    {"nsb", 1, "SB1 br11"},
    {"nsb", 2, "SB2 br 12"},
    {"nsb", 3, "SB3 br 13 (diode)"},
};

// The named indices and their unnamed neighbours, in increasing order so
// that a named index is followed by an unnamed one.
inline constexpr int32_t PROBED_INDICES[] = {
    INT32_MIN, INT32_MIN + 1, -48, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
    48, 255, 256, 65536, INT32_MAX,
};

// The name of a channel, or "" for an index without one.
inline const char* expected_name(const char* operation, int32_t index)
{
    for (const named_channel& c : CHANNEL_NAMES)
        if (c.index == index && std::strcmp(c.operation, operation) == 0)
            return c.name;
    return "";
}

inline constexpr const char* TITRE = "Arduino 115200bps";
inline constexpr const char* STD_TITRE = "Arduino";
inline constexpr const char* DETAIL = "Pilote pour Arduino (115200bauds), par Varnotel, le 13 d\xE9" "cembre 2012";
inline constexpr const char* STD_DETAIL = "Arduino 2009, par Varnotel, le 14 ao\xFBt 2012";
