"""pilote-diag against a real library, in the two situations a user meets.

  check_diag.py no-display DIAG LIBRARY
      DISPLAY unset: the library prints its French line, leaves the port
      closed, and pilote-diag still prints the whole table, then the hint.
  check_diag.py board DIAG LIBRARY
      A virtual display (Xvfb) and a pseudo-terminal playing the firmware:
      the dialogs are answered with key presses (xdotool) and the table
      shows the board's answers, with no hint.
  check_diag.py permission DIAG LIBRARY
      In a private mount namespace with a /dev of its own (root only): a
      device the user may open, one of group dialout that the user is not
      in, one that is a plain file; run as nobody, then with dialout.
"""
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

NO_DISPLAY_LINE = "pilote : aucun affichage n'a pu être ouvert, le port de la carte reste fermé"
HINT = "Aucune lecture n'a eu de réponse"
DETAIL = "Arduino 2009, par Varnotel, le 14 août 2012"

# (call, index, name) of every row, in order.
ROWS = ([("ea", n, f"EA{n}") for n in range(6)]
        + [("ead", n, f"EA{n} (V)") for n in range(6)]
        + [("ead", n + 6, f"EA{n} monocar") for n in range(6)]
        + [("eb", 0, "EB0 br 2"), ("eb", 1, "EB1 br 4"), ("eb", 2, "EB2 br 7"), ("eb", 3, "EB3 br8")]
        + [("rsb", 0, "SB0 br. 10"), ("rsb", 1, "SB1 br11"), ("rsb", 2, "SB2 br 12"),
           ("rsb", 3, "SB3 br 13 (diode)")])

ROW = re.compile(r"^  (\w+) +(\d+)  (.+?) +(-?[\d.]+(?: V)?) +(\d+) ms(  \(pas de réponse / no answer\))?$")


def fail(message, output=""):
    sys.stderr.write(f"FAIL: {message}\n{output}\n")
    sys.exit(1)


def table(stdout):
    """The rows as {(call, index): (name, value, answered)}, checked against ROWS."""
    rows = [ROW.match(line) for line in stdout.splitlines()]
    rows = [m for m in rows if m]
    got = [(m[1], int(m[2]), m[3]) for m in rows]
    if got != ROWS:
        fail("the table's rows are not every channel with its name", stdout)
    return {(m[1], int(m[2])): (m[4], m[6] is None) for m in rows}


