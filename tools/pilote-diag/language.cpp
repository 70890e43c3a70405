// The locale, and where the catalogues are.
#include "language.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <string>

#ifndef PILOTE_LOCALEDIR
#define PILOTE_LOCALEDIR "/usr/share/locale"
#endif

namespace {

constexpr const char* kTextDomain = "pilote-diag";

const char* first_set(const char* a, const char* b, const char* c)
{
    for (const char* name : {a, b, c}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return nullptr;
}

// The build tree puts the catalogues msgfmt made in a "locale" folder beside
// the program, so that it speaks French before it is installed; installed,
// they are in the prefix's share/locale (/usr/bin/locale is a program, not
// a folder).
std::string catalogue_folder()
{
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length > 0) {
        std::string folder(program, static_cast<size_t>(length));
        folder = folder.substr(0, folder.rfind('/') + 1) + "locale";
        struct stat st{};
        if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return folder;
    }
    return PILOTE_LOCALEDIR;
}

}  // namespace

void follow_user_language()
{
    // A locale that is not generated on this machine (or a bare "fr") makes
    // setlocale fail and leaves "C", where gettext ignores LANGUAGE and
    // speaks English. C.UTF-8 is not "C": there, the language the user asked
    // for, given to gettext through LANGUAGE, still picks its catalogue.
    if (std::setlocale(LC_ALL, "") == nullptr && std::setlocale(LC_ALL, "C.UTF-8") != nullptr) {
        const char* language = std::getenv("LANGUAGE");
        const char* asked = first_set("LC_ALL", "LC_MESSAGES", "LANG");
        if ((language == nullptr || *language == '\0') && asked != nullptr)
            setenv("LANGUAGE", asked, 1);
    }
    bindtextdomain(kTextDomain, catalogue_folder().c_str());
    // The library's texts are printed in UTF-8 whatever the locale's
    // character set: the translations must be too.
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    textdomain(kTextDomain);
}
