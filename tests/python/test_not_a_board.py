"""pilote-record given something that is not a board able to record: each
case ends with the exit status of the manual page's table and a message that
says what to do, in a few seconds, not at its --timeout. The terminals are
pseudo-terminals; the one with an older firmware answers readings and stays
silent on recording commands, as a board flashed before recordings came.
    test_not_a_board.py PILOTE_RECORD LIBPILOTE"""

import os
import subprocess
import sys
import tempfile
import threading
import time

COMMAND, LIBRARY = sys.argv[1], sys.argv[2]
RECORD = ["--channels", "A0", "--rate", "100", "--samples", "10", "--timeout", "30"]
# Opening waits for the board's boot loader; the rest is quick.
TIME_LIMIT_S = 15


def older_firmware(master):
    """Answers "EA" ch CR with a reading, as every firmware does, and nothing
    else: a recording command gets no answer."""
    pending = b""
    while True:
        try:
            pending += os.read(master, 256)
        except OSError:
            return
        while b"\r" in pending:
            line, _, pending = pending.partition(b"\r")
            if line.startswith(b"EA") and len(line) == 3:
                os.write(master, b"512\r")


def terminal(peer):
    """A pseudo-terminal, with the peer (if any) on its other side. Its end is
    kept open meanwhile: with none open, the other side reads nothing but EIO."""
    master, slave = os.openpty()
    if peer:
        threading.Thread(target=peer, args=(master,), daemon=True).start()
    return master, slave, os.ttyname(slave)


def run(device):
    env = dict(os.environ, PILOTE_LIBRARY=LIBRARY, LC_ALL="C.UTF-8")
    with tempfile.TemporaryDirectory() as folder:
        started = time.monotonic()
        done = subprocess.run([COMMAND, "--port", device, "--output", os.path.join(folder, "run.csv")] + RECORD,
                              env=env, capture_output=True, text=True, timeout=60)
        return done.returncode, done.stderr, time.monotonic() - started, os.listdir(folder)


def main():
    with tempfile.TemporaryDirectory() as folder:
        plain_file = os.path.join(folder, "notes.txt")
        open(plain_file, "w").close()
        silent_ends = terminal(None)
        older_ends = terminal(older_firmware)
        silent, older = silent_ends[2], older_ends[2]
        # (what, device, exit status, what the message says)
        cases = [
            ("no such device", "/dev/ttyACM99", 3, "no such device"),
            ("a plain file", plain_file, 3, "not a serial device"),
            ("nothing answers", silent, 6, "pilote-diag --flash"),
            ("a firmware without recordings", older, 7, "pilote-diag --flash"),
        ]
        problems = []
        for what, device, status, said in cases:
            got, err, took, left = run(device)
            if got != status or said not in err:
                problems.append("%s: exit %d, expected %d saying %r; said: %s" % (what, got, status, said, err))
            if took > TIME_LIMIT_S:
                problems.append("%s: %.1f s, more than %d" % (what, took, TIME_LIMIT_S))
            if left:
                problems.append("%s: left %s behind" % (what, left))
        for end in silent_ends[:2] + older_ends[:2]:
            os.close(end)
    for p in problems:
        print("FAIL:", p)
    print("not a board: %s" % ("%d problems" % len(problems) if problems else "all good"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
