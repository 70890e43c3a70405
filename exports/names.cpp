// Channel names and identity texts: fixed texts, exactly as the host shows
// them (the spacing differs from one name to the next and is kept as it is).
#include "exports/names.h"

#include "exports/returned_text.h"

namespace {

// The enumerators double as the column order of NAMES and as indices into name_variables, so a new
// kind needs its own column at the same place in every row, and must stand before NAME_KINDS,
// which counts the others.
enum name_kind { NEA, NEAD, NEB, NSA, NSAD, NSB, NAME_KINDS };

// Names by channel index; nullptr: that index has no name.
constexpr const text_char* NAMES[][NAME_KINDS] = {
    //     nea       nead              neb            nsa                         nsad                       nsb
    /* 0 */ {TX("EA0"), TX("EA0 (V)"),     TX("EB0 br 2"), TX("SA 0..255 (PWM) br3"),   TX("SA 0..255(PWM) br3"),   TX("SB0 br. 10")},
    /* 1 */ {TX("EA1"), TX("EA1 (V)"),     TX("EB1 br 4"), TX("SA 0..255(PWM) br5"),    TX("SA 0..255(PWM) br5"),   TX("SB1 br11")},
    /* 2 */ {TX("EA2"), TX("EA2 (V)"),     TX("EB2 br 7"), TX("SA 0..255(PWM) br6"),    TX("SA 0..255(PWM) br6"),   TX("SB2 br 12")},
    /* 3 */ {TX("EA3"), TX("EA3 (V)"),     TX("EB3 br8"),  TX("SA 0..255(PWM) br9"),    TX("SA 0..255(PWM) br9"),   TX("SB3 br 13 (diode)")},
    /* 4 */ {TX("EA4"), TX("EA4 (V)"),     nullptr,       nullptr,                    nullptr,                   nullptr},
    /* 5 */ {TX("EA5"), TX("EA5 (V)"),     nullptr,       nullptr,                    nullptr,                   nullptr},
    /* 6 */ {nullptr,  TX("EA0 monocar"), nullptr,       nullptr,                    nullptr,                   nullptr},
    /* 7 */ {nullptr,  TX("EA1 monocar"), nullptr,       nullptr,                    nullptr,                   nullptr},
    /* 8 */ {nullptr,  TX("EA2 monocar"), nullptr,       nullptr,                    nullptr,                   nullptr},
    /* 9 */ {nullptr,  TX("EA3 monocar"), nullptr,       nullptr,                    nullptr,                   nullptr},
    /* 10 */ {nullptr, TX("EA4 monocar"), nullptr,       nullptr,                    nullptr,                   nullptr},
    /* 11 */ {nullptr, TX("EA5 monocar"), nullptr,       nullptr,                    nullptr,                   nullptr},
};
// Counted from the table, 12 as it stands, so the bound in name() follows when a row is added.
constexpr int32_t NAMED_INDICES = sizeof NAMES / sizeof NAMES[0];

constexpr const text_char* TITRE = TX("Arduino 115200bps");
constexpr const text_char* STD_TITRE = TX("Arduino");
// The literal is split after \xE9 because a hex escape takes in every hex digit that follows, and
// the "ce" of "cembre" would be read as part of it.
constexpr const text_char* DETAIL = TX("Pilote pour Arduino (115200bauds), par Varnotel, le 13 d\xE9" "cembre 2012");
constexpr const text_char* STD_DETAIL = TX("Arduino 2009, par Varnotel, le 14 ao\xFB" "t 2012");

// Each operation's last text; the identity operations share two.
text name_variables[NAME_KINDS];
text title_variable;
text detail_variable;

// An index outside the table and a nullptr cell both end in the empty text, not a null pointer:
// nea(6) finds nullptr and returns the address of a lone zero unit, while nead(6) returns "EA0
// monocar".
const text_char* name(name_kind kind, int32_t n)
{
    text& variable = name_variables[kind];
    // Without this, an index that has no name would return the name left by the previous call of
    // the same kind.
    variable.clear();
    // The range tests must come first: they keep a negative or too large n from reading outside
    // NAMES.
    if (n >= 0 && n < NAMED_INDICES && NAMES[n][kind] != nullptr)
        variable = NAMES[n][kind];
    // The caller gets the buffer's copy, so changing the variable later does not alter a text
    // already handed out.
    return return_text(variable);
}

// Unlike name(), this has no null test: t must point to a text.
const text_char* identity(text& variable, const text_char* t)
{
    variable = t;
    return return_text(variable);
}

}  // namespace

const text_char* nea(int32_t n) { return name(NEA, n); }
const text_char* nead(int32_t n) { return name(NEAD, n); }
const text_char* neb(int32_t n) { return name(NEB, n); }
const text_char* nsa(int32_t n) { return name(NSA, n); }
const text_char* nsad(int32_t n) { return name(NSAD, n); }
const text_char* nsb(int32_t n) { return name(NSB, n); }

const text_char* titre() { return identity(title_variable, TITRE); }
const text_char* stdtitre() { return identity(title_variable, STD_TITRE); }
const text_char* detail() { return identity(detail_variable, DETAIL); }
const text_char* stddetail() { return identity(detail_variable, STD_DETAIL); }

// The cdecl forms give the texts of the stdcall forms.
const text_char* ctitre() { return stdtitre(); }
// Goes through stddetail(), so it gives STD_DETAIL rather than DETAIL and replaces the text in
// detail_variable.
const text_char* cdetail() { return stddetail(); }
