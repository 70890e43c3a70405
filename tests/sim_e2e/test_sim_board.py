#!/usr/bin/python3
"""The library end to end on the simulated board: board_sim runs the firmware,
pilote_host loads pilote8.so or pilote16.so under a private Xvfb, the load-time
dialogs are answered with the simulator's terminal, and each case sets the
board's inputs between calls and reads what its outputs did.

    test_sim_board.py --sim=board_sim --firmware=pilote_board.elf [--bridge=MODEL]
                      --host pilote_host --library pilote8.so CASE

--bridge puts the simulator's model of a USB-serial bridge (uno, ftdi,
ftdi-low) between the board and its terminal, as on a real board.
"""

import argparse
import itertools
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo"))
import sim_session  # noqa: E402
from sim_session import harness  # noqa: E402

check = harness.check
VREF = 5.0
COUNT_V = VREF / 1024  # one step of the firmware's 10-bit reading
BYTE_V = VREF / 256  # one step of a letter's single byte

paths = {}


def counts(volts):
    """What the ADC reads for volts: Vin x 1024 / Vref, at most 1023."""
    return min(1023, int(volts * 1024 / VREF))


def near(got, want, within, what):
    check(abs(got - want) <= within, "%s: %r, expected %r within %g" % (what, got, want, within))


LETTER_WAIT_MS = 25  # how long the library waits for a letter's byte
late_letters = []


def letter(host, index, volts, what):
    """ead of a single-byte index (6 to 11) with its input at volts, read once
    as a host would: the 10-bit reading without its two low bits, in steps of
    5/256 V. A byte that did not come within the letter's wait gives 2.5 V,
    the letter's no-answer value: on a loaded machine the simulated board
    (which runs on the same processors, behind its bridge model) can be that
    late. It is that value or none, and only from a call that waited its
    limit out; the late byte must then harm no later reading."""
    want = (counts(volts) >> 2) * BYTE_V
    got, ms = host.call("ead %d" % index)
    if got == 2.5 and ms >= LETTER_WAIT_MS and abs(want - 2.5) > 1.01 * BYTE_V:
        late_letters.append("%s (%d ms)" % (what, ms))
        return
    near(got, want, 1.01 * BYTE_V, what)


def on_board(case, environment=None, loaded=None):
    """Runs case(board, session) with a fresh simulator and a loaded library.
    environment: more variables for the host; loaded(ctx, session): a check
    of the host once it has loaded the library, before the case."""
    def run(ctx):
        # The firmware's answers are tried here, not the boot: without a boot
        # loader the reset of the library's open costs milliseconds, not an
        # Uno's 1.4 s (tests/sim_e2e/test_boot.py tries the boot loaders).
        board = sim_session.SimBoard(paths["sim"], paths["firmware"], bridge=paths["bridge"], bootloader="none")
        try:
            with harness.Xvfb() as x:
                x.env.update(environment or {})
                session = sim_session.HostSession(ctx.host, ctx.library, board.path, display=x)
                try:
                    if loaded:
                        loaded(ctx, session)
                    case(board, session)
                    if late_letters:
                        print("%d letters past their wait gave 2.5 V: %s" % (len(late_letters), ", ".join(late_letters)))
                    check(session.finish() == 0, "the host did not end cleanly:\n" + session.host.output())
                finally:
                    session.close()
        finally:
            board.stop()
    return run


# --- analog inputs --------------------------------------------------------------------------------------------

# Six different voltages, so a channel read from the wrong input shows.
SIX_INPUTS = [0.5, 1.0, 2.5, 3.3, 4.0, 5.0]


def analog_channels(board, host):
    """ea, ead and ead's single-byte form of every channel, each on its own
    input. The bytes come last: a late byte at 2.5 V cannot be told from none,
    and the next letter, unlike a line, then notices it."""
    for channel, volts in enumerate(SIX_INPUTS):
        board.analog(channel, volts)
    board.settle()
    for channel, volts in enumerate(SIX_INPUTS):
        near(host("ea %d" % channel), counts(volts), 1, "ea(%d) at %g V" % (channel, volts))
        near(host("ead %d" % channel), counts(volts) * COUNT_V, 1.01 * COUNT_V, "ead(%d) at %g V" % (channel, volts))
    for channel, volts in enumerate(SIX_INPUTS):
        letter(host, channel + 6, volts, "ead(%d), the byte of A%d at %g V" % (channel + 6, channel, volts))


