"""The simulated board and a host that has loaded a pilote library on it.

SimBoard runs board_sim on the firmware and speaks its line commands
(sim/README.md). HostSession starts pilote_host --lines, answers the load-time
dialogs with the simulator's terminal (under a private Xvfb, or leaves them to
the person at the display) and then runs one call at a time, so that inputs
can be changed between two calls. Used by the demo and by the end-to-end tests
on the simulated board.
"""

import os
import queue
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402  (Xvfb, the host's output, the dialogs' answers)

Failure = harness.Failure
REPLY_LIMIT_S = 30  # the simulator answers in milliseconds; generous for a busy machine
CALL_LIMIT_S = 30  # the slowest call waits just over a second for a silent board


# The real board answers a letter within a fraction of a millisecond whatever
# the computer is doing; the simulated one runs on the computer, and behind a
# bridge model its answer already takes most of the 25 ms the library waits
# for a letter. On a busy machine the simulator gets a higher priority than
# the programs around it (SIM_NICE below this process's), where it is allowed
# one. board_sim has one thread: its process's priority is all it runs at.
SIM_NICE = -10


class SimBoard:
    """board_sim on the firmware's ELF or HEX file (None: a blank board, its
    boot loader alone); `path` is its pseudo-terminal. Opening it resets the
    board, as DTR does on an Uno.

    bridge: the USB-serial bridge model between the board and its terminal
    ("uno", "ftdi", "ftdi-low"; sim/README.md), or None for none.
    bootloader: "optiboot" (an Uno's, board_sim's default when None),
    "atmegaboot" (57600 bit/s) or "none": the firmware then restarts within
    milliseconds of an open, for cases where the boot is not what is tried.
    link: a path the simulator makes a symbolic link to its terminal, kept
    across unplug() and plug(); `path` is then the link."""

    def __init__(self, sim, firmware, bridge=None, bootloader=None, link=None):
        options = ["--bridge", bridge] if bridge else []
        options += ["--bootloader", bootloader] if bootloader else []
        options += ["--link", link] if link else []
        options += [firmware] if firmware else ["--blank"]
        # board_sim ends when its standard input closes: when stop() closes
        # it, or when this process ends, however it ends.
        self.process = subprocess.Popen([sim] + options, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, bufsize=1)
        try:
            os.setpriority(os.PRIO_PROCESS, self.process.pid, os.getpriority(os.PRIO_PROCESS, 0) + SIM_NICE)
        except OSError:
            pass
        self.replies = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.path = self._reply("the terminal's path")
        if self.path.startswith("error"):
            raise Failure("board_sim: %s" % self.path)

    def _read(self):
        for line in self.process.stdout:
            self.replies.put(line.rstrip("\n"))
        self.replies.put(None)

    def _reply(self, what):
        try:
            line = self.replies.get(timeout=REPLY_LIMIT_S)
        except queue.Empty:
            line = None
        if line is None:
            raise Failure("board_sim gave no %s; its errors: %s" % (what, self._errors()))
        return line

    def _errors(self):
        if self.process.poll() is None:
            return "(still running)"
        return self.process.stderr.read().strip() or "(none)"

    def command(self, line):
        """One command, its one reply line; an "error" reply is a failure."""
        try:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            raise Failure("board_sim has ended; its errors: %s" % self._errors())
        reply = self._reply("reply to %r" % line)
        if reply.startswith("error"):
            raise Failure("board_sim: %r -> %r" % (line, reply))
        return reply

    def analog(self, channel, volts):
        self.command("analog %d %d" % (channel, round(volts * 1000)))

    def input(self, pin, level):
        self.command("input %d %d" % (pin, level))

    def settle(self, ms=5):
        """Lets the firmware's background conversions catch up with new inputs
        (a round of the six channels takes well under a millisecond)."""
        self.command("wait %d" % ms)

    def ready(self):
        """Waits for the firmware to listen after the latest reset; the
        simulated milliseconds that took (the boot loader's window)."""
        return float(self.command("ready").split()[1])

    def resets(self):
        """How many times opening the line has reset the board."""
        return int(self.command("resets").split()[1])

    # "SA" and "SB" get no answer: the host's call returns once the bytes are
    # written, before the firmware has read them. Their few bytes take well
    # under a millisecond of the board's time to arrive and act.
    COMMAND_SETTLE_MS = 2

    def pwm(self, pin):
        """(duty 0 to 255, percent of the period high) of a PWM pin, once the
        commands already written have acted."""
        self.settle(self.COMMAND_SETTLE_MS)
        _, _, duty, percent = self.command("pwm %d" % pin).split()
        return int(duty), float(percent)

    def output(self, pin):
        """"0", "1" or "pwm": what drives an output pin, once the commands
        already written have acted."""
        self.settle(self.COMMAND_SETTLE_MS)
        return self.command("output %d" % pin).split()[2]

    def unplug(self):
        """Pulls the cable: the terminal hangs up under whoever has it open."""
        self.command("unplug")

    def plug(self):
        """Plugs it in again, the board restarted; the new terminal's path."""
        return self.command("plug").split()[1]

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
                self.process.wait(5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


# --- results as pilote_host prints them ------------------------------------------------------------------------

_TEXT = re.compile(r'^text "((?:[^"\\]|\\.)*)" units((?: [0-9A-F]+)*)$')


def value(result):
    """The Python value of a printed result: int, float, or (text, [units])."""
    kind, _, rest = result.partition(" ")
    if kind == "int32":
        return int(rest)
    if kind == "double":
        return float(rest)
    found = _TEXT.match(result)
    if not found:
        raise Failure("unreadable result %r" % result)
    readable = re.sub(r"\\x([0-9A-F]{2})|\\(.)",
                      lambda m: chr(int(m.group(1), 16)) if m.group(1) else m.group(2), found.group(1))
    return readable, [int(u, 16) for u in found.group(2).split()]


class HostSession:
    """pilote_host --lines --times with the library loaded on `device`.

    display: a harness.Xvfb whose dialogs are answered here (screenshots in
    shots, a folder, when given), or None to leave the dialogs to the person at
    $DISPLAY, who types `device` (load_limit_s: how long to wait for them).

    Raises harness.Mistyped when the library did not open `device`: a key
    press lost on the way to the dialog, or the person typed something else."""

    def __init__(self, host, library, device, display=None, shots=None, load_limit_s=harness.TIMEOUT):
        self.started = time.monotonic()
        self.screenshots = []
        self.host = harness.Host(host, library, options=["--lines", "--times", "--fds"],
                                 env=display.env if display else None, stdin=subprocess.PIPE)
        self.next_line = 0
        try:
            if display:
                tag = os.path.basename(library)
                harness.answer(display, device, shots, tag)
                if shots:
                    self.screenshots = [os.path.join(shots, tag + s) for s in (".notice.png", ".input.png")]
            found, when = self.host.wait_line(r"^load .* (\d+) ms$", timeout=load_limit_s)
            self.load_ms = int(found.group(1))
            self.loaded_after_s = when - self.started
            self._skip_past(found.group(0))
            held, _ = self.host.wait_line(r"^fds( |$)")
            self._skip_past(held.string)
            # The host names the terminal it holds, the device typed may be a link to it.
            if os.path.realpath(device) not in held.string.split()[1:]:
                raise harness.Mistyped("the library did not open %s (%s)" % (device, held.string))
        except harness.Failure as failure:
            # What the host said tells a load that never showed its dialog
            # (the host ended, or is stuck) from key presses that were lost.
            status = self.host.process.poll()
            self.close()
            self.host.stderr_reader.join(5)
            raise type(failure)("%s\nthe host %s; its output:\n%s\nits errors:\n%s"
                                % (failure, "was still running" if status is None else "had ended with %d" % status,
                                   self.host.output(), self.host.stderr.decode(errors="replace")[-3000:])) from None
        except BaseException:
            self.close()
            raise

    def _skip_past(self, text):
        with self.host.seen:
            while self.next_line < len(self.host.lines) and self.host.lines[self.next_line][1] != text:
                self.next_line += 1
            self.next_line += 1

    def call(self, line):
        """Runs one call, e.g. "ead 7"; returns (value, milliseconds)."""
        try:
            self.host.process.stdin.write((line + "\n").encode())
            self.host.process.stdin.flush()
        except BrokenPipeError:
            raise Failure("the host has ended:\n" + self.host.output())
        answer = re.compile("^" + re.escape(line) + r" -> (.*) \((\d+) ms\)$")
        deadline = time.monotonic() + CALL_LIMIT_S
        with self.host.seen:
            while True:
                while self.next_line < len(self.host.lines):
                    text = self.host.lines[self.next_line][1]
                    self.next_line += 1
                    found = answer.match(text)
                    if found:
                        return value(found.group(1)), int(found.group(2))
                    if text.startswith("error"):
                        raise Failure("host: %r -> %r" % (line, text))
                if time.monotonic() > deadline or self.host.process.poll() is not None:
                    raise Failure("no answer to %r; host output:\n%s\nstderr:\n%s"
                                  % (line, self.host.output(), self.host.stderr.decode(errors="replace")))
                self.host.seen.wait(0.1)

    def __call__(self, line):
        return self.call(line)[0]

    def finish(self):
        """Ends the input: the host unloads the library and exits; its status."""
        self.host.process.stdin.close()
        status = self.host.finish()
        self.host.kill()
        return status

    def close(self):
        """Stops the host whatever state it is in."""
        try:
            self.host.process.stdin.close()
        except OSError:
            pass
        self.host.kill()
