// A pilote library loaded the way a measurement program loads it, and the
// cdecl exports the diagnostic calls. Loading runs the library's start-up:
// its notice, its scan, its device dialog and its 2 s pause.
#pragma once

#include <cstdint>
#include <string>

struct pilote_library {
    int32_t (*cea)(int32_t);
    double (*cead)(int32_t);
    int32_t (*ceb)(int32_t);
    int32_t (*crsb)(int32_t);
    const void* (*cnea)(int32_t);
    const void* (*cnead)(int32_t);
    const void* (*cneb)(int32_t);
    const void* (*cnsb)(int32_t);
    const void* (*ctitre)();
    const void* (*cdetail)();
    int text_unit;  // bytes per character of its texts: 1 (pilote8) or 2 (pilote16)
};

// Loads the library at path; on failure returns false with the reason in error.
bool load_library(const std::string& path, pilote_library& library, std::string& error);

// A text the library returned, in UTF-8.
std::string utf8_text(const pilote_library& library, const void* text);
