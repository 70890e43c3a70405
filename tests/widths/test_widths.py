#!/usr/bin/python3
"""pilote8 and pilote16 side by side: each is loaded by the real host under its
own Xvfb with the same board double and the same script of calls, and what
the two did is compared. They must send the same bytes, give the same
numbers, show the same dialogs and return texts that differ only in width.

    test_widths.py --host H --library8 L8 --library16 L16 --spy S --exports DEF [--artifacts D] CASE
"""

import math
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import harness  # noqa: E402
from harness import (INPUT_TITLE, SKIP, FakeBoard, Failure, Host, Mistyped, Xvfb,  # noqa: E402
                     answer_input, answer_notice, check)

WIDTHS = (8, 16)

# Answers of the board double. The first answer leaves its LF waiting, which
# the next letter exchange takes as its byte; every other "EA" command gets
# the last answer.
REPLIES = {
    b"EA0\r\r": b"  512  \r\n",
    b"EA3\r\r": b"12\xb0\r",
    b"EA1\r\r": b"70000\r",
    b"\r\r": b"-7\r",
}

# Arguments for each parameter list of the export table: indices inside and
# outside the channel tables, values the rounding decides.
ARGUMENTS = {
    "int32_t": [["0"], ["3"], ["6"], ["-1"], ["11"]],
    "int32_t,int32_t": [["0", "128"], ["3", "1"], ["5", "65537"], ["-1", "-5"]],
    "int32_t,double": [["0", "255.0"], ["1", "100.4"], ["2", "2.5"]],
    "double": [["2.5"], ["-0.5"], ["0.49999997"], ["0.49999999999"], ["nan"], ["1e10"]],
    "double,double": [["1.4", "100.5"], ["1.5", "0.5"]],
    "": [[]],
}

# The same keys typed into both entries before the screenshot: the entry
# must show the same characters from both libraries.
SHOWN_ENTRY = "/dev/ttyUSB0 é€"

# No blinking cursor, so that two screenshots of the same dialog can match.
GTKRC = 'gtk-cursor-blink = 0\n'


def export_calls(exports_def):
    """Every export of the table with each argument list of its kind."""
    row = re.compile(r"^EXPORT\((\w+),\s*\w+,\s*\w+,\s*\(([^)]*)\)")
    calls = []
    with open(exports_def) as table:
        for line in table:
            found = row.match(line)
            if not found:
                continue
            name, parameters = found.groups()
            kinds = ",".join(p.split()[0] for p in parameters.split(",") if p.strip())
            # A silent board keeps the "EB" exchange to its time limit: one
            # call of each of its forms is enough.
            for args in ARGUMENTS[kinds][:1] if "eb" in name else ARGUMENTS[kinds]:
                calls.append([name] + args)
    check(len({c[0] for c in calls}) == 71, "the export table lists %d exports" % len({c[0] for c in calls}))
    return calls


class Session:
    """One library loaded by the host, its dialogs answered, its calls run."""

    def __init__(self, ctx, width, calls, shots=False):
        self.width = width
        self.shots = {}
        with Xvfb() as x, FakeBoard(REPLIES) as board:
            env = dict(x.env, GTK2_RC_FILES=ctx.gtkrc)
            host = Host(ctx.host, ctx.libraries[width], [a for call in calls for a in call], env=env, spy=ctx.spy)
            try:
                answer_notice(x, shot=self._shot(ctx, "notice", shots))
                dialog = x.find(INPUT_TITLE)
                if shots:
                    self.shots["preset"] = ctx.window_shot(x, dialog, width, "preset")
                    dialog.key("ctrl+a")
                    dialog.type(SHOWN_ENTRY)
                    self.shots["typed"] = ctx.window_shot(x, dialog, width, "typed")
                answer_input(x, board.path)
                check(host.finish(120) == 0, "pilote%d: host failed:\n%s\n%s"
                      % (width, host.output(), host.stderr.decode(errors="replace")))
                host.check_typed(board.path)
                self.lines = [line for _, line in host.lines]
                self.wire = board.received()
                self.device = board.path
                self.gtk = {f: host.gtk_calls(f) for f in ("title", "label", "entry", "accepted")}
            finally:
                host.kill()

    def _shot(self, ctx, what, wanted):
        if not wanted:
            return None
        path = ctx.shot_path(self.width, what)
        self.shots[what] = path
        return path

    def results(self):
        """The lines of the calls, the load and unload lines without the
        library's path and the load's duration."""
        out = []
        for line in self.lines:
            if line.startswith("load ") or line.startswith("unload "):
                out.append(line.split()[0])
            else:
                out.append(line)
        return out


TEXT_RESULT = re.compile(r'^(.* -> text) "(.*)" units((?: [0-9A-F]+)*)$')


def same_but_width(line8, line16):
    """Whether two result lines say the same, a text's units being 2 hex
    digits in pilote8 and 4 in pilote16 with equal values."""
    if line8 == line16:
        return not TEXT_RESULT.match(line8) or line8.endswith(" units")
    t8, t16 = TEXT_RESULT.match(line8), TEXT_RESULT.match(line16)
    if not (t8 and t16) or t8.group(1) != t16.group(1) or t8.group(2) != t16.group(2):
        return False
    units8, units16 = t8.group(3).split(), t16.group(3).split()
    return (all(len(u) == 2 for u in units8) and all(len(u) == 4 for u in units16)
            and [int(u, 16) for u in units8] == [int(u, 16) for u in units16])