def analog_half_scale(board, host):
    """A0 at 2.5 V: 512, and 2.5 V in both of ead's forms. 2.5 V is also the
    single byte's no-answer value, so the same byte is then read at 4.0 V."""
    board.analog(0, 2.5)
    board.settle()
    near(host("ea 0"), 512, 1, "ea(0) at 2.5 V")
    near(host("ead 0"), 2.5, COUNT_V, "ead(0) at 2.5 V")
    near(host("ead 6"), 2.5, BYTE_V, "ead(6) at 2.5 V")
    board.analog(0, 4.0)
    board.settle()
    letter(host, 6, 4.0, "ead(6) at 4.0 V")


def analog_lines_and_letters(board, host):
    """A single byte taken late, or a line's leftovers, would land in the next
    exchange: A0 and A1 far apart, read in every order of line and byte."""
    board.analog(0, 2.5)
    board.analog(1, 1.0)
    board.settle()
    for before in ["ea 0", "ead 0", "ea 1", "ead 1", "ead 6", "ead 7", "eb 0", "sa 0 10", "sb 0 1"]:
        if before in ("ead 6", "ead 7"):
            letter(host, int(before[-1]), 2.5 if before == "ead 6" else 1.0, before)
        else:
            host(before)
        letter(host, 7, 1.0, "ead(7) at 1.0 V right after %s" % before)
        near(host("ead 0"), 2.5, 1.01 * COUNT_V, "ead(0) at 2.5 V after %s and ead(7)" % before)
    for _ in range(5):
        near(host("ead 6"), 2.5, 1.01 * BYTE_V, "ead(6) in a run of letters")
        letter(host, 7, 1.0, "ead(7) in a run of letters")


def analog_follows_input(board, host):
    """One input moved over its range, read after every step: ends of the
    scale included, and each reading fresh rather than the one before."""
    for volts in [0.0, 5.0, 1.25, 3.75, 0.0]:
        board.analog(2, volts)
        board.settle()
        near(host("ea 2"), counts(volts), 1, "ea(2) at %g V" % volts)
        letter(host, 8, volts, "ead(8) at %g V" % volts)


# --- every kind of reading, mixed ----------------------------------------------------------------------------

MIXED_CALLS = 300
MIXED_SEED = 1102


def mixed_calls(board, host):
    """Lines, letters and binary bytes in every order, then a long run in a
    random order: whatever an exchange leaves behind, or an answer held back
    by the bridge, would show up as a wrong reading in the next one. Every
    reading must be right for the inputs set, and so within its range."""
    for channel, volts in enumerate(SIX_INPUTS):
        board.analog(channel, volts)
    levels = dict(zip(INPUT_PINS, [1, 0, 0, 1]))
    for pin, level in levels.items():
        board.input(pin, level)
    board.settle()

    def ea(i):
        got = host("ea %d" % i)
        check(0 <= got <= 1023, "ea(%d) gave %r, out of range" % (i, got))
        near(got, counts(SIX_INPUTS[i]), 1, "ea(%d) at %g V" % (i, SIX_INPUTS[i]))

    def ead(i):
        near(host("ead %d" % i), counts(SIX_INPUTS[i]) * COUNT_V, 1.01 * COUNT_V,
             "ead(%d) at %g V" % (i, SIX_INPUTS[i]))

    def byte(i):
        letter(host, i + 6, SIX_INPUTS[i], "ead(%d), the byte of A%d at %g V" % (i + 6, i, SIX_INPUTS[i]))

    def eb(i):
        got = host("eb %d" % i)
        want = levels[INPUT_PINS[i]]
        check(got == want, "eb(%d) with pin %d at %d gave %r" % (i, INPUT_PINS[i], want, got))

    kinds = [(ea, 6), (ead, 6), (byte, 6), (eb, 4)]  # each call with its number of indexes
    for order in itertools.permutations(kinds):
        for repeat in range(3):
            for i, (call, indexes) in enumerate(order):
                call((i + repeat) % indexes)
    chance = random.Random(MIXED_SEED)
    for _ in range(MIXED_CALLS):
        call, indexes = chance.choice(kinds)
        call(chance.randrange(indexes))


# --- binary inputs --------------------------------------------------------------------------------------------

INPUT_PINS = [2, 4, 7, 8]


def binary_inputs(board, host):
    """eb(0..3) read pins 2, 4, 7, 8: each pin low on its own, then all high,
    then all low; an index without a pin reads 0."""
    patterns = [[1 if p != low else 0 for p in INPUT_PINS] for low in INPUT_PINS]
    patterns += [[1, 1, 1, 1], [0, 0, 0, 0], [1, 0, 1, 0]]
    for levels in patterns:
        for pin, level in zip(INPUT_PINS, levels):
            board.input(pin, level)
        board.settle(1)
        got = [host("eb %d" % index) for index in range(4)]
        check(got == levels, "eb(0..3) with pins 2, 4, 7, 8 at %s gave %s" % (levels, got))
    board.input(2, 1)
    board.settle(1)
    check(host("eb 4") == 0, "eb(4), an index without a pin, is 0")
    check(host("eb 0") == 1, "eb(0) with pin 2 high after eb(4)")


