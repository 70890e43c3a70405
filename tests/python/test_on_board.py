#!/usr/bin/python3
"""The Python package and pilote-record end to end: board_sim runs the
firmware, the package loads the tree's libpilote (PILOTE_LIBRARY) and talks
to the simulated board; each case sets the board's inputs and reads what its
outputs did.

    test_on_board.py --sim=board_sim --firmware=pilote_board.elf
                     --package=BUILD/python --library=libpilote.so.1 CASE
    test_on_board.py --list
"""

import argparse
import csv
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo"))
import sim_session  # noqa: E402

COUNT_V = 5.0 / 1024
START_LIMIT_S = 30  # a script's import, the library's open and the board's boot, on a busy machine
CASES = {}


def case(function):
    CASES[function.__name__] = function
    return function


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def near(got, want, within, what):
    check(abs(got - want) <= within, "%s: %r, expected %r within %g" % (what, got, want, within))


def raises(kind, call, what):
    try:
        call()
    except kind as error:
        check(str(error), "%s: %s without a message" % (what, kind.__name__))
        return error
    except pilote.Error as error:
        raise Failure("%s: %s (%s), expected %s" % (what, type(error).__name__, error, kind.__name__))
    raise Failure("%s: no %s" % (what, kind.__name__))


def outputs_as_set(sim, board):
    """The outputs a case set before its mistakes, still as set, and the board
    answering readings: nothing is left running."""
    check(sim.output(10) == "1", "output 10 is %s, not as set (1)" % sim.output(10))
    duty, _percent = sim.pwm(3)
    check(duty == 77, "PWM 3 at %d, not as set (77)" % duty)
    near(board.volts("A2"), 3.0, 2 * COUNT_V, "A2 after the mistakes")


