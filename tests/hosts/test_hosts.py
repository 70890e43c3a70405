#!/usr/bin/python3
"""The 64-bit libraries in programs nobody here wrote, on the simulated board:
fpc_host (Free Pascal, dynlibs, FPC's floating-point traps on) or
ctypes_host.py (CPython's ctypes) loads pilote8.so or pilote16.so under a
private Xvfb, the dialogs are answered with the simulator's terminal, and
every form of each reading, output and text is called: plain, std, c and
double, as exports/exports.def lists them.

    test_hosts.py --sim=board_sim --firmware=pilote_board.elf [--missing=PROGRAM]
                  --host HOST --library pilote8.so CASE

--missing: the host's compiler is not installed; the case says so and skips.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "demo"))
sys.path.insert(0, os.path.join(here, "..", "sim_e2e"))
import export_rows  # noqa: E402
import sim_session  # noqa: E402
from sim_session import harness  # noqa: E402
import test_sim_board  # noqa: E402
from test_sim_board import (BYTE_V, COUNT_V, INPUT_PINS, LETTER_WAIT_MS, OUTPUT_PINS, PWM_PINS,  # noqa: E402
                            SIX_INPUTS, counts, near, paths)

check = harness.check
ROWS = export_rows.rows()


def forms(operation):
    """Every export whose body ends in operation, e.g. ea, stdea, cea: rows."""
    return [row for row in ROWS if row.operation == operation]


def call_line(row, *values):
    """The host's line for row with these values: a double parameter gets its
    value moved by 0.4, which round_nearest takes back, so that a double form
    shows it rounds rather than truncates or takes the value as it is."""
    words = [row.symbol]
    for kind, value in zip(row.parameters, values):
        if kind == "double" and isinstance(value, int):
            words.append(repr(value + (0.4 if value % 2 else -0.4)))
        else:
            words.append(str(value))
    return " ".join(words)


def letter_ok(got, ms, want, what):
    """A single-byte reading: right within a step, or the no-answer 2.5 V of a
    byte that came after the library's wait on a loaded machine."""
    if got == 2.5 and ms >= LETTER_WAIT_MS:
        print("%s: the byte came late (%d ms)" % (what, ms))
        return
    near(got, want, 1.01 * BYTE_V, what)


FPC_TRAPS = 0x80 | 0x200 | 0x400  # MXCSR's masks for invalid operation, division by zero, overflow

# Debian's python3 is not position-independent: its heap, and so the
# library's returned texts, lie below 4 GB, where an address cut to 32 bits
# (ctypes' default restype, int) still happens to work. Every allocation
# mapped on its own puts them above, as in a position-independent program.
HIGH_HEAP = {"GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=0"}


def fp_controls(ctx, session):
    """The Pascal host runs with FPC's floating-point traps on, as a Pascal
    program does: the library must not trap."""
    if os.path.basename(ctx.host) != "fpc_host":
        return
    traps = [text for _, text in session.host.lines if text.startswith("traps ")]
    check(traps, "the Pascal host did not say its FP controls")
    mxcsr = int(re.search(r"MXCSR ([0-9A-F]+)", traps[0]).group(1), 16)
    check(mxcsr & FPC_TRAPS == 0, "the Pascal host runs without FPC's traps: " + traps[0])


def on_board(case):
    """Runs case(board, session) with a fresh simulator and the library loaded
    by the host under test."""
    return test_sim_board.on_board(case, environment=HIGH_HEAP, loaded=fp_controls)


# --- readings -------------------------------------------------------------------------------------------------

LEVELS = [1, 0, 0, 1]  # pins 2, 4, 7, 8


def read_all(board, host, inputs, levels):
    """Every form of ea, ead (lines and single bytes) and eb, on every index
    that has an input."""
    for row in forms("ea"):
        for index, volts in enumerate(inputs):
            near(host(call_line(row, index)), counts(volts), 1, "%s(%d) at %g V" % (row.symbol, index, volts))
    for row in forms("ead"):
        for index, volts in enumerate(inputs):
            near(host(call_line(row, index)), counts(volts) * COUNT_V, 1.01 * COUNT_V,
                 "%s(%d) at %g V" % (row.symbol, index, volts))
        for index, volts in enumerate(inputs, start=6):
            got, ms = host.call(call_line(row, index))
            letter_ok(got, ms, (counts(volts) >> 2) * BYTE_V, "%s(%d), A%d's byte at %g V"
                      % (row.symbol, index, index - 6, volts))
    for row in forms("eb"):
        got = [host(call_line(row, index)) for index in range(4)]
        check(got == levels, "%s(0..3) with pins 2, 4, 7, 8 at %s gave %s" % (row.symbol, levels, got))