def no_display(diag, library):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    run = subprocess.run([diag, library], env=env, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        fail(f"exit status {run.returncode}", run.stdout + run.stderr)
    if run.stderr.splitlines() != [NO_DISPLAY_LINE]:
        fail("standard error is not the library's one French line", run.stderr)
    out = run.stdout
    rows = table(out)
    for (call, index), (value, answered) in rows.items():
        expected = "2.5000 V" if call == "ead" and index >= 6 else ("0.0000 V" if call == "ead" else "0")
        if value != expected or (answered and call != "rsb"):
            fail(f"{call} {index}: {value}, answered={answered}", out)
    for needed in ("DISPLAY n'est pas défini", DETAIL, "Port 0 : fermé", HINT, "ne s'est pas ouvert"):
        if needed not in out:
            fail(f"no {needed!r} in the output", out)


class FirmwareDouble(threading.Thread):
    """The master side of a pseudo-terminal, answering as the firmware does:
    EA n -> a decimal line ended by CR, EB pin -> one byte (1 for pins 2 and
    7). The letters I..N get no answer: a pseudo-terminal delivers a byte
    some milliseconds late on a busy machine, past the letter's 2 ms, and
    that late byte would then be taken as the answer to the next "EB"."""

    LINES = {str(n): str(100 * n + 12) for n in range(6)}
    LETTERS = set(b"IJKLMN")
    HIGH_PINS = {"2", "7"}

    def __init__(self):
        super().__init__(daemon=True)
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.running = True

    def run(self):
        pending = b""
        while self.running:
            if not select.select([self.master], [], [], 0.1)[0]:
                continue
            try:
                data = os.read(self.master, 256)
            except OSError:
                return
            for byte in data:
                if not pending and byte in self.LETTERS:
                    continue
                if byte == 13:
                    self.answer(pending.decode("latin-1"))
                    pending = b""
                else:
                    pending += bytes([byte])

    def answer(self, line):
        if line.startswith("EA") and line[2:] in self.LINES:
            os.write(self.master, (self.LINES[line[2:]] + "\r").encode())
        elif line.startswith("EB"):
            os.write(self.master, b"\x01" if line[2:] in self.HIGH_PINS else b"\x00")


def start_display():
    """Xvfb on the first free display, listening on an abstract socket only:
    no socket file in /tmp/.X11-unix to leave behind."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                             "-nolisten", "unix"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            fail("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), capture_output=True,
                          text=True, timeout=30).stdout.split()


def find_window(display, name, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = xdotool(display, "search", "--name", name)
        if found:
            return found[0]
        time.sleep(0.1)
    return None


def answer(display, name, *keys):
    """Focuses the dialog and sends it real key presses, again if a press was
    lost on a busy machine and the dialog is still there."""
    for _ in range(5):
        window = find_window(display, name, 60)
        if window is None:
            fail(f"no window {name!r}")
        xdotool(display, "windowfocus", "--sync", window)
        for key in keys:
            xdotool(display, *key)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and xdotool(display, "search", "--name", name):
            time.sleep(0.1)
        if not xdotool(display, "search", "--name", name):
            return
    fail(f"the dialog {name!r} did not close")


def answer_dialogs(display, device):
    answer(display, "^Patience", ("key", "Return"))
    answer(display, "^Choix du connecteur", ("key", "ctrl+a"), ("type", "--delay", "10", device), ("key", "Return"))


def board(diag, library):
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print(f"skipped: no {tool}")
            sys.exit(77)
    firmware = FirmwareDouble()
    firmware.start()
    xvfb, display = start_display()
    try:
        env = dict(os.environ, DISPLAY=display)
        process = subprocess.Popen([diag, library], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        answer_dialogs(display, firmware.path)
        out, err = process.communicate(timeout=120)
    finally:
        firmware.running = False
        xvfb.terminate()
        xvfb.wait()
    if process.returncode != 0:
        fail(f"exit status {process.returncode}", out + err)
    rows = table(out)
    expected = {("ea", n): str(100 * n + 12) for n in range(6)}
    expected.update({("ead", n): f"{(100 * n + 12) * 5 / 1024:.4f} V" for n in range(6)})
    expected.update({("eb", n): "1" if n in (0, 2) else "0" for n in range(4)})
    for key, value in expected.items():
        if rows[key] != (value, True):
            fail(f"{key}: {rows[key]}, expected {value} with an answer", out)
    for n in range(6, 12):
        if rows[("ead", n)] != ("2.5000 V", False):
            fail(f"ead {n}: {rows[('ead', n)]}, expected the letter's no-answer 2.5 V", out)
    for needed in (f"Port 0 : {firmware.path} ouvert", DETAIL):
        if needed not in out:
            fail(f"no {needed!r} in the output", out)
    if HINT in out:
        fail("the no-answer hint with a board that answers", out)


# A /dev of our own: character devices made with the numbers of /dev/null
# (they open like a serial device would, and nothing is sent anywhere).
FAKE_DEV = """
set -e
mount -t tmpfs tmpfs /dev
mknod -m 666 /dev/null c 1 3
mknod -m 666 /dev/ttyUSB0 c 1 3
: > /dev/ttyUSB3
mknod -m 660 /dev/ttyACM0 c 1 3
chgrp dialout /dev/ttyACM0
exec setpriv --reuid=nobody --regid=nogroup "$@"
"""


def permission(diag, library):
    if os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("setpriv") is None:
        print("skipped: needs root, unshare and setpriv")
        sys.exit(77)
    # Root without the right to a mount namespace (a container without
    # CAP_SYS_ADMIN, a chroot whose / is not a mount point) cannot lay the /dev.
    if subprocess.run(["unshare", "-m", "--propagation", "private", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        print("skipped: no private mount namespace (unshare -m) here")
        sys.exit(77)
    with tempfile.TemporaryDirectory(prefix="check-diag-") as scratch:
        # A library that does not load ends pilote-diag right after its scan.
        missing = os.path.join(scratch, "absent.so")

        def run(*groups):
            command = ["unshare", "-m", "--propagation", "private", "bash", "-c", FAKE_DEV, "fake-dev", *groups,
                       diag, missing]
            return subprocess.run(command, capture_output=True, text=True, timeout=60)

        refused = run("--clear-groups")
        allowed = run("--groups=dialout").stdout
    out = refused.stdout
    if refused.returncode != 1 or "La bibliothèque ne se charge pas" not in out:
        fail(f"a missing library: exit status {refused.returncode}", out + refused.stderr)
    listed = [line.split()[0] for line in out.splitlines() if line.startswith("  /dev/")]
    if listed != ["/dev/ttyUSB0", "/dev/ttyUSB3", "/dev/ttyACM0"]:
        fail(f"scan order {listed}", out)
    for needed in ("/dev/ttyUSB0   s'ouvre", "/dev/ttyUSB3   n'est pas un périphérique",
                   "/dev/ttyACM0   permission refusée / permission denied (groupe / group dialout)",
                   'sudo adduser "$USER" dialout'):
        if needed not in out:
            fail(f"no {needed!r} in the output", out)
    if "/dev/ttyACM0   s'ouvre" not in allowed or "permission" in allowed:
        fail("with the dialout group, /dev/ttyACM0 should open", allowed)


if __name__ == "__main__":
    mode, diag, library = sys.argv[1:4]
    {"no-display": no_display, "board": board, "permission": permission}[mode](diag, library)
    print(f"pilote-diag {mode}: ok")
