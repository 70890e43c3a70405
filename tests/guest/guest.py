"""What the checks inside the guest share: the two boards outside and QEMU,
reached over the virtio port pilote.control (run_guest.py answers), the
lines' devices and drivers, and the host run as a given user.

A Board has SimBoard's commands (demo/sim_session.py), so the end-to-end
tests' HostSession and harness work here unchanged.
"""

import fcntl
import glob
import os
import statistics
import struct
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import sim_session  # noqa: E402

Failure = harness.Failure
check = harness.check
BIN = "/share/bin"
LIBRARIES = {8: BIN + "/pilote8.so", 16: BIN + "/pilote16.so"}
LAB, VISITOR = "lab", "visitor"  # in dialout, and not


def _control_port():
    for entry in glob.glob("/sys/class/virtio-ports/*"):
        with open(os.path.join(entry, "name")) as name:
            if name.read().strip() == "pilote.control":
                return "/dev/" + os.path.basename(entry)
    raise Failure("no virtio port pilote.control")


class _Control:
    lock = threading.Lock()
    port = None

    @classmethod
    def ask(cls, line):
        with cls.lock:
            if cls.port is None:
                cls.port = open(_control_port(), "r+b", buffering=0)
            cls.port.write(line.encode() + b"\n")
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = cls.port.read(1)
                if not chunk:
                    raise Failure("the control port closed")
                reply += chunk
            return reply.decode().strip()


def qemu(request):
    reply = _Control.ask("qemu " + request)
    check(reply == "ok", "qemu %s: %s" % (request, reply))


# --- cables pulled and plugged in again --------------------------------------------------------------------------

GADGETS = "/sys/kernel/config/usb_gadget"
NODE_LIMIT_S = 30


def wait_node(path, present):
    """Until udev has made the device node, or taken it away."""
    deadline = time.monotonic() + NODE_LIMIT_S
    while os.path.exists(path) != present:
        check(time.monotonic() < deadline, "%s is %s after %d s" % (path, "missing" if present else "still there",
                                                                    NODE_LIMIT_S))
        time.sleep(0.02)


def bind_gadget(gadget, bound):
    """A gadget onto the one controller (the cable plugged in), or off it."""
    with open(os.path.join(GADGETS, gadget, "UDC"), "w") as udc:
        udc.write((sorted(os.listdir("/sys/class/udc"))[0] if bound else "") + "\n")


def set_gadget_serial(gadget, serial):
    """The serial number a gadget gives; written while it is unbound."""
    with open(os.path.join(GADGETS, gadget, "strings", "0x409", "serialnumber"), "w") as number:
        number.write(serial + "\n")


# What plugs each board's cable in or pulls it: the Uno's gadget on its
# controller, QEMU's FTDI chip (the same serial number each time) on its bus.
# "other" is a second board of each kind, with another serial number.
CABLES = {
    ("acm", "board"): lambda plugged: bind_gadget("uno", plugged),
    ("acm", "other"): lambda plugged: bind_gadget("other", plugged),
    ("ftdi", "board"): lambda plugged: qemu(("plug " if plugged else "unplug ") + "ftdi"),
    ("ftdi", "other"): lambda plugged: qemu(("plug " if plugged else "unplug ") + "other"),
}


def pull(name, which="board"):
    """Pulls the cable of board `name` ("acm", "ftdi"), or of the other board
    of its kind, and waits for its node to go."""
    CABLES[name, which](False)
    wait_node(Board.DEVICES[name], False)


def plug(name, which="board", wait=True):
    """Plugs it in again; waits for its node unless told not to."""
    CABLES[name, which](True)
    if wait:
        wait_node(Board.DEVICES[name], True)


def held_terminals(pid):
    """The serial devices process pid has open."""
    held = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("/dev/tty"):
            held.append(target)
    return held


class Board(sim_session.SimBoard):
    """A board outside the guest: "acm" on /dev/ttyACM0, "ftdi" on
    /dev/ttyUSB0."""

    DEVICES = {"acm": "/dev/ttyACM0", "ftdi": "/dev/ttyUSB0"}
    MODELS = {"acm": ["none", "uno"], "ftdi": ["none", "ftdi", "ftdi-low"]}  # bridge models of each chip

    def __init__(self, name):
        self.name = name
        self.path = self.DEVICES[name]

    def command(self, line):
        reply = _Control.ask("%s %s" % (self.name, line))
        if reply.startswith("error"):
            raise Failure("board %s: %r -> %r" % (self.name, line, reply))
        return reply

    def bridge(self, model):
        self.command("bridge " + model)

    def stop(self):
        pass


LATENCY_TIMER = "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer"
TIOCGSERIAL, TIOCSSERIAL = 0x541E, 0x541F
SERIAL_STRUCT = "iiIii"  # the head of struct serial_struct: type, line, port, irq, flags
ASYNC_LOW_LATENCY = 1 << 13