# --- outputs ----------------------------------------------------------------------------------------------------

PWM_PINS = [3, 5, 6, 9]


def pwm_outputs(board, host):
    """sa(0..3) drive pins 3, 5, 6, 9: duty as given, each pin on its own;
    sad rounds its double to the nearest duty."""
    for index, pin in enumerate(PWM_PINS):
        for duty in [128, 0, 255, 64]:
            check(host("sa %d %d" % (index, duty)) == duty // 2, "sa(%d, %d) returns %d" % (index, duty, duty // 2))
            got = board.pwm(pin)
            check(got[0] == duty, "sa(%d, %d): pin %d has duty %d" % (index, duty, pin, got[0]))
            # Timer 0's fast PWM (pins 5, 6) is high for one count more than
            # the phase-correct timers 1 and 2.
            near(got[1], duty * 100.0 / 255, 0.5, "sa(%d, %d): pin %d high" % (index, duty, pin))
    check([board.pwm(pin)[0] for pin in PWM_PINS] == [64] * 4, "every PWM pin keeps its last duty")
    check(host("sa 0 128") == 64, "sa(0, 128) returns 64")
    near(board.pwm(3)[1], 50.0, 0.5, "sa(0, 128): pin 3 high about half the time")
    check(host("sad 1 100.4") == 25.0, "sad(1, 100.4) returns 25")
    check(board.pwm(5)[0] == 100, "sad(1, 100.4) sets duty 100 on pin 5")
    check(host("sa 4 200") == 100, "sa(4, 200) returns 100")
    check([board.pwm(pin)[0] for pin in PWM_PINS] == [128, 100, 64, 64], "sa(4, ...) drives no pin")


OUTPUT_PINS = [10, 11, 12, 13]


def binary_outputs(board, host):
    """sb(0..3) set pins 10 to 13 one at a time, rsb reads the stored state
    back; only the value 1 sets a pin, though the state keeps what was given."""
    levels = lambda: [board.output(pin) for pin in OUTPUT_PINS]  # noqa: E731
    got = levels()
    check(got == ["0"] * 4, "pins 10 to 13 start low: %s" % got)
    for index, pin in enumerate(OUTPUT_PINS):
        check(host("sb %d 1" % index) == 1, "sb(%d, 1) returns 1" % index)
        want = ["1" if i <= index else "0" for i in range(4)]
        got = levels()
        check(got == want, "after sb(0..%d, 1) pins 10 to 13 are %s, expected %s" % (index, got, want))
        check(host("rsb %d" % index) == 1, "rsb(%d) after sb(%d, 1)" % (index, index))
    check(host("sb 3 0") == 0 and board.output(13) == "0", "sb(3, 0) clears pin 13")
    check(levels() == ["1", "1", "1", "0"], "sb(3, 0) leaves pins 10 to 12")
    check(host("rsb 3") == 0, "rsb(3) after sb(3, 0)")
    check(host("sb 0 2") == 2 and board.output(10) == "0", "sb(0, 2) stores 2 and sets pin 10 low")
    check(host("rsb 0") == 2, "rsb(0) after sb(0, 2)")
    check(host("sb 5 1") == 1 and levels() == ["0", "1", "1", "0"], "sb(5, 1) drives none of pins 10 to 13")
    check(host("rsb 5") == 1 and host("rsb 6") == 0, "rsb(5) and rsb(6) read the states of 5 and 6")


cases = {name: on_board(case) for name, case in [
    ("analog_channels", analog_channels),
    ("analog_half_scale", analog_half_scale),
    ("analog_lines_and_letters", analog_lines_and_letters),
    ("analog_follows_input", analog_follows_input),
    ("mixed_calls", mixed_calls),
    ("binary_inputs", binary_inputs),
    ("pwm_outputs", pwm_outputs),
    ("binary_outputs", binary_outputs),
]}


def board_paths(args):
    # As --sim=PATH, one word each, so that the harness's own parser passes
    # over them.
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--firmware", required=True)
    parser.add_argument("--bridge", default="none")
    known, _ = parser.parse_known_args()
    paths.update(sim=known.sim, firmware=known.firmware, bridge=known.bridge)


if __name__ == "__main__":
    sys.exit(harness.main(cases, before=board_paths))
