#!/usr/bin/python3
"""The demo: a blank simulated board (its boot loader alone, as a new Uno
comes) flashed with pilote-diag --flash, then pilote8.so (or pilote16.so)
loaded by a real 32-bit host on it, every channel read and driven, and what
the simulated pins did; then the board's cable pulled and plugged in again
while the library runs, and the readings and outputs coming back; last, a
tuning fork recorded from a trigger and a light-gate run, timed by the board
(demo/recording.py), through the Python package and libpilote of the tree
built for this Python's architecture (--native, build-amd64/ here).
scripts/demo.sh builds everything first and then runs this.

    demo.py [--16] [--bridge MODEL] [--headless] [--build DIR] [--shots DIR] [--native DIR]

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
import platform
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recording  # noqa: E402
import sim_session  # noqa: E402
from sim_session import harness  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
# The tree whose libpilote this Python loads: build/ holds the measurement
# libraries of a 32-bit program.
NATIVE_TREES = {"x86_64": "build-amd64", "aarch64": "build-arm64", "armv7l": "build-armhf", "i686": "build"}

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

# The replug: what the program sets before the cable is pulled, and the
# reading that tells the board is back (A3 at 3.3 V: 675, far from the
# line's no-answer 0).
REPLUG_PWM = [32, 128, 200, 0]
REPLUG_BINARY = [1, 0, 1, 1]
BACK_CHANNEL = 3
BACK_LIMIT_S = 30  # the library gives the board 2 s after its reopen; generous for a busy machine
BACK_POLL_S = 0.05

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


def replug(session, board):
    """The cable pulled while the library runs, and plugged in again: the
    calls during the loss, how long the readings take to come back, and the
    outputs the program had set, on the pins again."""
    for index, value in enumerate(REPLUG_PWM):
        session.call(f"sa {index} {value}")
    for index, value in enumerate(REPLUG_BINARY):
        session.call(f"sb {index} {value}")
    say()
    say(f"replug    outputs set: sa 0..3 = {', '.join(map(str, REPLUG_PWM))}; sb 0..3 = "
        f"{', '.join(map(str, REPLUG_BINARY))}; then the cable is pulled and plugged in again")
    old = os.path.realpath(board.path)
    board.unplug()
    pulled = time.monotonic()
    say(f"unplug    at 0.00 s: board_sim hung up {old}, as a pulled USB cable does")
    during = []
    for line in (f"ea {BACK_CHANNEL}", "eb 2", f"ead {BACK_CHANNEL + 6}"):
        value, ms = session.call(line)
        during.append(f"{line} -> {value} ({ms} ms)")
    say(f"during    {', '.join(during)}: the no-answer values")
    new = board.plug()
    plugged = time.monotonic()
    say(f"plug      at {plugged - pulled:.2f} s: the board is back on {new}, behind {board.path}, restarting")

    want = ANALOG_VOLTS[BACK_CHANNEL]
    expected = min(1023, int(want * 1024 / 5))
    calls = 0
    while True:
        count, _ = session.call(f"ea {BACK_CHANNEL}")
        calls += 1
        if abs(count - expected) <= 1 or time.monotonic() - plugged > BACK_LIMIT_S:
            break
        time.sleep(BACK_POLL_S)
    back = time.monotonic()
    say(f"back      at {back - pulled:.2f} s, {back - plugged:.2f} s after the plug: ea {BACK_CHANNEL} -> {count} "
        f"(the {calls - 1} calls before gave no-answer values at once)")

    rows = []
    for index, volts in enumerate(ANALOG_VOLTS):
        count, ms = session.call(f"ea {index}")
        rows.append([f"ea {index}", min(1023, int(volts * 1024 / 5)), count, ms])
    for index, volts in enumerate(ANALOG_VOLTS, start=6):
        reading, ms = session.call(f"ead {index}")
        rows.append([f"ead {index}", f"{(min(1023, int(volts * 1024 / 5)) >> 2) * 5 / 256:.4f}",
                     f"{reading:.4f}", ms])
    for index, pin in enumerate(INPUT_PINS):
        level, ms = session.call(f"eb {index}")
        rows.append([f"eb {index}", INPUT_LEVELS[pin], level, ms])
    table("After the replug: each reading against the input set on the board",
          ["call", "expected", "got", "ms"], rows)

    rows = []
    for index, (pin, value) in enumerate(zip(PWM_PINS, REPLUG_PWM)):
        rows.append([f"sa {index}", pin, value, board.pwm(pin)[0]])
    for index, (pin, value) in enumerate(zip(OUTPUT_PINS, REPLUG_BINARY)):
        rows.append([f"sb {index}", pin, value, board.output(pin)])
    table("After the replug: the outputs set before the unplug, on the simulated pins again (duty, or level)",
          ["output", "pin", "set", "pin now"], rows)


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
    # The board's stable name, a link to its terminal that follows it
    # through the unplug and the plug, as a by-id name follows a real one.
    folder = tempfile.mkdtemp(prefix="pilote-demo-")
    board = sim_session.SimBoard(where["sim"], None, bridge=args.bridge, link=os.path.join(folder, "board"))
    display = None
    session = None
    try:
        say(f"board     board_sim (pid {board.process.pid}): a blank Uno, optiboot alone in its flash; its serial "
            f"line is {board.path}, a link to {os.path.realpath(board.path)}")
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
        replug(session, board)
        say()
        status = session.finish()
        session = None
        say(f"unloaded  the host unloaded the library and ended with status {status}")
        say()
        recording.run(say, board, os.path.abspath(args.native), shots)
        return status
    finally:
        if session is not None:
            session.close()
        if display is not None:
            display.stop()
        board.stop()
        shutil.rmtree(folder, ignore_errors=True)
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
    parser.add_argument("--shots", help="where to save the dialogs' screenshots, the recordings and the plot "
                                         "(BUILD/demo)")
    parser.add_argument("--native", default=os.path.join(ROOT, NATIVE_TREES.get(platform.machine(), "build")),
                        help="the build tree of this Python's architecture, for the recordings (build-amd64)")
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