def compare_lines(sessions):
    lines8, lines16 = sessions[8].results(), sessions[16].results()
    check(len(lines8) == len(lines16), "pilote8 printed %d lines, pilote16 %d" % (len(lines8), len(lines16)))
    differing = [(a, b) for a, b in zip(lines8, lines16) if not same_but_width(a, b)]
    check(not differing, "results differ:\n" + "\n".join("  8: %s\n 16: %s" % d for d in differing[:10]))


# --- cases ---------------------------------------------------------------------------------------------------

cases = {}


def case(function):
    cases[function.__name__] = function
    return function


@case
def every_export(ctx):
    """All 71 exports with the same arguments against the same board: the
    same bytes on the wire, the same numbers, the same texts in their own
    width, and the same "dans stdsad" lines on standard output."""
    # Then a letter right after an answer that ended in CR LF: it takes the
    # LF (10) as its byte.
    calls = export_calls(ctx.exports) + [["ead", "0"], ["ead", "6"]]
    sessions = {w: Session(ctx, w, calls) for w in WIDTHS}
    compare_lines(sessions)
    check(sessions[8].wire == sessions[16].wire,
          "wire bytes differ:\n  8: %r\n 16: %r" % (sessions[8].wire, sessions[16].wire))
    check(sessions[8].wire.count(b"EA0\r\r") > 0 and sessions[8].wire.count(b"SBD1\r") > 0,
          "the script did not reach the board: %r" % sessions[8].wire[:200])
    stdsad_calls = sum(1 for call in calls if call[0] == "stdsad")
    for w in WIDTHS:
        said = [line for line in sessions[w].lines if "stdsad" in line and "->" not in line]
        check(said == ["dans stdsad"] * stdsad_calls, "pilote%d wrote %r for %d stdsad calls"
              % (w, said, stdsad_calls))
    # A few results stated outright, so that two equally wrong libraries fail.
    lines = sessions[16].results()
    for expected in ['ea 0 -> int32 512', 'ead 6 -> double 2.5', 'ea 3 -> int32 12',
                     'eadouble 0.49999999999 -> double 341.796875', 'titre -> text "Arduino 115200bps" units ' +
                     " ".join("%04X" % ord(c) for c in "Arduino 115200bps"),
                     'neadouble 2.5 -> text "EA3 (V)" units 0045 0041 0033 0020 0028 0056 0029']:
        check(expected in lines, "pilote16 lacks the line %r" % expected)
    check(lines[-2:-1] == ["ead 6 -> double 0.1953125"], "the letter after CR LF: %r" % lines[-3:])
    details = [line for line in lines if line.startswith("detail ->")]
    check(details and " 00E9 " in details[0], "detail: %r" % details)


@case
def dialogs_look_the_same(ctx):
    """The same UTF-8 reaches GTK from both libraries, and the notice and the
    input dialog, before and after the same keys are typed, look the same."""
    sessions = {w: Session(ctx, w, [["titre"]], shots=True) for w in WIDTHS}
    for function in ("title", "label", "entry"):
        check(sessions[8].gtk[function] == sessions[16].gtk[function], "%s texts differ:\n  8: %r\n 16: %r"
              % (function, sessions[8].gtk[function], sessions[16].gtk[function]))
    check(sessions[8].gtk["title"] == [b"Patience !", "Choix du connecteur sériel".encode()],
          "titles %r" % sessions[8].gtk["title"])
    for w in WIDTHS:
        # The entry is read once when the device is accepted; each session
        # has a board double of its own.
        check(sessions[w].gtk["accepted"] == [sessions[w].device.encode()],
              "pilote%d accepted %r" % (w, sessions[w].gtk["accepted"]))
    for what in ("notice", "preset", "typed"):
        differing = ctx.pixels_differing(sessions[8].shots[what], sessions[16].shots[what])
        print("%s: %d pixels differ between the two libraries" % (what, differing))
        if differing > ctx.pixel_tolerance:
            # A key press lost under load changes only the typed entry; a
            # difference that stays through every attempt still fails.
            failure = Mistyped if what == "typed" else Failure
            raise failure("%s: %d pixels differ" % (what, differing))


# --- running ------------------------------------------------------------------------------------------------


class Context:
    def __init__(self, args, scratch):
        self.host = args.host
        self.libraries = {8: args.library8, 16: args.library16}
        self.spy = args.spy
        self.exports = args.exports
        self.case = args.case
        self.scratch = scratch
        self.artifacts = args.artifacts
        self.gtkrc = os.path.join(scratch, "gtkrc")
        with open(self.gtkrc, "w") as rc:
            rc.write(GTKRC)
        # The screenshots should be identical; a few pixels of leeway for
        # antialiasing that a font cache could settle differently.
        self.pixel_tolerance = 20

    def shot_path(self, width, what):
        folder = os.path.join(self.artifacts, "widths") if self.artifacts else self.scratch
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, "%s.w%d.%s.png" % (self.case, width, what))

    def window_shot(self, x, window, width, what):
        path = self.shot_path(width, what)
        window.focus()
        x.run("import", "-window", str(window.id), path)
        return path

    def pixels_differing(self, a, b):
        done = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        figure = done.stderr.decode().strip().split()[0] if done.stderr.strip() else ""
        if done.returncode > 1 or not re.fullmatch(r"[0-9.e+]+", figure):
            raise Failure("compare %s %s: %s" % (a, b, done.stderr.decode(errors="replace").strip()))
        return int(math.ceil(float(figure)))


def tools_installed(args):
    for tool in ("Xvfb", "xdotool", "import", "compare"):
        if shutil.which(tool) is None:
            print("SKIP %s: %s is not installed" % (args.case, tool))
            return SKIP
    return None


if __name__ == "__main__":
    sys.exit(harness.main(cases, before=tools_installed, options=("--library8", "--library16", "--exports"),
                          context=Context))
