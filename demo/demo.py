#!/usr/bin/python3
"""The demo: a blank simulated board (its boot loader alone, as a new Uno
comes) flashed with pilote-diag --flash, then pilote8.so (or pilote16.so)
loaded by a real 32-bit host on it, every channel read and driven, and what
the simulated pins did. scripts/demo.sh builds everything first and then runs
this.

    demo.py [--16] [--bridge MODEL] [--headless] [--build DIR] [--shots DIR]

--bridge puts the simulator's model of a USB-serial bridge between the board
and the library: uno (an Uno's 16U2, 4.096 ms), ftdi (an FTDI chip's 16 ms
latency timer), ftdi-low (its 1 ms low-latency mode) or none (the default);
the ms columns then show what that bridge costs each reading.

With a reachable $DISPLAY the library's two dialogs appear there and you type
the simulated board's device path, which the demo prints. Without one (or with
--headless, or CI=true) they appear on a private Xvfb, are answered with key
presses, and their screenshots are saved.
"""

import argparse
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sim_session  # noqa: E402
from sim_session import harness  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# The inputs the simulated board is given before anything is read.
ANALOG_VOLTS = [0.5, 1.0, 2.5, 3.3, 4.0, 5.0]  # A0 to A5
INPUT_LEVELS = {2: 1, 4: 1, 7: 0, 8: 0}  # pin: level
PWM_VALUES = [0, 64, 128, 255]
BINARY_VALUES = [1, 0]

# The pins behind the channel indices 0 to 3.
INPUT_PINS = [2, 4, 7, 8]
PWM_PINS = [3, 5, 6, 9]
OUTPUT_PINS = [10, 11, 12, 13]

# board_sim's bridge models, as the demo describes them.
BRIDGES = {
    "none": "none: the board's bytes reach the library at once",
    "uno": "uno: an Uno's 16U2 holds the board's bytes until its 4.096 ms timer ticks",
    "ftdi": "ftdi: an FTDI chip holds the board's bytes for its 16 ms latency timer",
    "ftdi-low": "ftdi-low: an FTDI chip in low-latency mode, its timer at 1 ms",
}

FLASH_LIMIT_S = 180  # a few seconds here; avrdude's tries at a board that does not answer take longer
HUMAN_LIMIT_S = 600  # how long a person at the display has for the dialogs
HEADLESS_ATTEMPTS = 3  # a key press lost on the way to the dialog is tried again


def say(line=""):
    print(line, flush=True)


