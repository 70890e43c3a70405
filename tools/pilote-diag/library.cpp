// pilote8 returns ISO-8859-15 texts and pilote16 UTF-16 texts; both are
// turned into UTF-8 for the terminal.
#include "library.h"

#include "language.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

// The eight places where ISO-8859-15 differs from Latin-1.
struct latin9_difference {
    unsigned char byte;
    char32_t code;
};
constexpr latin9_difference LATIN9[] = {
    {0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
    {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178},
};

void append_utf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

char32_t latin9_code(unsigned char byte)
{
    for (const latin9_difference& d : LATIN9)
        if (d.byte == byte)
            return d.code;
    return byte;
}

template <typename Function>
bool find(void* handle, const char* name, Function& function, std::string& error)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function == nullptr) {
        char text[128];
        std::snprintf(text, sizeof text, _("export %s missing"), name);
        error = text;
    }
    return function != nullptr;
}

}  // namespace

bool load_library(const std::string& path, pilote_library& library, std::string& error)
{
    // A bare name would be looked up in the system's library path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(file.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "dlopen";
        return false;
    }
    if (!(find(handle, "cea", library.cea, error) && find(handle, "cead", library.cead, error) &&
          find(handle, "ceb", library.ceb, error) && find(handle, "crsb", library.crsb, error) &&
          find(handle, "cnea", library.cnea, error) && find(handle, "cnead", library.cnead, error) &&
          find(handle, "cneb", library.cneb, error) && find(handle, "cnsb", library.cnsb, error) &&
          find(handle, "ctitre", library.ctitre, error) && find(handle, "cdetail", library.cdetail, error)))
        return false;
    // The title is "Arduino": its second byte is 0 only in UTF-16.
    const auto* title = static_cast<const unsigned char*>(library.ctitre());
    library.text_unit = title[0] != 0 && title[1] == 0 ? 2 : 1;
    return true;
}

std::string utf8_text(const pilote_library& library, const void* text)
{
    std::string out;
    if (library.text_unit == 1) {
        for (const auto* p = static_cast<const unsigned char*>(text); *p != 0; ++p)
            append_utf8(out, latin9_code(*p));
        return out;
    }
    // UTF-16 in the machine's byte order, copied out unit by unit.
    const auto* bytes = static_cast<const unsigned char*>(text);
    auto unit = [bytes](size_t i) {
        char16_t u;
        std::memcpy(&u, bytes + 2 * i, sizeof u);
        return u;
    };
    for (size_t i = 0; unit(i) != 0; ++i) {
        char32_t code = unit(i);
        if (code >= 0xD800 && code < 0xDC00 && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        }
        append_utf8(out, code);
    }
    return out;
}
