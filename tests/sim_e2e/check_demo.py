#!/usr/bin/python3
"""Runs the README's demo (scripts/demo.sh without its install and build) the
way CI does, headless, and checks what it prints against the inputs it says it
set: every reading, every output's simulated pin, the names, the board
unplugged and plugged in again (no-answer values while it is away, the
readings and the outputs back after), and that nothing it started is left
running.

    check_demo.py --demo scripts/demo.sh --build BUILD [--16]
"""

import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402  (the processes from /proc)

STEP_V = 5.0 / 1024
BYTE_V = 5.0 / 256
RUN_LIMIT_S = 180
# While the board is away a line or "EB" waits at most about a second, a
# letter 25 ms; generous for a busy machine.
AWAY_LIMITS_MS = {"ea": 3000, "eb": 3000, "ead": 1000}
AWAY_VALUES = {"ea": 0, "eb": 0, "ead": 2.5}
# The library looks for the board every 250 ms and gives it 2000 ms after
# its open; on a busy machine the simulated boot loader runs late.
BACK_LIMIT_S = 10


class Bad(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Bad(message)


def counts(volts):
    return min(1023, int(volts * 1024 / 5.0))


def parse(output):
    """The header lines ("titre  ...") and the tables, keyed by the second
    column's heading (nea, nead, neb, nsa, nsb): lists of {heading: cell}."""
    fields, tables = {}, {}
    header, rows = None, None
    for line in output.splitlines():
        if line.startswith("  ") and rows is not None:
            cells = re.split(r"\s{2,}", line.strip())
            if header is None:
                header = cells
                rows = tables.setdefault(cells[1], [])
            else:
                check(len(cells) == len(header), "a row does not fit its table: %r" % line)
                # Both "ms" columns kept apart: the second one becomes "ms2".
                names = [h if h not in header[:i] else h + "2" for i, h in enumerate(header)]
                rows.append(dict(zip(names, cells)))
            continue
        found = re.match(r"^([a-z]+)\s{2,}(.*)$", line)
        if found:
            fields[found.group(1)] = found.group(2)
        header = None
        rows = [] if line and not line.startswith(" ") and not found else None
    return fields, tables


def pin_in_name(name, pin):
    check(re.search(r"br\.? ?%d\b" % pin, name), "the name %r does not end with its pin %d" % (name, pin))


def check_tables(tables):
    lines = tables.get("nea", [])
    check([int(r["index"]) for r in lines] == list(range(6)), "the ea table lists indices 0 to 5: %s" % lines)
    for r in lines:
        i, volts = int(r["index"]), float(r["set V"])
        check(r["nea"] == "EA%d" % i and r["nead"] == "EA%d (V)" % i, "names of channel %d: %s" % (i, r))
        check(abs(int(r["ea"]) - counts(volts)) <= 1, "ea(%d) at %g V: %s" % (i, volts, r["ea"]))
        check(abs(float(r["ead V"]) - counts(volts) * STEP_V) <= 1.01 * STEP_V,
              "ead(%d) at %g V: %s" % (i, volts, r["ead V"]))

    letters = tables.get("nead", [])
    check([int(r["index"]) for r in letters] == list(range(6, 12)), "the byte table lists 6 to 11: %s" % letters)
    for r in letters:
        i, volts = int(r["index"]), float(r["set V"])
        check(r["nead"] == "EA%d monocar" % (i - 6), "name of ead(%d): %r" % (i, r["nead"]))
        check(abs(float(r["ead V"]) - (counts(volts) >> 2) * BYTE_V) <= 1.01 * BYTE_V,
              "ead(%d) at %g V: %s" % (i, volts, r["ead V"]))

    inputs = tables.get("neb", [])
    check(len(inputs) == 4, "the eb table has the four binary inputs: %s" % inputs)
    for r in inputs:
        pin_in_name(r["neb"], int(r["pin"]))
        check(r["eb"] == r["set"], "eb(%s) with pin %s at %s: %s" % (r["index"], r["pin"], r["set"], r["eb"]))

    pwm = tables.get("nsa", [])
    check(sorted({r["index"] for r in pwm}) == ["0", "1", "2", "3"], "the sa table covers indices 0 to 3")
    for r in pwm:
        value, pin = int(r["value"]), int(r["pin"])
        what = "sa(%s, %d) on pin %d: %s" % (r["index"], value, pin, r)
        pin_in_name(r["nsa"], pin)
        check(int(r["sa"]) == value // 2 and int(r["duty"]) == value, what)
        check(abs(float(r["high %"]) - value * 100 / 255) <= 0.5, what)
        check(r["drive"] == {0: "0", 255: "1"}.get(value, "pwm"), what)

    binary = tables.get("nsb", [])
    check(sorted({r["index"] for r in binary}) == ["0", "1", "2", "3"], "the sb table covers indices 0 to 3")
    for r in binary:
        value = int(r["value"])
        what = "sb(%s, %d) on pin %s: %s" % (r["index"], value, r["pin"], r)
        pin_in_name(r["nsb"], int(r["pin"]))
        check(int(r["sb"]) == value and int(r["rsb"]) == value, what)
        check(r["level"] == ("1" if value == 1 else "0"), what)


def check_replug(fields, tables):
    """The cable pulled and plugged in again: the calls during, the reading
    that came back first, and the tables after."""
    check(re.match(r"^at 0\.00 s: board_sim hung up /dev/pts/\d+", fields.get("unplug", "")),
          "no unplug: %r" % fields.get("unplug"))
    during = re.findall(r"(\w+) (\d+) -> ([-\d.]+) \((\d+) ms\)", fields.get("during", ""))
    check(len(during) == 3, "the calls while the board is away: %r" % fields.get("during"))
    for call, index, value, ms in during:
        check(float(value) == AWAY_VALUES[call] and int(ms) <= AWAY_LIMITS_MS[call],
              "%s %s while the board is away gave %s in %s ms" % (call, index, value, ms))
    plugged = re.match(r"^at ([\d.]+) s: the board is back on (/dev/pts/\d+), behind (\S+), restarting$",
                       fields.get("plug", ""))
    check(plugged, "no plug: %r" % fields.get("plug"))
    check(plugged.group(3) == fields.get("flash", "").split()[-1], "the board's link changed: %s" % plugged.group(3))
    back = re.match(r"^at ([\d.]+) s, ([\d.]+) s after the plug: ea (\d) -> (\d+) ", fields.get("back", ""))
    check(back, "no reading back: %r" % fields.get("back"))
    check(float(back.group(2)) <= BACK_LIMIT_S, "the readings came back %s s after the plug" % back.group(2))
    channel = [r for r in tables.get("nea", []) if r["index"] == back.group(3)]
    check(channel and abs(int(back.group(4)) - counts(float(channel[0]["set V"]))) <= 1,
          "the reading that came back is wrong: %r" % fields.get("back"))

    after = tables.get("expected", [])
    check(len(after) == 16, "the readings after the replug: %s" % after)
    for r in after:
        slack = 1 if r["call"].startswith("ea ") else 1e-4
        check(abs(float(r["got"]) - float(r["expected"])) <= slack, "after the replug: %s" % r)
    outputs = tables.get("pin", [])
    check(len(outputs) == 8, "the outputs after the replug: %s" % outputs)
    for r in outputs:
        check(r["pin now"] == r["set"], "%s on pin %s: set %s before the unplug, %s after"
              % (r["output"], r["pin"], r["set"], r["pin now"]))


def left_running(session):
    """The processes still in the demo's session."""
    return ["%d %s" % (p.pid, p.name) for p in harness.processes() if p.session == session and p.state != "Z"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--16", dest="sixteen", action="store_true")
    args = parser.parse_args()

    # As CI runs it: no display, no terminal.
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["CI"] = "true"
    command = ["bash", args.demo, "--no-build", "--build-dir", args.build] + (["--16"] if args.sixteen else [])
    demo = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        output, _ = demo.communicate(timeout=RUN_LIMIT_S)
    except subprocess.TimeoutExpired:
        os.killpg(demo.pid, 9)
        output, _ = demo.communicate()
    output = output.decode("utf-8", errors="replace")
    sys.stdout.write(output)
    try:
        check(demo.returncode == 0, "the demo ended with status %s" % demo.returncode)
        deadline = time.monotonic() + 10
        while left_running(demo.pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        check(not left_running(demo.pid), "left running: %s" % ", ".join(left_running(demo.pid)))

        fields, tables = parse(output)
        width = 16 if args.sixteen else 8
        check(fields.get("library", "").endswith("pilote%d.so" % width), "the demo loaded %r" % fields.get("library"))
        check(fields.get("titre") == "Arduino 115200bps", "titre: %r" % fields.get("titre"))
        check(fields.get("detail") == "Pilote pour Arduino (115200bauds), par Varnotel, le 13 décembre 2012",
              "detail: %r" % fields.get("detail"))
        check(re.match(r"^pilote-diag --flash /\S+$", fields.get("flash", "")), "no flash: %r" % fields.get("flash"))
        check('The board answers: "EA0" reads' in output, "the flash did not end with the board answering")
        check(fields.get("flashed", "").endswith("(avrdude's open, the check's)"), "flashed: %r" % fields.get("flashed"))
        check(re.match(r"^in \d+ ms", fields.get("loaded", "")), "no load time: %r" % fields.get("loaded"))
        check_tables(tables)
        check_replug(fields, tables)
        check(fields.get("unloaded", "").endswith("status 0"), "the host did not end cleanly")
        # The recordings at the end, where the tree of this Python's
        # architecture is built (tests/python checks them in that tree).
        if not fields.get("record", "").startswith("left out"):
            found = re.search(r"frequency found ([0-9.]+) Hz \(played ([0-9.]+) Hz\)", output)
            check(found and abs(float(found[1]) - float(found[2])) <= 0.5, "no fork's frequency, or a wrong one")
            check(re.search(r"^ +16 edges; each bar cuts the beam at", output, re.M), "no light gate's times")
        shots = re.findall(r"^ {12}(/\S+\.png)$", output, re.M)
        check(len(shots) == 2, "the two screenshots are named: %s" % shots)
        for shot in shots:
            with open(shot, "rb") as image:
                check(image.read(8) == b"\x89PNG\r\n\x1a\n", "%s is not a PNG image" % shot)
    except (Bad, OSError) as failure:
        print("FAIL demo: %s" % failure)
        return 1
    print("PASS demo")
    return 0


if __name__ == "__main__":
    sys.exit(main())