def table(title, header, rows):
    """A titled table; columns two spaces apart, so names with one space inside
    stay one column."""
    rows = [[str(c) for c in row] for row in [header] + rows]
    widths = [max(len(row[i]) for row in rows) for i in range(len(header))]
    say()
    say(title)
    for row in rows:
        say("  " + "  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


def name(session, export, index):
    text, _ = session(f"{export} {index}")
    return text or "(none)"


def display_reachable():
    if not os.environ.get("DISPLAY"):
        return False
    try:
        return subprocess.run(["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def banner(lines):
    say()
    say("#" * 72)
    for line in lines:
        say(("#  " + line).ljust(71) + "#")
    say("#" * 72)
    say()


# --- the tables ---------------------------------------------------------------------------------------------------


def analog_inputs(session):
    rows = []
    for index, volts in enumerate(ANALOG_VOLTS):
        count, count_ms = session.call(f"ea {index}")
        reading, volts_ms = session.call(f"ead {index}")
        rows.append([index, name(session, "nea", index), f"{volts:.2f}", count, f"{count_ms}",
                     name(session, "nead", index), f"{reading:.4f}", f"{volts_ms}"])
    table("Analog inputs A0 to A5, read as a line: ea gives the firmware's number (0 to 1023), ead volts",
          ["index", "nea", "set V", "ea", "ms", "nead", "ead V", "ms"], rows)

    rows = []
    for index, volts in enumerate(ANALOG_VOLTS, start=6):
        reading, ms = session.call(f"ead {index}")
        rows.append([index, name(session, "nead", index), f"{volts:.2f}", f"{reading:.4f}", ms])
    table("The same inputs read as one byte (ead 6 to 11: the letters I to N), in steps of 5/256 V",
          ["index", "nead", "set V", "ead V", "ms"], rows)


def binary_inputs(session):
    rows = []
    for index, pin in enumerate(INPUT_PINS):
        level, ms = session.call(f"eb {index}")
        rows.append([index, name(session, "neb", index), pin, INPUT_LEVELS[pin], level, ms])
    table("Binary inputs (eb) on pins 2, 4, 7 and 8",
          ["index", "neb", "pin", "set", "eb", "ms"], rows)


def pwm_outputs(session, board):
    rows = []
    for index, pin in enumerate(PWM_PINS):
        for value in PWM_VALUES:
            result, ms = session.call(f"sa {index} {value}")
            duty, percent = board.pwm(pin)
            rows.append([index, name(session, "nsa", index), pin, value, result, ms, duty, f"{percent:.1f}",
                         board.output(pin)])
    table("PWM outputs (sa returns value / 2), and what the simulated pin does: duty, share of time high, drive",
          ["index", "nsa", "pin", "value", "sa", "ms", "duty", "high %", "drive"], rows)


def binary_outputs(session, board):
    rows = []
    for index, pin in enumerate(OUTPUT_PINS):
        for value in BINARY_VALUES:
            result, ms = session.call(f"sb {index} {value}")
            stored, _ = session.call(f"rsb {index}")
            rows.append([index, name(session, "nsb", index), pin, value, result, ms, stored, board.output(pin)])
    table("Binary outputs (sb), the state read back (rsb), and the simulated pin's level",
          ["index", "nsb", "pin", "value", "sb", "ms", "rsb", "level"], rows)


# --- the run ------------------------------------------------------------------------------------------------------


def paths(build, width):
    found = {
        "library": os.path.join(build, f"pilote{width}.so"),
        "host": os.path.join(build, "tests", "host", "pilote_host"),
        "sim": os.path.join(build, "sim", "board_sim"),
        "diag": os.path.join(build, "tools", "pilote-diag", "pilote-diag"),
        "firmware": os.path.join(build, "firmware", "pilote_board.hex"),
    }
    missing = [p for p in found.values() if not os.path.exists(p)]
    if missing:
        sys.exit("demo: not built yet: %s\n      run scripts/build.sh (scripts/demo.sh does)" % ", ".join(missing))
    return found


def load_headless(where, board, shots):
    """The host loading the library on a private Xvfb: (session, display)."""
    for attempt in range(1, HEADLESS_ATTEMPTS + 1):
        x = harness.Xvfb()
        say(f"display   none reachable: the dialogs run on a private Xvfb ({x.display}) and are answered"
            f" here with {board.path}")
        try:
            session = sim_session.HostSession(where["host"], where["library"], board.path, display=x, shots=shots)
        except harness.Mistyped as lost:
            x.stop()
            say(f"          a key press was lost ({lost}); trying again")
            if attempt == HEADLESS_ATTEMPTS:
                raise
            continue
        except BaseException:
            x.stop()
            raise
        say("          screenshots of the two dialogs:")
        for shot in session.screenshots:
            say("            " + shot)
        return session, x


def load_on_display(where, board):
    banner(["The library now shows its two dialogs on your display (%s)." % os.environ["DISPLAY"],
            "",
            "1. \"Patience !\": press OK.",
            "2. \"Choix du connecteur sériel\": replace the proposed name with",
            "",
            "       " + board.path,
            "",
            "   and press OK (or Return)."])
    try:
        return sim_session.HostSession(where["host"], where["library"], board.path, load_limit_s=HUMAN_LIMIT_S)
    except harness.Mistyped as other:
        sys.exit("demo: the library did not open %s (%s): every reading would give its no-answer value.\n"
                 "      Run the demo again and type the path exactly." % (board.path, other))


def flash(where, board):
    """The firmware onto the blank board, as a teacher does with a new one;
    pilote-diag's own words, indented under the line that ran it."""
    command = [where["diag"], "--flash", board.path]
    say(f"flash     pilote-diag --flash {board.path}")
    environment = {k: v for k, v in os.environ.items() if k not in ("LANGUAGE", "LC_ALL", "LC_MESSAGES")}
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         env=dict(environment, LC_ALL="C.UTF-8"), timeout=FLASH_LIMIT_S)
    for line in run.stdout.splitlines():
        say("          " + line)
    if run.returncode != 0:
        raise harness.Failure(f"pilote-diag --flash ended with status {run.returncode}")
    say(f"flashed   {where['firmware']}, in {board.resets()} resets of the board (avrdude's open, the check's)")


def run(args):
    width = 16 if args.sixteen else 8
    where = paths(os.path.abspath(args.build), width)
    headless = args.headless or os.environ.get("CI", "").lower() == "true" or not display_reachable()
    shots = os.path.abspath(args.shots or os.path.join(args.build, "demo"))

    say(f"pilote demo: pilote{width}.so on the simulated board")
    say(f"library   {where['library']}")
    board = sim_session.SimBoard(where["sim"], None, bridge=args.bridge)
    display = None
    session = None
    try:
        say(f"board     board_sim (pid {board.process.pid}): a blank Uno, optiboot alone in its flash; its serial "
            f"line is {board.path}")
        say(f"bridge    {BRIDGES[args.bridge]}")
        flash(where, board)
        for channel, volts in enumerate(ANALOG_VOLTS):
            board.analog(channel, volts)
        for pin, level in INPUT_LEVELS.items():
            board.input(pin, level)
        board.settle()
        say("inputs    A0..A5 = %s V; pins %s" % (", ".join(f"{v:g}" for v in ANALOG_VOLTS),
                                                 ", ".join(f"{p} {'high' if v else 'low'}"
                                                           for p, v in INPUT_LEVELS.items())))
        if headless:
            session, display = load_headless(where, board, shots)
        else:
            session = load_on_display(where, board)
        say(f"loaded    in {session.load_ms} ms (dialogs, device scans and the 2000 ms pause)")

        title, _ = session("titre")
        detail, _ = session("detail")
        say(f"titre     {title}")
        say(f"detail    {detail}")
        analog_inputs(session)
        binary_inputs(session)
        pwm_outputs(session, board)
        binary_outputs(session, board)
        say()
        status = session.finish()
        session = None
        say(f"unloaded  the host unloaded the library and ended with status {status}")
        return status
    finally:
        if session is not None:
            session.close()
        if display is not None:
            display.stop()
        board.stop()
        say("stopped   the host, the simulated board" + (" and the private Xvfb" if headless else ""))


def stop_on_signal(number, _frame):
    raise SystemExit(128 + number)


def main():
    parser = argparse.ArgumentParser(description="pilote on the simulated board")
    parser.add_argument("--16", dest="sixteen", action="store_true", help="load pilote16.so instead of pilote8.so")
    parser.add_argument("--bridge", choices=list(BRIDGES), default="none",
                        help="the USB-serial bridge between the simulated board and the library")
    parser.add_argument("--headless", action="store_true", help="answer the dialogs on a private Xvfb")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build folder (build/)")
    parser.add_argument("--shots", help="where to save the dialogs' screenshots (BUILD/demo)")
    args = parser.parse_args()
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop_on_signal)
    sys.stdout.reconfigure(encoding="utf-8", errors="replace")
    try:
        return run(args)
    except harness.Failure as failure:
        say(f"demo: {failure}")
        return 1
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
