// board_sim [--bridge MODEL] FIRMWARE.elf
//
// Runs the board firmware on a simulated Uno, behind the USB-serial bridge
// MODEL (usb_bridge.cpp; none by default), prints the path of the
// pseudo-terminal its serial port is on as the first line of standard output,
// then answers the line commands of README.md, one line each, until end of
// input, "quit", SIGINT or SIGTERM.  simavr's own messages go to standard
// error, so standard output carries nothing but the path and the replies.

#include "board.h"
#include "commands.h"
#include "simulation.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    const bool bridge_given = argc == 4 && std::string(argv[1]) == "--bridge";
    if (argc != 2 && !bridge_given) {
        std::fprintf(stderr, "usage: board_sim [--bridge %s] FIRMWARE.elf\n",
                     bridge_model_names().c_str());
        return 2;
    }
    const bridge_model *model = bridge_given ? find_bridge_model(argv[2]) : &no_bridge();
    if (!model) {
        std::printf("error %s\n", unknown_bridge_model(argv[2]).c_str());
        return 2;
    }
    prepare_process();

    simulation sim("board_sim");
    std::string error;
    if (!sim.start(argv[argc - 1], *model, &error)) {
        std::fprintf(stderr, "board_sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", sim.bridge().path().c_str());
    sim.run([&sim](const std::string &line) { return run_command(line, sim.avr(), sim.bridge()); });
    return 0;
}