def script(args, body, *arguments):
    """A teacher's script in a process of its own, as Ctrl-C reaches one."""
    env = dict(os.environ, PYTHONPATH=args.package, PILOTE_LIBRARY=args.library, LC_ALL="C.UTF-8")
    return subprocess.Popen([sys.executable, "-c", body] + list(arguments), env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def command(args, *arguments, env=None):
    full = dict(os.environ, PILOTE_LIBRARY=args.library, LC_ALL="C.UTF-8", **(env or {}))
    return subprocess.Popen([os.path.join(args.package, "pilote-record")] + list(arguments), env=full,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def wait_for_line(process, text):
    """Reads the process's standard output until a line holding text."""
    deadline = time.monotonic() + START_LIMIT_S
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        if text in line:
            return
    process.kill()
    raise Failure("no %r from the script: %s" % (text, process.communicate()[1]))


def read_csv(path, delimiter=","):
    with open(path, newline="") as f:
        rows = list(csv.reader(f, delimiter=delimiter))
    return rows[0], rows[1:]


@case
def channels(args, sim, board):
    """The channel operations: volts and counts of the inputs set, binary
    inputs, PWM and binary outputs as the simulated pins show them."""
    for channel, volts in enumerate([0.0, 1.25, 2.5, 3.75, 5.0, 0.6]):
        sim.analog(channel, volts)
    sim.input(4, 0)
    sim.settle()
    for channel, volts in enumerate([0.0, 1.25, 2.5, 3.75, 5.0, 0.6]):
        near(board.volts("A%d" % channel), min(volts, 1023 * COUNT_V), 2 * COUNT_V, "A%d" % channel)
        near(board.reading(channel), min(1023, volts / COUNT_V), 2, "counts of A%d" % channel)
    check([board.input(p) for p in (2, 4, 7, 8)] == [True, False, True, True], "binary inputs 2, 4, 7, 8")
    board.pwm(3, 128)
    board.output(10, True)
    board.output(11, False)
    check(sim.pwm(3)[0] == 128, "PWM 3: %s" % (sim.pwm(3),))
    check((sim.output(10), sim.output(11)) == ("1", "0"), "outputs 10, 11")
    check(board.limits["version"] >= 1, "the firmware says it has no recordings: %s" % board.limits)


@case
def record_channels(args, sim, board):
    """Two channels at 1000 scans/s for half a second: every scan there, each
    channel's value, the scans 1 ms apart on the board's clock and A1 one
    conversion after A0, nothing lost; then the same through pilote-record,
    to its CSV."""
    sim.analog(0, 1.0)
    sim.analog(1, 4.0)
    sim.settle()
    rec = board.record(["A0", "A1"], rate=1000, seconds=0.5)
    check(len(rec) == 500 and rec.lost == 0 and not rec.interrupted, "%d scans, %d lost" % (len(rec), rec.lost))
    check(rec.channels == ["A0", "A1"], "channels %s" % rec.channels)
    near(rec.scan_s, 0.001, 1e-6, "the scan's period")
    near(rec.conversion_s, 0.0005, 1e-6, "the conversion's period")
    check(rec.times[0] == 0 and abs((rec.times[-1] - rec.times[0]) - 499 * rec.scan_s) < 1e-9, "scan times")
    near(float((rec.times_of("A1") - rec.times).max()), rec.conversion_s, 1e-12, "A1's offset")
    for name, volts in (("A0", 1.0), ("A1", 4.0)):
        values = rec[name]
        check(abs(values - volts).max() <= 2 * COUNT_V, "%s: %s .. %s" % (name, values.min(), values.max()))

    # Above the line's capacity, a burst into the board's memory.
    burst = board.record(["A0"], rate=20000, samples=1000)
    check(burst.mode == "burst" and len(burst) == 1000 and burst.lost == 0, "the burst: %s, %d scans, %d lost"
          % (burst.mode, len(burst), burst.lost))
    near(burst.scan_s, 50e-6, 1e-9, "the burst's period")
    check(abs(burst["A0"] - 1.0).max() <= 5 * COUNT_V, "the burst's A0: %s" % burst["A0"][:5])
    board.close()  # pilote-record takes the board for itself
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "run.csv")
        png = os.path.join(folder, "run.png")
        done = command(args, "--port", sim.path, "--channels", "A1,A0", "--rate", "200", "--samples", "40",
                       "--output", out, "--plot", png)
        stdout, stderr = done.communicate(timeout=START_LIMIT_S)
        check(done.returncode == 0, "pilote-record: exit %d: %s" % (done.returncode, stderr))
        header, rows = read_csv(out)
        check(header == ["time_A0_s", "A0", "time_A1_s", "A1"], "header %s" % header)
        check(len(rows) == 40, "%d rows" % len(rows))
        check(rows[1][0] == "0.005000" and rows[1][2] == "0.007500", "the second scan's times: %s" % rows[1])
        check(all(abs(float(r[1]) - 1.0) <= 2 * COUNT_V and abs(float(r[3]) - 4.0) <= 2 * COUNT_V for r in rows),
              "volts in the CSV: %s" % rows[:3])
        check("40 scans of A0, A1" in stderr and "0 lost" in stderr, "the summary: %s" % stderr)
        check(not stdout, "pilote-record printed %r" % stdout)
        with open(png, "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "the plot is no PNG")
    # To standard output, read by a reader that stops after the header (| head -1).
    done = command(args, "--port", sim.path, "--channels", "A0", "--rate", "1000", "--samples", "20000")
    check(done.stdout.readline() == "time_s,A0\n", "no header on standard output")
    done.stdout.close()
    _out, stderr = done.communicate(timeout=START_LIMIT_S)
    check(done.returncode == 0 and "Traceback" not in stderr, "after the reader left: exit %d: %s"
          % (done.returncode, stderr))


@case
def progress(args, sim, board):
    """pilote-record's progress line on a terminal, for a recording longer
    than a second: rewritten in place, saying what came and the time left;
    in a pipe, the summary alone."""
    board.close()
    arguments = ["--port", sim.path, "--channels", "A0", "--rate", "200", "--seconds", "2.5"]
    master, slave = os.openpty()
    env = dict(os.environ, PILOTE_LIBRARY=args.library, LC_ALL="C.UTF-8")
    done = subprocess.Popen([os.path.join(args.package, "pilote-record")] + arguments, env=env,
                            stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    shown = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal hung up: the command has ended
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    check(done.wait(timeout=START_LIMIT_S) == 0, "pilote-record on a terminal: exit %s" % done.returncode)
    text = shown.decode("utf-8", "replace")
    lines = re.findall(r"\r\x1b\[K(\d+) of 500 scans, ([0-9.]+) s left, 0 lost", text)
    check(len(lines) >= 2, "no progress line rewritten on the terminal: %r" % text)
    check(float(lines[-1][1]) < float(lines[0][1]), "the time left does not go down: %s" % lines)
    check("500 scans of A0" in text, "no summary on the terminal: %r" % text)
    piped = command(args, *arguments)
    _out, err = piped.communicate(timeout=START_LIMIT_S)
    check(piped.returncode == 0 and "\r" not in err and "left" not in err, "in a pipe: %r" % err)


INTERRUPTED = """
import sys, pilote
with pilote.Board(sys.argv[1]) as board:
    print("recording", flush=True)
    rec = board.record(["A0"], rate=500, seconds=60)
    rec.to_csv(sys.argv[2])
    print(len(rec), rec.interrupted, flush=True)
    print(round(board.volts("A0"), 2), flush=True)
"""


@case
def interrupted(args, sim, board):
    """Ctrl-C in a script's recording stops the board, keeps what came and
    lets the script go on; in pilote-record, it writes what came. The board
    answers at once after either."""
    board.close()
    sim.analog(0, 2.0)
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "run.csv")
        child = script(args, INTERRUPTED, sim.path, out)
        wait_for_line(child, "recording")
        time.sleep(2)
        stopped = time.monotonic()
        child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=START_LIMIT_S)
        took = time.monotonic() - stopped
        check(child.returncode == 0, "the script: exit %d: %s" % (child.returncode, stderr))
        scans, flag, volts = stdout.split()
        check(flag == "True" and 0 < int(scans) < 30000, "%s scans, interrupted %s" % (scans, flag))
        check(float(volts) == 2.0, "the reading after the stop: %s" % volts)
        check(took < 10, "%.1f s from Ctrl-C to the script's end" % took)
        _header, rows = read_csv(out)
        check(len(rows) == int(scans), "%d rows for %s scans" % (len(rows), scans))

        child = command(args, "--port", sim.path, "--channels", "A0", "--rate", "500", "--seconds", "60",
                        "--output", out)
        time.sleep(4)  # its start, and some scans
        child.send_signal(signal.SIGINT)
        _stdout, stderr = child.communicate(timeout=START_LIMIT_S)
        check(child.returncode == 130, "pilote-record: exit %d: %s" % (child.returncode, stderr))
        _header, rows = read_csv(out)
        check(0 < len(rows) < 30000 and "Ctrl-C" in stderr, "%d rows; %s" % (len(rows), stderr))
    with pilote.Board(sim.path) as again:
        near(again.volts("A0"), 2.0, 2 * COUNT_V, "A0 after pilote-record's Ctrl-C")


@case
def mistakes(args, sim, board):
    """Every argument out of range: its own exception with a message, and the
    board as it was."""
    board.output(10, True)
    board.pwm(3, 77)
    sim.analog(2, 3.0)
    sim.settle()
    one = dict(rate=100, samples=10)
    table = [
        (pilote.ArgumentError, lambda: board.volts("A6"), "channel A6"),
        (pilote.ArgumentError, lambda: board.volts(-1), "channel -1"),
        (pilote.ArgumentError, lambda: board.input(3), "binary input 3"),
        (pilote.ArgumentError, lambda: board.pwm(4, 10), "PWM on pin 4"),
        (pilote.ArgumentError, lambda: board.pwm(3, 256), "PWM value 256"),
        (pilote.ArgumentError, lambda: board.output(9, True), "binary output 9"),
        (pilote.ArgumentError, lambda: board.record([], **one), "no channel"),
        (pilote.ArgumentError, lambda: board.record(["A0", "A0"], **one), "a channel twice"),
        (pilote.ArgumentError, lambda: board.record(["A0"], rate=0, samples=10), "rate 0"),
        (pilote.ArgumentError, lambda: board.record(["A0"], rate=100, seconds=-1), "a negative duration"),
        (pilote.ArgumentError, lambda: board.record(["A0"], rate=100), "neither seconds nor samples"),
        (pilote.ArgumentError, lambda: board.record(["A0"], trigger=pilote.rising("A1", 2.5), **one),
         "a trigger on a channel not recorded"),
        (pilote.ArgumentError, lambda: board.record(["A0"], trigger=pilote.rising(3), **one), "a trigger on pin 3"),
        (pilote.ArgumentError, lambda: board.record(["A0"], trigger=pilote.rising("A0", 2.5), pretrigger=1.5,
                                                    **one), "a pretrigger share of 1.5"),
        (pilote.ArgumentError, lambda: board.record(["A0"], trigger=pilote.rising("A0", 7.0), **one),
         "a level above 5 V"),
        (pilote.LimitsError, lambda: board.record(["A0"], rate=1e6, samples=10), "a million scans a second"),
        (pilote.LimitsError, lambda: board.record(["A0"], rate=20000, samples=10 ** 6, mode="burst"),
         "a burst beyond the board's memory"),
        (pilote.ArgumentError, lambda: board.edges(3, count=4), "edges of pin 3"),
        (pilote.ArgumentError, lambda: board.edges(8, count=0), "no edge to take"),
        (pilote.ArgumentError, lambda: board.edges(8, count=4, timeout=0), "a time-out of 0"),
    ]
    for kind, call, what in table:
        error = raises(kind, call, what)
        if kind is pilote.LimitsError:
            check(any(c.isdigit() for c in str(error)), "%s: the limits are not in %r" % (what, str(error)))
        outputs_as_set(sim, board)
    raises(pilote.BusyError, lambda: pilote.Board(sim.path), "a second handle on the board")
    board.close()
    for arguments, status in ((["--rate", "1000000", "--samples", "10"], 8), (["--rate", "100", "--samples", "10",
                                                                             "--trigger", "A0:rising:6"], 9)):
        done = command(args, "--port", sim.path, "--channels", "A0", *arguments)
        out, err = done.communicate(timeout=START_LIMIT_S)
        check(done.returncode == status and err.startswith("pilote-record: ") and not out,
              "pilote-record %s: exit %d, expected %d: %s" % (" ".join(arguments), done.returncode, status, err))
    # board_sim restarts the board at each open of its terminal (a real Uno
    # does at the first), so the outputs were checked within one handle
    # above; here the board answers, nothing left running.
    with pilote.Board(sim.path) as again:
        near(again.volts("A2"), 3.0, 2 * COUNT_V, "A2 after pilote-record's mistakes")


@case
def trigger_never_comes(args, sim, board):
    """A trigger that never comes: TimedOutError after the time-out, nothing
    kept, the board idle again; pilote-record's exit status 11."""
    board.output(10, True)
    board.pwm(3, 77)
    sim.analog(0, 1.0)
    sim.analog(2, 3.0)
    sim.settle()
    started = time.monotonic()
    raises(pilote.TimedOutError, lambda: board.record(["A0"], rate=1000, seconds=0.1, timeout=1.0,
                                                      trigger=pilote.rising("A0", 2.5)), "the trigger")
    took = time.monotonic() - started
    check(0.9 <= took <= 10, "the time-out of 1 s took %.1f s" % took)
    outputs_as_set(sim, board)
    board.close()
    done = command(args, "--port", sim.path, "--channels", "A0", "--rate", "1000", "--seconds", "0.1",
                   "--trigger", "A0:rising:2.5", "--timeout", "1")
    stdout, stderr = done.communicate(timeout=START_LIMIT_S)
    check(done.returncode == 11 and not stdout, "pilote-record: exit %d, %r: %s" % (done.returncode, stdout, stderr))


@case
def edges(args, sim, board):
    """Edges of pins 8 and 2 played by the simulator once the board times
    them (the run's first progress): each one's pin and direction in order,
    their times on the board's clock, the count reached ending the run."""
    played = []

    def play(_got, _left):
        if not played:
            for pin, level in [(8, 0), (8, 1), (2, 0), (2, 1)]:
                sim.input(pin, level)
                sim.command("wait 20")
            played.append(True)

    result = board.edges([8, 2], count=4, timeout=20, on_progress=play)
    got = list(result)
    check([(p, r) for _t, p, r in got] == [(8, False), (8, True), (2, False), (2, True)], "edges %s" % got)
    times = [t for t, _p, _r in got]
    check(result.complete and not result.interrupted, "complete %s" % result.complete)
    # Each edge is set 20 ms of the board's time after the one before has
    # been answered: at least that far apart, and the simulator's round trip
    # more.
    for (a, b) in zip(times, times[1:]):
        check(0.0199 <= b - a <= 0.5, "%.6f s between two edges, 20 ms of the board's time apart" % (b - a))


@case
def held(args, sim, board):
    """While a script records, a second program cannot take the board:
    pilote-record says it is busy (exit 4), and the recording goes on."""
    board.close()
    sim.analog(0, 2.0)
    with tempfile.TemporaryDirectory() as folder:
        child = script(args, INTERRUPTED, sim.path, os.path.join(folder, "run.csv"))
        wait_for_line(child, "recording")
        started = time.monotonic()
        other = command(args, "--port", sim.path, "--channels", "A0", "--rate", "100", "--samples", "10")
        _out, err = other.communicate(timeout=START_LIMIT_S)
        check(other.returncode == 4 and "busy" in err, "the second program: exit %d: %s" % (other.returncode, err))
        time.sleep(max(0.0, 2 - (time.monotonic() - started)))
        took = time.monotonic() - started
        child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=START_LIMIT_S)
        scans = int(stdout.split()[0]) if child.returncode == 0 and stdout.split() else 0
        # 500 scans a second all along, whatever the other program tried.
        check(scans >= 500 * took * 0.8, "%d scans in %.1f s: %s" % (scans, took, stderr))


