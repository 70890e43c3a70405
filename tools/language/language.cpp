// The locale, and where the catalogues are.
#include "language.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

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
// prefix, and the program in bin/ (pilote-sim) or lib/<multiarch>/pilote/
// (pilote-diag). (/usr/bin/locale is a
// program, not a folder.)
std::string catalogue_folder()
{
    const std::string beside = program_folder();
    if (beside.empty())
        return PILOTE_LOCALEDIR;
    for (const char* place : {"locale", "../share/locale", "../../../share/locale"})
        if (is_folder(beside + place))
            return beside + place;
    return PILOTE_LOCALEDIR;
}

bool is_c_utf8(const std::string& locale)
{
    return locale == "C.UTF-8" || locale == "C.utf8";
}

// The folders a catalogue of these languages may be in, in gettext's order:
// LANGUAGE's list ("fr_BE:fr"), and for each entry the entry itself, then
// without its character set and modifier, then the language alone.
std::vector<std::string> catalogue_names(const std::string& languages)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start < languages.size()) {
        size_t end = languages.find(':', start);
        if (end == std::string::npos)
            end = languages.size();
        const std::string entry = languages.substr(start, end - start);
        start = end + 1;
        if (entry.empty() || entry == "C" || entry == "POSIX" || is_c_utf8(entry))
            continue;
        names.push_back(entry);
        names.push_back(entry.substr(0, entry.find_first_of(".@")));
        names.push_back(entry.substr(0, entry.find_first_of("_.@")));
    }
    return names;
}

std::unordered_map<std::string, std::string>& own_catalogue()
{
    static std::unordered_map<std::string, std::string> texts;
    return texts;
}

// A catalogue as msgfmt writes it on this machine: a header of 32-bit words
// (magic, revision, count, where the originals' table is, where the
// translations' is), then a length and an offset for each text.
bool read_catalogue(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string mo((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    constexpr uint32_t MAGIC = 0x950412de;
    const auto word = [&mo](size_t at, uint32_t& value) {
        if (at + sizeof value > mo.size())
            return false;
        std::memcpy(&value, mo.data() + at, sizeof value);
        return true;
    };
    const auto text = [&mo, &word](uint32_t table, uint32_t n, std::string& out) {
        uint32_t length = 0, offset = 0;
        if (!word(table + 8 * size_t{n}, length) || !word(table + 8 * size_t{n} + 4, offset) ||
            size_t{offset} + length > mo.size())
            return false;
        out.assign(mo, offset, length);
        return true;
    };
    uint32_t magic = 0, count = 0, originals = 0, translations = 0;
    if (!word(0, magic) || magic != MAGIC || !word(8, count) || !word(12, originals) || !word(16, translations))
        return false;
    std::unordered_map<std::string, std::string> texts;
    for (uint32_t n = 0; n < count; ++n) {
        std::string original, translation;
        if (!text(originals, n, original) || !text(translations, n, translation))
            return false;
        if (!original.empty())  // the empty text is the catalogue's header
            texts.emplace(original, translation);
    }
    own_catalogue() = std::move(texts);
    return !own_catalogue().empty();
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
    // setlocale fail: the messages then take C.UTF-8's UTF-8, and the
    // language the user asked for picks the catalogue.
    const bool generated = std::setlocale(LC_ALL, "") != nullptr;
    if (!generated)
        std::setlocale(LC_ALL, "C.UTF-8");
    const std::string folder = catalogue_folder();
    bindtextdomain(text_domain, folder.c_str());
    // The library's texts are printed in UTF-8 whatever the locale's
    // character set: the translations must be too.
    bind_textdomain_codeset(text_domain, "UTF-8");
    textdomain(text_domain);

    // In C.UTF-8 gettext itself speaks English whatever LANGUAGE says on
    // Debian 13 (Debian 12's honours LANGUAGE there): the catalogue of the
    // language asked for is then read here. "C" and "POSIX" ask for the
    // source's English, as gettext has it.
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (messages == nullptr || !is_c_utf8(messages))
        return;
    const char* language = std::getenv("LANGUAGE");
    const char* asked = asked_locale();
    std::string wanted = language != nullptr && *language != '\0' ? language : "";
    if (wanted.empty() && !generated && asked != nullptr)
        wanted = asked;
    for (const std::string& name : catalogue_names(wanted))
        if (read_catalogue(folder + "/" + name + "/LC_MESSAGES/" + text_domain + ".mo"))
            return;
}

const char* translated(const char* text)
{
    if (own_catalogue().empty())
        return gettext(text);
    const auto found = own_catalogue().find(text);
    return found != own_catalogue().end() ? found->second.c_str() : text;
}