def readings(board, host):
    """Each input on a voltage or level of its own, read with every form; then
    the inputs changed and read again, so a reading is fresh, not the last."""
    for channel, volts in enumerate(SIX_INPUTS):
        board.analog(channel, volts)
    for pin, level in zip(INPUT_PINS, LEVELS):
        board.input(pin, level)
    board.settle()
    read_all(board, host, SIX_INPUTS, LEVELS)
    moved = list(reversed(SIX_INPUTS))
    for channel, volts in enumerate(moved):
        board.analog(channel, volts)
    flipped = [1 - level for level in LEVELS]
    for pin, level in zip(INPUT_PINS, flipped):
        board.input(pin, level)
    board.settle()
    read_all(board, host, moved, flipped)


# --- outputs --------------------------------------------------------------------------------------------------


def outputs(board, host):
    """Every form of sa and sad drives the PWM pins, every form of sb the
    binary ones, and the read-backs give what they must: rsb the stored
    state, rsa and rsad 0. stdsad writes its line before it returns."""
    duty = 10
    for row in forms("sa"):
        for index, pin in enumerate(PWM_PINS):
            duty += 7
            check(host(call_line(row, index, duty)) == duty // 2, "%s(%d, %d) returns %d"
                  % (row.symbol, index, duty, duty // 2))
            check(board.pwm(pin)[0] == duty, "%s(%d, %d) sets pin %d's duty" % (row.symbol, index, duty, pin))
    for row in forms("sad"):
        for index, pin in enumerate(PWM_PINS):
            duty += 7
            got, _ = host.call(call_line(row, index, duty))
            check(got == (duty // 2) / 2.0, "%s(%d, %d) returns %g, not %r" % (row.symbol, index, duty,
                                                                               (duty // 2) / 2.0, got))
            check(board.pwm(pin)[0] == duty, "%s(%d, %d) sets pin %d's duty" % (row.symbol, index, duty, pin))
            if row.symbol == "stdsad":
                lines = [text for _, text in host.host.lines]
                answer = next(i for i in range(len(lines) - 1, -1, -1) if lines[i].startswith("stdsad "))
                check(lines[answer - 1] == "dans stdsad", "stdsad's line is missing before its answer: %r"
                      % lines[answer - 1])
    levels = lambda: [board.output(pin) for pin in OUTPUT_PINS]  # noqa: E731
    for row in forms("sb"):
        for index, pin in enumerate(OUTPUT_PINS):
            check(host(call_line(row, index, 1)) == 1, "%s(%d, 1) returns 1" % (row.symbol, index))
            check(board.output(pin) == "1", "%s(%d, 1) sets pin %d" % (row.symbol, index, pin))
        for index in range(4):
            check(host(call_line(row, index, 2 + index)) == 2 + index, "%s(%d, %d) returns the state"
                  % (row.symbol, index, 2 + index))
        check(levels() == ["0"] * 4, "%s(0..3, a value other than 1) clears pins 10 to 13" % row.symbol)
        for back in forms("rsb"):
            got = [host(call_line(back, index)) for index in range(4)]
            check(got == [2, 3, 4, 5], "%s(0..3) after %s gave %s" % (back.symbol, row.symbol, got))
    for row in forms("rsa") + forms("rsad"):
        check(host(call_line(row, 0)) == 0, "%s(0) is 0" % row.symbol)


# --- texts ----------------------------------------------------------------------------------------------------

EXPECTED = os.path.join(here, "..", "exports", "expected_texts.h")


def literal(text):
    """The C string literals of text, joined: ISO-8859-1 escapes, so \\xE9 is é."""
    joined = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', text))
    return re.sub(r"\\x([0-9A-Fa-f]{2})|\\(.)", lambda m: chr(int(m.group(1), 16)) if m.group(1) else m.group(2),
                  joined)


def expected_texts():
    """{(operation, index): name} and {constant: text} from expected_texts.h."""
    with open(EXPECTED) as header:
        source = header.read()
    names = {(op, int(index)): literal('"%s"' % name)
             for op, index, name in re.findall(r'\{"(\w+)", (-?\d+), "((?:[^"\\]|\\.)*)"\}', source)}
    identity = {name: literal(value) for name, value in re.findall(r"const char\* ([A-Z_]+) = (.*);", source)}
    return names, identity


# ctitre and cdetail give stdtitre's and stddetail's texts.
IDENTITY = {"titre": "TITRE", "stdtitre": "STD_TITRE", "ctitre": "STD_TITRE",
            "detail": "DETAIL", "stddetail": "STD_DETAIL", "cdetail": "STD_DETAIL"}
UNNAMED = [-1, 12, 48]


def units_of(text, width):
    if width == 16:
        data = text.encode("utf-16-le")
        return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]
    return list(text.encode("iso8859-15"))


def texts(board, host):
    """Every form of every name and identity text, read by the host as the
    README says, against the texts the library must give: each character
    right, é and û included, and each unit as wide as the library's."""
    width = 16 if host.host.process.args[-1].endswith("16.so") else 8
    names, identity = expected_texts()
    checks = []
    for operation in sorted({op for op, _ in names}):
        for row in forms(operation):
            for index in sorted({i for op, i in names if op == operation} | set(UNNAMED)):
                checks.append((call_line(row, index), names.get((operation, index), "")))
    for symbol, constant in IDENTITY.items():
        checks.append((symbol, identity[constant]))
    for line, want in checks:
        readable, units = host(line)
        check(readable == want, "%s gave %r, expected %r" % (line, readable, want))
        check(units == units_of(want, width), "%s gave units %s, expected %s"
              % (line, units, units_of(want, width)))


# --- the docs' examples ---------------------------------------------------------------------------------------

DOCS = os.path.join(here, "..", "..")
PAGES = {"readme": "README.md", "programming": "docs/programming.md"}
INSTALLED = "/usr/lib/x86_64-linux-gnu/pilote/"


def page_example(page, language, library, loads=""):
    """The page's one block in language that loads a library from INSTALLED
    (the one named loads, where a page has one of each width), loading it
    from the folder of the library under test (its pilote8.so and
    pilote16.so are side by side)."""
    with open(os.path.join(DOCS, PAGES[page])) as text:
        found = [block for block in re.findall(r"^```%s\n(.*?)^```$" % language, text.read(), re.M | re.S)
                 if INSTALLED + loads in block]
    check(len(found) == 1, "%s has %d %s blocks loading %s, not one" % (PAGES[page], len(found), language,
                                                                        INSTALLED + loads))
    return found[0].replace(INSTALLED, os.path.dirname(os.path.abspath(library)) + "/")


def python_example(page, loads):
    def made(ctx, folder):
        source = os.path.join(folder, "mesure.py")
        with open(source, "w") as out:
            out.write(page_example(page, "python", ctx.library, loads))
        return [ctx.host, source]
    return made


def built_example(page, language, suffix, output):
    """A compiled example: ctx.host (fpc, cc) builds it in folder."""
    def made(ctx, folder):
        source = os.path.join(folder, "mesure" + suffix)
        with open(source, "w") as out:
            out.write(page_example(page, language, ctx.library))
        program = os.path.join(folder, "mesure")
        built = subprocess.run([ctx.host, output + program, source], cwd=folder, capture_output=True, text=True)
        check(built.returncode == 0, "%s did not build the %s example of %s:\n%s%s"
              % (ctx.host, language, PAGES[page], built.stdout, built.stderr))
        return [program]
    return made


def docs_example(example):
    """The docs' example as a teacher copies it (with --host its python3, fpc
    or cc), run with A0 at 2.5 V: it prints EA0's name and 2.5 V, and sets pin
    3 to half duty."""
    def run(ctx):
        board = sim_session.SimBoard(paths["sim"], paths["firmware"], bootloader="none")
        try:
            board.analog(0, 2.5)
            board.settle()
            with tempfile.TemporaryDirectory() as folder, harness.Xvfb() as x:
                program = subprocess.Popen(example(ctx, folder), env=dict(x.env, **HIGH_HEAP), stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, text=True)
                try:
                    harness.answer(x, board.path)
                    out, err = program.communicate(timeout=harness.TIMEOUT)
                finally:
                    program.kill()
            check(program.returncode == 0, "the example ended with status %d:\n%s%s" % (program.returncode, out, err))
            check(re.search(r"^EA0 \(V\) 2\.50*$", out, re.M), "the example printed %r" % out)
            check(board.pwm(3)[0] == 128, "the example's sa(0, 128) left pin 3 at %s" % (board.pwm(3),))
        finally:
            board.stop()
    return run


cases = {name: on_board(case) for name, case in [
    ("readings", readings),
    ("outputs", outputs),
    ("texts", texts),
]}
cases.update(
    readme_pascal=docs_example(built_example("readme", "pascal", ".pas", "-o")),
    programming_python8=docs_example(python_example("programming", "pilote8.so")),
    programming_python16=docs_example(python_example("programming", "pilote16.so")),
    programming_c=docs_example(built_example("programming", "c", ".c", "-o")),
)


def before(args):
    parser = argparse.ArgumentParser()
    parser.add_argument("--missing")
    known, _ = parser.parse_known_args()
    if known.missing:
        print("SKIP: %s is not installed here, so its host is not built" % known.missing)
        return harness.SKIP
    return test_sim_board.board_paths(args)


if __name__ == "__main__":
    sys.exit(harness.main(cases, before=before))
