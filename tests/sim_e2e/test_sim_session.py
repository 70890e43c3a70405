#!/usr/bin/python3
"""How demo/sim_session.py's SimBoard runs board_sim: for as long as the
process that started it, whichever of its threads started it (the guest's
checks start their boards from threads), and no longer, however that process
ends; at a raised priority where the process may give one.

    test_sim_session.py --sim=board_sim --firmware=pilote_board.elf CASE
"""

import argparse
import os
import subprocess
import sys
import textwrap
import threading
import time

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo")
sys.path.insert(0, DEMO)
import sim_session  # noqa: E402
from sim_session import harness  # noqa: E402

check = harness.check
END_LIMIT_S = 10  # board_sim looks at its input between slices of simulated time
paths = {}


def start(firmware=True):
    return sim_session.SimBoard(paths["sim"], paths["firmware"] if firmware else None, bootloader="none")


def running(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def nice_of(pid):
    with open("/proc/%d/stat" % pid) as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[16])


def started_from_a_thread(ctx):
    """A board started by a thread that has ended since still answers: the
    simulator's life is the process's, not the thread's."""
    boards = []
    starter = threading.Thread(target=lambda: boards.append(start()))
    starter.start()
    starter.join()
    check(boards, "the thread started no board")
    board = boards[0]
    try:
        time.sleep(1)  # what a signal at the thread's end would need to land
        check(board.process.poll() is None, "board_sim ended with status %s once the thread that started it had "
              "ended" % board.process.poll())
        board.analog(0, 2.5)
        board.settle()
    finally:
        board.stop()


# A Python process that starts a board, says the simulator's process id, and
# waits to be killed.
STARTER = textwrap.dedent("""
    import sys, time
    sys.path.insert(0, sys.argv[1])
    import sim_session
    board = sim_session.SimBoard(sys.argv[2], sys.argv[3], bootloader="none")
    print(board.process.pid, flush=True)
    time.sleep(600)
    """)


def ends_with_its_starter(ctx):
    """The process that started the board killed outright (nothing of it
    runs to stop the board): the simulator ends too."""
    starter = subprocess.Popen([sys.executable, "-c", STARTER, DEMO, paths["sim"], paths["firmware"]],
                               stdout=subprocess.PIPE, text=True)
    try:
        line = starter.stdout.readline()
        check(line.strip().isdigit(), "the starter printed %r" % line)
        sim = int(line)
        check(running(sim), "board_sim is not running")
    finally:
        starter.kill()
        starter.wait()
    deadline = time.monotonic() + END_LIMIT_S
    while running(sim) and time.monotonic() < deadline:
        time.sleep(0.05)
    check(not running(sim), "board_sim %d still runs %d s after the process that started it was killed"
          % (sim, END_LIMIT_S))


def raised_priority(ctx):
    """The simulator runs SIM_NICE below this process where this process
    may give that (root), at this process's own elsewhere."""
    own = os.getpriority(os.PRIO_PROCESS, 0)
    with subprocess.Popen(["sleep", "60"]) as probe:
        try:
            os.setpriority(os.PRIO_PROCESS, probe.pid, own + sim_session.SIM_NICE)
            want = own + sim_session.SIM_NICE
        except PermissionError:
            want = own
        probe.kill()
    board = start(firmware=False)
    try:
        got = nice_of(board.process.pid)
        check(got == want, "board_sim runs at nice %d, not %d (this process: %d)" % (got, want, own))
    finally:
        board.stop()


cases = {case.__name__: case for case in (started_from_a_thread, ends_with_its_starter, raised_priority)}


def board_paths(args):
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--firmware", required=True)
    known, _ = parser.parse_known_args()
    paths.update(sim=known.sim, firmware=known.firmware)


if __name__ == "__main__":
    sys.exit(harness.main(cases, before=board_paths))
