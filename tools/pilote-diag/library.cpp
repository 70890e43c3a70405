// pilote8 returns ISO-8859-15 texts and pilote16 UTF-16 texts; both are
// turned into UTF-8 for the terminal by the library's own text unit.
#include "library.h"

#include "language.h"
#include "text/utf8.h"

#include <dlfcn.h>
#include <glib.h>

#include <cstdio>
#include <cstring>

namespace {

// Sets function to null and puts the reason in error when the export is absent; error is left
// alone on success.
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
    // RTLD_NOW makes an unresolved function fail here, with a reason to show, rather than at its
    // first call. The handle is not closed after success, since the pointers in library need the
    // code to stay mapped.
    void* handle = dlopen(file.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "dlopen";
        return false;
    }
    // The chain stops at the first missing export, so error names that one and the later pointers
    // are not filled in: library is usable only after a true return.
    if (!(find(handle, "cea", library.cea, error) && find(handle, "cead", library.cead, error) &&
          find(handle, "ceb", library.ceb, error) && find(handle, "crsb", library.crsb, error) &&
          find(handle, "cnea", library.cnea, error) && find(handle, "cnead", library.cnead, error) &&
          find(handle, "cneb", library.cneb, error) && find(handle, "cnsb", library.cnsb, error) &&
          find(handle, "ctitre", library.ctitre, error) && find(handle, "cdetail", library.cdetail, error)))
        return false;
    // The title is "Arduino": its second byte is 0 only in UTF-16.
    const auto* title = static_cast<const unsigned char*>(library.ctitre());
    // Bytes 41 72 give 1, and 41 00 give 2. utf8_text depends on this value, so it must be set
    // before any text is converted.
    library.text_unit = title[0] != 0 && title[1] == 0 ? 2 : 1;
    return true;
}

std::string utf8_text(const pilote_library& library, const void* text)
{
    if (library.text_unit == 1) {
        char* utf8 = utf8_from_latin9(static_cast<const char*>(text));
        const std::string out = utf8;
        g_free(utf8);
        return out;
    }
    // UTF-16 in the machine's byte order, copied out unit by unit: the
    // library's texts need not be aligned for char16_t.
    const auto* bytes = static_cast<const unsigned char*>(text);
    std::u16string units;
    for (char16_t u = 0;; units += u) {
        std::memcpy(&u, bytes + 2 * units.size(), sizeof u);
        if (u == 0)
            break;
    }
    return utf8_from_utf16(units.data(), units.size());
}