@case
def cut(args, sim, board):
    """The cable pulled during a recording: it returns what came before,
    marked as cut; pilote-record writes that and says so."""
    pulled = []

    def pull(status):
        if status.scans >= 300 and not pulled:
            sim.unplug()
            pulled.append(status.scans)

    rec = board.record(["A0"], rate=500, seconds=20, on_progress=pull)
    check(pulled and rec.cut and pulled[0] <= len(rec) < 10000, "cut %s after %s scans, %d kept"
          % (rec.cut, pulled, len(rec)))


DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ONE_BOARD = "pilote.Board()"


def page_script(page):
    """The page's Python block that imports pilote, on the simulated board's
    terminal in place of the one board connected (found by USB in sysfs)."""
    with open(os.path.join(DOCS, page)) as text:
        found = [b for b in re.findall(r"^```python\n(.*?)^```$", text.read(), re.M | re.S) if "import pilote" in b]
    check(len(found) == 1 and ONE_BOARD in found[0], "%s: %d blocks that import pilote" % (page, len(found)))
    return "import sys\n" + found[0].replace(ONE_BOARD, "pilote.Board(sys.argv[1])")


@case
def docs_examples(args, sim, board):
    """The front page's script and the recording chapter's, as a teacher
    copies them, on a signal that crosses the trigger's level and a light
    gate that is cut: each runs to its end (the chapter's endless stream
    until Ctrl-C) and leaves its CSV and its plot."""
    board.close()
    sim.command("wave 0 sine 50 2.5 1.5")
    sim.command("pulses 8 10 4 3000")
    for page, streams in (("README.md", False), ("docs/recording.md", True)):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "mesure.py")
            with open(path, "w") as f:
                f.write(page_script(page))
            env = dict(os.environ, PYTHONPATH=args.package, PILOTE_LIBRARY=args.library, LC_ALL="C.UTF-8")
            child = subprocess.Popen([sys.executable, path, sim.path], cwd=folder, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
            if streams:
                for _ in range(3):  # the stream's first blocks
                    if not child.stdout.readline():
                        break
                child.send_signal(signal.SIGINT)
            try:
                out, err = child.communicate(timeout=START_LIMIT_S * 2)
            except subprocess.TimeoutExpired:
                child.kill()
                out, err = child.communicate()
            check(child.returncode == 0, "%s's script: exit %s:\n%s%s" % (page, child.returncode, out, err))
            header, rows = read_csv(os.path.join(folder, "run.csv"))
            check(header == ["time_s", "A0"] and rows and float(rows[0][0]) < 0, "%s's run.csv: %s %s"
                  % (page, header, rows[:1]))
            with open(os.path.join(folder, "run.png"), "rb") as f:
                check(f.read(8) == b"\x89PNG\r\n\x1a\n", "%s's run.png is no PNG" % page)


@case
def demo(args, sim, board):
    """The demo's end (demo/recording.py) on this board: the tuning fork's
    frequency as played, the picket fence's bars 10 ms apart, its files."""
    board.close()
    sys.path.insert(0, os.path.join(DOCS, "demo"))
    import recording
    said = []
    with tempfile.TemporaryDirectory() as folder:
        check(recording.run(said.append, sim, os.path.dirname(args.package), folder), "left out: %s" % said)
        text = "\n".join(said)
        found = re.search(r"frequency found ([0-9.]+) Hz \(played 440 Hz\)", text)
        check(found and abs(float(found[1]) - 440) <= 0.5, "the fork: %s" % text)
        check("cuts the beam at (ms): 0.000, 10.000, 20.000, 30.000, 40.000, 50.000, 60.000, 70.000" in text,
              "the gate: %s" % text)
        check(sorted(os.listdir(folder)) == ["fork.csv", "fork.png", "gates.csv"], "saved %s" % os.listdir(folder))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--sim")
    parser.add_argument("--firmware")
    parser.add_argument("--package")
    parser.add_argument("--library")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    global pilote
    args.package, args.library = os.path.abspath(args.package), os.path.abspath(args.library)
    sys.path.insert(0, args.package)
    os.environ["PILOTE_LIBRARY"] = args.library
    import pilote
    sim = sim_session.SimBoard(args.sim, args.firmware, bootloader="none")
    try:
        sim.ready()
        with pilote.Board(sim.path) as board:
            CASES[args.case](args, sim, board)
    except (Failure, sim_session.Failure) as failure:
        print("FAIL:", failure)
        return 1
    finally:
        sim.stop()
    print("PASS:", args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
