#!/usr/bin/python3
"""Runs a host that puts a board double on a pseudo-terminal, prints
"device PATH" and then loads a library: under a private Xvfb, the notice is
accepted and PATH typed into the device dialog with real key presses, so that
the library opens the double as port 0. Prints the host's output and exits
with its status. A host that finds the board unreached (status 4: a key press
was lost) is run again, up to three times. With --loads N the host loads the
library N times, printing "load K" before each load after the first, and the
dialogs of each load are answered.

    run_with_board.py [--timeout S] [--loads N] -- COMMAND...

The command may be the host itself or valgrind running it.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

BOARD_NOT_REACHED = 4
ATTEMPTS = 3


def answer_dialogs(x, device, timeout):
    """OK on the notice, then the device typed over the preset and accepted
    with Return; each window is waited for as long as the host may need (a
    host under valgrind starts slowly)."""
    notice = x.find(harness.NOTICE_TITLE, timeout=timeout)
    notice.key("Return")
    notice.wait_gone(timeout)
    dialog = x.find(harness.INPUT_TITLE, timeout=timeout)
    dialog.key("ctrl+a")
    dialog.key("BackSpace")
    dialog.type(device)
    dialog.key("Return")
    dialog.wait_gone(timeout)


def next_load(host, load, timeout):
    """Waits for the host's "load K"; false when it ended before (its status
    says why)."""
    try:
        host.wait_line(r"^load %d$" % load, timeout)
        return True
    except harness.Failure:
        if host.process.poll() is None:
            raise
        return False


def run_once(command, timeout, loads):
    """(status, output, errors) of one run of the command."""
    with harness.Xvfb() as x:
        host = harness.Host(command[0], command[1], command[2:], env=x.env)
        try:
            found, _ = host.wait_line(r"^device (\S+)$", timeout)
            for load in range(1, loads + 1):
                if load > 1 and not next_load(host, load, timeout):
                    break
                answer_dialogs(x, found.group(1), timeout)
            status = host.finish(timeout)
        finally:
            host.kill()
    return status, host.output(), host.stderr.decode(errors="replace")


def run(command, timeout, loads=1):
    for attempt in range(1, ATTEMPTS + 1):
        status, output, errors = run_once(command, timeout, loads)
        if status != BOARD_NOT_REACHED or attempt == ATTEMPTS:
            return status, output, errors
        print("attempt %d: the board was not reached, again" % attempt, file=sys.stderr)
    return status, output, errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--loads", type=int, default=1)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    try:
        status, output, errors = run(args.command, args.timeout, args.loads)
    except harness.Failure as failure:
        print("run_with_board: %s" % failure, file=sys.stderr)
        return 1
    sys.stdout.write(output + "\n")
    sys.stderr.write(errors)
    return status


if __name__ == "__main__":
    sys.exit(main())
