#include "toolkit_view.h"

#include "facts/library_facts.h"
#include "language.h"
#include "say.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// What the library does in a program that holds a toolkit.
constexpr const char* DRAWS_DIALOGS = N_("the library draws its dialogs with it.");
constexpr const char* NO_DIALOGS =
    N_("the library shows no dialog in it and leaves the board's port closed (it needs GTK 2 or GTK 3).");

// The first toolkit of the library's TOOLKITS that the map of
// /proc/<process>/maps shows, or null; false when the map cannot be read.
// A file's name in the map starts with the name the loader looked up
// (libgtk-3.so.0.2404.29).
bool held_toolkit(const std::string& process, const toolkit_library*& held)
{
    held = nullptr;
    std::ifstream maps("/proc/" + process + "/maps");
    if (!maps)
        return false;
    for (std::string line; std::getline(maps, line);) {
        for (const toolkit_library& t : TOOLKITS) {
            const std::string file = std::string("/") + t.file;
            const size_t at = line.find(file);
            const size_t end = at + file.size();
            const bool named = at != std::string::npos && (end == line.size() || line[end] == '.');
            if (named && (held == nullptr || &t < held))
                held = &t;
        }
    }
    return true;
}

}  // namespace

void print_loaded_toolkit()
{
    const toolkit_library* held = nullptr;
    if (held_toolkit("self", held) && held != nullptr)
        say(0, _("Toolkit of the dialogs: %s"), held->name);
    else
        say(0, _("Toolkit of the dialogs: none (neither GTK 2 nor GTK 3 is installed)"));
}

int print_program_toolkit(const std::string& pid)
{
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
        say(0, _("Not a process number: %s"), pid.c_str());
        return 2;
    }
    const toolkit_library* held = nullptr;
    if (!held_toolkit(pid, held)) {
        say(0, _("Cannot read /proc/%s/maps: %s"), pid.c_str(), std::strerror(errno));
        return 1;
    }
    std::string program;
    std::getline(std::ifstream("/proc/" + pid + "/comm"), program);
    if (held != nullptr)
        // TRANSLATORS: the program's number, its name, then a toolkit's name
        // (GTK 2) and what the library does in that program.
        say(0, _("Program %s (%s) holds %s: %s"), pid.c_str(), program.c_str(), held->name,
            _(held->draws_dialogs ? DRAWS_DIALOGS : NO_DIALOGS));
    else
        say(0, _("Program %s (%s) holds no toolkit: the library draws its dialogs with GTK 2, or with GTK 3 where "
                 "GTK 2 is not installed."),
            pid.c_str(), program.c_str());
    return 0;
}