def latency_timer(value=None):
    """The FTDI driver's latency timer in ms; sets it first when given. The
    driver shows 1 while the line is in low-latency mode, which outlives the
    program that asked for it, so setting a value takes that mode off first."""
    if value is not None:
        fd = os.open(Board.DEVICES["ftdi"], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            settings = bytearray(struct.calcsize(SERIAL_STRUCT) + 256)
            fcntl.ioctl(fd, TIOCGSERIAL, settings)
            head = list(struct.unpack_from(SERIAL_STRUCT, settings))
            head[4] &= ~ASYNC_LOW_LATENCY
            struct.pack_into(SERIAL_STRUCT, settings, 0, *head)
            fcntl.ioctl(fd, TIOCSSERIAL, bytes(settings))
        finally:
            os.close(fd)
        with open(LATENCY_TIMER, "w") as timer:
            timer.write("%d\n" % value)
    with open(LATENCY_TIMER) as timer:
        return int(timer.read())


# The library polls the line without sleeping while it waits for an answer;
# on the guest's one processor it then yields to the copy that brings the
# Uno's answer in (init.sh), as it would to a kernel driver.
HOST_NICE = 10


def host_as(user, scratch, program="pilote_host"):
    """A program of /share/bin that runs as user (with that user's groups),
    for harness.Host, which starts the host by path."""
    path = os.path.join(scratch, "%s-%s" % (program, user))
    with open(path, "w") as script:
        script.write("#!/bin/sh\nexec nice -n %d setpriv --reuid=%s --regid=%s --init-groups env HOME=/home/%s %s/%s \"$@\"\n"
                     % (HOST_NICE, user, user, user, BIN, program))
    os.chmod(path, 0o755)
    return path


def processes():
    """The guest's programs, as "pid nice state cpu-seconds command" lines
    (the image has no ps): a check whose programs never got the one
    processor shows who had it."""
    return "\n".join("%d %d %s %.1f %s" % (p.pid, p.nice, p.state, p.cpu_s, p.command)
                     for p in harness.processes() if p.command)


def on_each_line(run, names=("acm", "ftdi")):
    """run(name) for each board's line at once, a thread each. The two lines
    share nothing but the control port, which answers one request at a time,
    and most of a check's time is waiting (the dialogs, the board's 2000 ms
    start, a silent line's second): side by side the waits overlap. Raises
    the first failure once every line is done."""
    errors = []

    def line(name):
        try:
            run(name)
        except BaseException as error:  # noqa: B902  (reported from the main thread)
            errors.append((name, error, traceback.format_exc()))

    threads = [threading.Thread(target=line, args=(name,)) for name in names]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for name, _, trace in errors[1:]:
        print("%s also failed:\n%s" % (name, trace), file=sys.stderr)
    if errors:
        print(processes(), file=sys.stderr)
        raise errors[0][1]


def loaded(host, width, board, x, run):
    """run(session) with the library of width loaded by host on board's line
    under the display x; the host must then end cleanly."""
    session = sim_session.HostSession(host, LIBRARIES[width], board.path, display=x)
    try:
        run(session)
        check(session.finish() == 0, "the host did not end cleanly:\n" + session.host.output())
    finally:
        session.close()




# --- the board's inputs and outputs, set and read back ---------------------------------------------------------

VREF = 5.0
COUNT_V = VREF / 1024  # one step of a 10-bit reading
BYTE_V = VREF / 256  # one step of a letter's single byte
INPUT_PINS = [2, 4, 7, 8]
PWM_PINS = [3, 5, 6, 9]
OUTPUT_PINS = [10, 11, 12, 13]


class Inputs:
    """One setting of every input and output; two of them differ on every
    channel, so a reading of the wrong channel or an old answer shows."""

    def __init__(self, volts, levels, duties, states):
        self.volts, self.levels, self.duties, self.states = volts, levels, duties, states


# No letter at 2.5 V: that is the single byte's no-answer value.
INPUT_SETS = [
    Inputs([0.5, 1.0, 2.0, 3.3, 4.0, 5.0], [1, 0, 0, 1], [10, 100, 200, 255], [1, 0, 1, 0]),
    Inputs([4.5, 3.0, 1.5, 0.2, 2.9, 0.0], [0, 1, 1, 0], [250, 50, 0, 128], [0, 1, 0, 1]),
]


def counts(volts):
    return min(1023, int(volts * 1024 / VREF))


# The library waits 25 ms for a letter's byte. On the emulated machine the
# Uno's answer, copied by a program in the guest, now and then takes longer:
# the letter then gives its no-answer value at its time limit. That is a
# missed letter, not a wrong reading (a byte of another channel or an old
# answer), and the reading after it must still be right. A few are allowed:
# 5 in 100 of a check's letters, 5 at least (seen: 8 of the late letter
# check's 176, all in one load, on a machine busy with four other test runs;
# none there alone).
LETTER_WAIT_MS = 25
MISSED_ALLOWED = 5
MISSED_SHARE = 0.05


class Tally:
    """Wrong readings, missed letters, and each call's milliseconds by key
    and kind."""

    def __init__(self):
        self.wrong = []
        self.missed = []
        self.ms = {}
        self.calls = 0

    KINDS = ["ea", "ead", "letter", "eb", "sa", "sb"]

    def reading(self, session, line, ok, want, key):
        got, ms = session.call(line)
        self.calls += 1
        name, index = line.split()[:2]
        kind = "letter" if name == "ead" and int(index) >= 6 else name
        self.ms.setdefault(key, {}).setdefault(kind, []).append(ms)
        if ok(got):
            pass
        elif kind == "letter" and got == 2.5 and ms >= LETTER_WAIT_MS:
            self.missed.append("%s: %s missed (%d ms)" % (" ".join(key), line, ms))
        else:
            self.wrong.append("%s: %s gave %r, expected %s" % (" ".join(key), line, got, want))
        return got

    def verdict(self, what):
        """Prints the counts and the faults; the check's exit status."""
        letters = sum(len(kinds.get("letter", [])) for kinds in self.ms.values())
        allowed = max(MISSED_ALLOWED, int(letters * MISSED_SHARE))
        print("%d %s, %d wrong, %d of %d letters missed (at most %d allowed)"
              % (self.calls, what, len(self.wrong), len(self.missed), letters, allowed))
        print("\n".join(self.wrong[:40] + self.missed[:allowed + 1]))
        return 1 if self.wrong or len(self.missed) > allowed else 0

    def medians(self):
        """A line for each key: each kind's median in ms (the host's whole
        milliseconds)."""
        lines = ["%-18s" % "median ms" + " ".join("%6s" % kind for kind in self.KINDS)]
        for key, kinds in sorted(self.ms.items()):
            lines.append("%-18s" % " ".join(key) + " ".join(
                "%6.1f" % statistics.median(kinds[kind]) if kind in kinds else "     -" for kind in self.KINDS))
        return lines


def within(want, limit):
    return lambda got: abs(got - want) <= limit


def read_everything(board, session, inputs, tally, key):
    """Sets inputs on the board, then every reading (ea, ead on a line and
    on a letter, eb) and every output (sa, sb, checked on the board)."""
    for channel, volts in enumerate(inputs.volts):
        board.analog(channel, volts)
    for pin, level in zip(INPUT_PINS, inputs.levels):
        board.input(pin, level)
    board.settle()
    for channel, volts in enumerate(inputs.volts):
        want = counts(volts)
        tally.reading(session, "ea %d" % channel, within(want, 1), want, key)
        tally.reading(session, "ead %d" % channel, within(want * COUNT_V, 1.01 * COUNT_V), want * COUNT_V, key)
    for channel, volts in enumerate(inputs.volts):
        want = (counts(volts) >> 2) * BYTE_V
        tally.reading(session, "ead %d" % (channel + 6), within(want, 1.01 * BYTE_V), want, key)
    for index, level in enumerate(inputs.levels):
        tally.reading(session, "eb %d" % index, lambda got, level=level: got == level, level, key)
    for index, duty in enumerate(inputs.duties):
        tally.reading(session, "sa %d %d" % (index, duty), lambda got, duty=duty: got == duty // 2, duty // 2, key)
    for index, state in enumerate(inputs.states):
        tally.reading(session, "sb %d %d" % (index, state), lambda got, state=state: got == state, state, key)
    for pin, duty in zip(PWM_PINS, inputs.duties):
        got = settled(lambda: board.pwm(pin)[0], duty)
        if got != duty:
            tally.wrong.append("%s: pin %d has duty %d, expected %d" % (" ".join(key), pin, got, duty))
    for pin, state in zip(OUTPUT_PINS, inputs.states):
        got = settled(lambda: board.output(pin), str(state))
        if got != str(state):
            tally.wrong.append("%s: pin %d is %s, expected %d" % (" ".join(key), pin, got, state))


# "SA" and "SB" get no answer, so the host's call is over once its bytes are
# written; on their way out of an emulated machine they may take longer than
# the board's few milliseconds. What the board shows is asked again until it
# is what was sent, or this long has passed.
OUTPUT_LIMIT_S = 5


def settled(show, want):
    deadline = time.monotonic() + OUTPUT_LIMIT_S
    got = show()
    while got != want and time.monotonic() < deadline:
        time.sleep(0.01)
        got = show()
    return got
