"""The demo's end: recordings timed by the board, from the Python package
and from pilote-record, on the simulated board. A tuning fork plays on A0
(the simulator's sine) and is recorded from a trigger, a picket fence cuts a
light gate on input 8 (the simulator's pulses); what a teacher reads from
them is printed, and the CSV files and the plot are saved.

    recording.py --sim board_sim --firmware pilote_board.hex --native BUILD-amd64 [--out DIR]

runs it on a board of its own; demo.py calls run() with its own board. The
package and libpilote come from --native, the tree built for this Python's
architecture (amd64 here), as the measurement libraries of build/ are i386.
"""

import argparse
import os
import subprocess
import sys

import numpy

import sim_session

FORK_HZ = 440.0
FORK = "wave 0 sine %g 2.5 1.5" % FORK_HZ  # 1.0 V to 4.0 V
FORK_RATE = 8000
FENCE = (8, 10, 4, 8)  # pin 8, a bar every 10 ms, 4 ms dark: 8 bars
FENCE_BAR_M = 0.02  # bar to bar on the fence, as printed
RUN_LIMIT_S = 60


def native_paths(native):
    found = {"package": os.path.join(native, "python"),
             "library": os.path.join(native, "libpilote", "libpilote.so.1")}
    missing = [p for p in found.values() if not os.path.exists(p)]
    return found, missing


def frequency_of(times, volts):
    """From the rising crossings of the signal's mean, each placed between
    its two samples: (crossings - 1) periods between the first and the last."""
    level = (volts.max() + volts.min()) / 2
    below = volts[:-1] < level
    up = numpy.nonzero(below & (volts[1:] >= level))[0]
    if len(up) < 2:
        return float("nan")
    at = times[up] + (level - volts[up]) / (volts[up + 1] - volts[up]) * (times[up + 1] - times[up])
    return (len(at) - 1) / (at[-1] - at[0])


def tuning_fork(say, board, where, out):
    csv_path, png = os.path.join(out, "fork.csv"), os.path.join(out, "fork.png")
    board.command(FORK)
    command = ["pilote-record", "--port", board.path, "--channels", "A0", "--rate", str(FORK_RATE),
               "--seconds", "0.025", "--trigger", "A0:rising:2.5", "--pretrigger", "20%",
               "--output", csv_path, "--plot", png]
    say(f"fork      {FORK}: a {FORK_HZ:g} Hz tuning fork on A0, recorded with")
    say("          " + " ".join(command))
    run = subprocess.run([os.path.join(where["package"], "pilote-record")] + command[1:], capture_output=True,
                         text=True, timeout=RUN_LIMIT_S,
                         env=dict(os.environ, PILOTE_LIBRARY=where["library"], LC_ALL="C.UTF-8"))
    board.command("analog 0 0")
    for line in run.stderr.splitlines():
        say("          " + line)
    if run.returncode != 0:
        raise sim_session.Failure(f"pilote-record ended with status {run.returncode}")
    data = numpy.loadtxt(csv_path, delimiter=",", skiprows=1)
    times, volts = data[:, 0], data[:, 1]
    found = frequency_of(times, volts)
    say(f"          {len(times)} scans from {times[0] * 1000:.3f} ms to {times[-1] * 1000:.3f} ms (0 at the trigger)")
    say(f"          frequency found {found:.2f} Hz (played {FORK_HZ:g} Hz), {volts.min():.3f} V to "
        f"{volts.max():.3f} V")
    say(f"          saved {csv_path} and {png}")
    return found


def light_gate(say, board, pilote, out):
    """The fence's bars start falling through the gate once the board is
    timing its edges: the first look at the run's progress plays them."""
    pin, period_ms, width_ms, bars = FENCE
    played = []

    def fence_falls(_got, _left):
        if not played:
            board.command("pulses %d %d %d %d" % FENCE)
            played.append(True)

    board.input(pin, 1)  # the beam unbroken, before the fence comes
    board.settle()
    say(f"gate      pulses {pin} {period_ms} {width_ms} {bars}: a picket fence of {bars} bars through the light gate "
        f"on input {pin}, timed with")
    say(f"          board.edges({pin}, count={2 * bars}, timeout=10)")
    with pilote.Board(board.path) as gate:
        edges = gate.edges(pin, count=2 * bars, timeout=10, on_progress=fence_falls)
    csv_path = os.path.join(out, "gates.csv")
    edges.to_csv(csv_path)
    cuts = edges.of_pin(pin, rising=False)
    say(f"          {len(edges)} edges; each bar cuts the beam at (ms): " +
        ", ".join(f"{(t - cuts[0]) * 1000:.3f}" for t in cuts))
    gaps = numpy.diff(cuts)
    if len(gaps):
        say(f"          bar to bar {gaps.mean() * 1000:.3f} ms on average: {FENCE_BAR_M / gaps.mean():.3f} m/s "
            f"for bars {FENCE_BAR_M * 100:g} cm apart")
    say(f"          saved {csv_path}")
    return cuts


def run(say, board, native, out):
    """Both runs on the flashed board; False when the native tree is not
    built, saying how to build it."""
    where, missing = native_paths(native)
    if missing:
        say(f"record    left out: not built: {', '.join(missing)}")
        say("          (bash scripts/build.sh --arch amd64 builds them; scripts/demo.sh does)")
        return False
    os.makedirs(out, exist_ok=True)
    sys.path.insert(0, where["package"])
    os.environ["PILOTE_LIBRARY"] = where["library"]
    import pilote
    say(f"record    the Python package and pilote-record on {where['library']}")
    tuning_fork(say, board, where, out)
    light_gate(say, board, pilote, out)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sim", required=True)
    parser.add_argument("--firmware", required=True)
    parser.add_argument("--native", required=True, help="the build tree of this Python's architecture")
    parser.add_argument("--out", default="demo", help="where the CSV files and the plot go")
    args = parser.parse_args()
    board = sim_session.SimBoard(args.sim, args.firmware, bootloader="none")
    try:
        board.ready()
        return 0 if run(print, board, os.path.abspath(args.native), os.path.abspath(args.out)) else 1
    except sim_session.Failure as failure:
        print("recording:", failure)
        return 1
    finally:
        board.stop()


if __name__ == "__main__":
    sys.exit(main())
