// board_sim [--bridge MODEL] [--bootloader LOADER] [--link PATH] FIRMWARE.elf|--blank
//
// Runs the board firmware on a simulated Uno, behind the USB-serial bridge
// MODEL (usb_bridge.cpp; none by default), with the boot loader LOADER in its
// boot section (optiboot by default, as on an Uno; or a blank board with the
// boot loader only), prints the path of the pseudo-terminal its serial port
// is on (or PATH, made a symbolic link to it that follows unplug and plug)
// as the first line of standard output, then answers the line commands
// of README.md, one line each, until end of input, "quit", SIGINT or SIGTERM.
// Opening the terminal resets the board, as DTR does on an Uno.  simavr's own
// messages go to standard error, so standard output carries nothing but the
// path and the replies.

#include "board.h"
#include "commands.h"
#include "simulation.h"

#include <cstdio>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: board_sim [--bridge %s] [--bootloader %s] [--link PATH] FIRMWARE.elf|--blank\n",
                 bridge_model_names().c_str(), board::boot_loader_names().c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    simulation::board_setup setup;
    bool blank = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const bool valued = word == "--bridge" || word == "--bootloader" || word == "--link";
        if (valued && i + 1 == argc)
            return usage();
        if (word == "--bridge" && !(setup.model = find_bridge_model(argv[++i]))) {
            std::printf("error %s\n", unknown_bridge_model(argv[i]).c_str());
            return 2;
        }
        if (word == "--bootloader" && !(setup.loader = board::find_boot_loader(argv[++i]))) {
            std::printf("error no boot loader \"%s\"; the boot loaders are %s\n", argv[i],
                        board::boot_loader_names().c_str());
            return 2;
        }
        if (word == "--link")
            setup.link = argv[++i];
        if (word == "--blank")
            blank = true;
        else if (!valued && (word.rfind("--", 0) == 0 || !setup.firmware.empty()))
            return usage();
        else if (!valued)
            setup.firmware = word;
    }
    if (blank == !setup.firmware.empty())
        return usage();
    prepare_process();

    simulation sim("board_sim");
    std::string error;
    if (!sim.start(setup, &error)) {
        std::fprintf(stderr, "board_sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", setup.link.empty() ? sim.bridge().path().c_str() : setup.link.c_str());
    sim.run([&sim](const std::string &line) { return run_command(line, sim.avr(), sim.bridge()); });
    return 0;
}
