"""What the checks inside the guest share: the two boards outside and QEMU,
reached over the virtio port pilote.control (run_guest.py answers), the
lines' devices and drivers, and the host run as a given user.

A Board has SimBoard's commands (demo/sim_session.py), so the end-to-end
tests' HostSession and harness work here unchanged.
"""

import glob
import os
import statistics
import sys
import threading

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


def latency_timer(value=None):
    """The FTDI driver's latency timer in ms; sets it first when given."""
    if value is not None:
        with open(LATENCY_TIMER, "w") as timer:
            timer.write("%d\n" % value)
    with open(LATENCY_TIMER) as timer:
        return int(timer.read())


def host_as(user, scratch):
    """A pilote_host that runs as user (with that user's groups), for
    harness.Host, which starts the host by path."""
    path = os.path.join(scratch, "pilote_host-" + user)
    with open(path, "w") as script:
        script.write("#!/bin/sh\nexec setpriv --reuid=%s --regid=%s --init-groups env HOME=/home/%s %s/pilote_host \"$@\"\n"
                     % (user, user, user, BIN))
    os.chmod(path, 0o755)
    return path


def ready(board):
    """A board that the last load may have left with a bridge model and
    inputs: a plain line again."""
    board.bridge("none")


class Timings:
    """Each call's milliseconds by (line, model, kind), for the medians."""

    def __init__(self):
        self.ms = {}

    def add(self, key, ms):
        self.ms.setdefault(key, []).append(ms)

    def lines(self):
        return ["median %s: %.1f ms over %d" % (" ".join(key), statistics.median(values), len(values))
                for key, values in sorted(self.ms.items())]
