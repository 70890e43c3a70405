// pilote-sim [--bridge MODEL] [--bootloader LOADER] [--firmware PATH] [--link PATH]
//
// The simulated board for users: starts the board firmware on a simulated
// Uno, says which device to type in the library's dialog (a symbolic link to
// its terminal, which follows the board through unplug and plug), then takes
// commands at its prompt (user_commands.h) to set the board's inputs and look
// at its outputs, until end of input, "quit", SIGINT or SIGTERM.
#include "language.h"
#include "simulation.h"
#include "user_commands.h"

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef PILOTE_SIM_FIRMWARE
#define PILOTE_SIM_FIRMWARE "/usr/share/pilote-sim/pilote_board.hex"
#endif

namespace {

constexpr const char *PROGRAM = "pilote-sim";
constexpr const char *PROMPT = "pilote-sim> ";
// The library's dialog, whose title stays French in every language.
constexpr const char *DEVICE_DIALOG = "Choix du connecteur s\xC3\xA9riel";

// Where the firmware is, from where this program is: an install's
// share/pilote-sim beside its bin/, whatever the prefix, or the build tree's
// firmware/ beside sim/.
constexpr const char *FIRMWARE_BESIDE[] = {"../share/pilote-sim/pilote_board.hex", "../firmware/pilote_board.hex"};

bool is_file(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string default_firmware()
{
    const std::string folder = program_folder();
    if (!folder.empty())
        for (const char *place : FIRMWARE_BESIDE)
            if (char found[PATH_MAX]; realpath((folder + place).c_str(), found) && is_file(found))
                return found;
    return PILOTE_SIM_FIRMWARE;
}

// The board's name for the dialog: in the user's own runtime folder when
// there is one (no other user can replace it), else in /tmp; the process id
// keeps two boards apart.
std::string default_link()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st{};
    const bool usable = runtime && *runtime == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
                        access(runtime, W_OK) == 0;
    return std::string(usable ? runtime : "/tmp") + "/pilote-sim-" + std::to_string(getpid());
}

void print_usage(FILE *to)
{
    std::fprintf(to, _("usage: pilote-sim [--bridge %s] [--bootloader %s] [--firmware PATH] [--link PATH]\n"),
                 bridge_model_names().c_str(), board::boot_loader_names().c_str());
}

struct options {
    simulation::board_setup setup;
    bool help = false;
};

// false after printing why the arguments are wrong.
bool parse_arguments(int argc, char **argv, options *chosen)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "-h" || name == "--help") {
            chosen->help = true;
            continue;
        }
        if ((name != "--bridge" && name != "--firmware" && name != "--bootloader" && name != "--link") ||
            i + 1 == argc) {
            print_usage(stderr);
            return false;
        }
        const std::string value = argv[++i];
        if (name == "--firmware") {
            chosen->setup.firmware = value;
        } else if (name == "--link") {
            chosen->setup.link = value;
        } else if (name == "--bootloader") {
            if (!(chosen->setup.loader = board::find_boot_loader(value))) {
                std::fprintf(stderr, _("pilote-sim: no boot loader \"%s\"; the boot loaders are %s\n"), value.c_str(),
                             board::boot_loader_names().c_str());
                return false;
            }
        } else if (!(chosen->setup.model = find_bridge_model(value))) {
            std::fprintf(stderr, _("pilote-sim: no bridge model \"%s\"; the models are %s\n"), value.c_str(),
                         bridge_model_names().c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    follow_user_language(PROGRAM);
    options chosen;
    if (!parse_arguments(argc, argv, &chosen))
        return 2;
    if (chosen.help) {
        print_usage(stdout);
        std::printf("%s\n", user_command_help().c_str());
        return 0;
    }
    if (chosen.setup.firmware.empty())
        chosen.setup.firmware = default_firmware();
    if (chosen.setup.link.empty())
        chosen.setup.link = default_link();
    prepare_process();

    simulation sim(PROGRAM);
    std::string error;
    if (!sim.start(chosen.setup, &error)) {
        std::fprintf(stderr, "pilote-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf(_("The simulated board is running, its firmware %s.\n"), chosen.setup.firmware.c_str());
    std::printf(_("Type %s in the library's dialog \"%s\".\n"), sim.bridge().link().c_str(), DEVICE_DIALOG);
    std::printf("%s\n", run_user_command("bridge", sim.avr(), sim.bridge()).line.c_str());
    std::printf(_("Type help for the commands, quit to stop.\n"));
    const bool interactive = isatty(STDIN_FILENO) == 1;
    sim.run([&sim](const std::string &line) { return run_user_command(line, sim.avr(), sim.bridge()); },
            interactive ? PROMPT : "");
    if (interactive)
        std::printf("\n");
    return 0;
}
