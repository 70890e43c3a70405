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

// The locale the environment asks for messages, in POSIX's order.
const char* asked_locale()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return nullptr;
}

bool is_folder(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The catalogues are found from where the program is: the build tree puts
// them in a locale/ folder beside it, so that it speaks French before it is
// installed; an install puts them in its prefix's share/locale, whatever the
// prefix. (/usr/bin/locale is a program, not a folder.)
std::string catalogue_folder()
{
    const std::string beside = program_folder();
    if (beside.empty())
        return PILOTE_LOCALEDIR;
    for (const char* place : {"locale", "../share/locale"})
        if (is_folder(beside + place))
            return beside + place;
    return PILOTE_LOCALEDIR;
}

}  // namespace

std::string program_folder()
{
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
        return "";
    std::string folder(program, static_cast<size_t>(length));
    folder.erase(folder.rfind('/') + 1);
    return folder;
}

void follow_user_language(const char* text_domain)
{
    // A locale that is not generated on this machine (or a bare "fr") makes
    // setlocale fail and leaves "C", where gettext ignores LANGUAGE and
    // speaks English. C.UTF-8 is not "C": there, the language the user asked
    // for, given to gettext through LANGUAGE, still picks its catalogue.
    if (std::setlocale(LC_ALL, "") == nullptr && std::setlocale(LC_ALL, "C.UTF-8") != nullptr) {
        const char* language = std::getenv("LANGUAGE");
        const char* asked = asked_locale();
        if ((language == nullptr || *language == '\0') && asked != nullptr)
            setenv("LANGUAGE", asked, 1);
    }
    bindtextdomain(text_domain, catalogue_folder().c_str());
    // The library's texts are printed in UTF-8 whatever the locale's
    // character set: the translations must be too.
    bind_textdomain_codeset(text_domain, "UTF-8");
    textdomain(text_domain);
}
