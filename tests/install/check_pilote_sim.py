"""pilote-sim as a user drives it: at its prompt on a terminal, while a
client plays the library on the board's terminal with the firmware's own
commands.

  check_pilote_sim.py CHECK PILOTE_SIM FIRMWARE_ELF [PILOTE_HOST LIBRARY]

CHECK is one of:
  prompt    the device line, the prompt, and each command's reply next to what
            the firmware then answers on the board's terminal
  volts     the ways of typing a voltage, each checked against the reading
  mistakes  a bad command or value gets one line and the prompt goes on
  bridge    bridge ftdi holds the board's answers; --bridge does it from the start
  end       end of input and quit end it with status 0, on a terminal or a pipe
  french    the texts in French where the locale asks for it
  options   --firmware (an ELF too), a missing firmware, an unknown model
  plug      unplug hangs the board's line up, plug brings it back behind the
            same name, the inputs as they were; in French too
  library   the teacher's way: a real 32-bit host loads LIBRARY, its dialog
            is answered with the device pilote-sim names, and the inputs set
            at the prompt are what the library reads
"""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import tty

PROMPT = b"pilote-sim> "
DEVICE_LINE = re.compile(r"^Type (/\S+) in the library's dialog \"Choix du connecteur sériel\"\.$", re.M)
FRENCH_DEVICE_LINE = re.compile(
    r"^Tapez (/\S+) dans le dialogue « Choix du connecteur sériel » de la bibliothèque\.$", re.M)
# Generous on a machine busy with other test suites.
START_LIMIT_S = 30
REPLY_LIMIT_S = 10
# How long a probe of the firmware waits for its answer (it takes well under a millisecond).
FIRMWARE_PROBE_S = 0.1


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def read_until(fd, done, limit_s, what):
    """Bytes from fd until done(bytes so far)."""
    data = b""
    deadline = time.monotonic() + limit_s
    while not done(data):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            fail(f"no {what} after {limit_s} s; got {data!r}")
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the terminal's other side has gone
            chunk = b""
        if not chunk:
            fail(f"end of output before {what}; got {data!r}")
        data += chunk
    return data


class Session:
    """pilote-sim on a terminal of its own, as in a teacher's shell window,
    and the board's terminal that it names, opened as the library does."""

    def __init__(self, program, *arguments, env=None, device_line=DEVICE_LINE):
        self.terminal, user_side = os.openpty()
        attributes = termios.tcgetattr(user_side)
        attributes[3] &= ~termios.ECHO  # the replies only, not the typed lines
        termios.tcsetattr(user_side, termios.TCSANOW, attributes)
        environment = {k: v for k, v in os.environ.items() if k != "LANGUAGE"}
        environment.update({"LC_ALL": "C", **(env or {})})
        self.process = subprocess.Popen([program, *arguments], stdin=user_side, stdout=user_side,
                                        stderr=subprocess.PIPE, env=environment, start_new_session=True)
        os.close(user_side)
        self.banner = self.until_prompt(START_LIMIT_S)
        found = device_line.search(self.banner)
        if not found:
            self.close()
            fail(f"no device line in what pilote-sim printed first:\n{self.banner}")
        self.device = found[1]
        self.board = os.open(self.device, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.board)
        self.wait_for_firmware()

    def wait_for_firmware(self):
        """Opening the board's terminal reset it, and its boot loader has the
        line for a while: asks for a binary input until the firmware answers,
        then drops what the asking left."""
        deadline = time.monotonic() + START_LIMIT_S
        while time.monotonic() < deadline:
            os.write(self.board, b"EB2\r")
            if select.select([self.board], [], [], FIRMWARE_PROBE_S)[0]:
                # A probe answered late may still be on its way: until quiet.
                while select.select([self.board], [], [], FIRMWARE_PROBE_S)[0]:
                    os.read(self.board, 64)
                return
        self.close()
        fail("the firmware never answered after the board's reset")

    def until_prompt(self, limit_s=REPLY_LIMIT_S):
        text = read_until(self.terminal, lambda data: data.endswith(PROMPT), limit_s, "prompt").decode()
        return text[: -len(PROMPT)].replace("\r\n", "\n")

    def type(self, line):
        """The lines pilote-sim printed for `line`, up to its next prompt."""
        os.write(self.terminal, line.encode() + b"\n")
        return self.until_prompt().splitlines()

    def reply(self, line):
        lines = self.type(line)
        if len(lines) != 1:
            fail(f"{line!r} got {len(lines)} lines, not one: {lines}")
        return lines[0]

    def exchange(self, command, done):
        """Writes a firmware command on the board's terminal; its answer, and
        how long it took to come."""
        termios.tcflush(self.board, termios.TCIFLUSH)
        start = time.monotonic()
        os.write(self.board, command)
        answer = read_until(self.board, done, REPLY_LIMIT_S, f"answer to {command!r}")
        return answer, time.monotonic() - start

    def analog_reading(self, channel):
        answer, _ = self.exchange(b"EA%d\r" % channel, lambda data: data.endswith(b"\r"))
        return int(answer.strip())

    def byte_answer(self, command):
        answer, seconds = self.exchange(command, lambda data: len(data) >= 1)
        return answer[0], seconds

    def finish(self, keys=b"\x04"):
        """Types `keys` (end of input by default); the exit status."""
        os.write(self.terminal, keys)
        try:
            return self.process.wait(timeout=REPLY_LIMIT_S)
        except subprocess.TimeoutExpired:
            self.close()
            fail(f"pilote-sim still running after {keys!r}")

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        for fd in (self.terminal, getattr(self, "board", None)):
            if fd is not None:
                os.close(fd)
        self.process.stderr.close()


def expect(condition, message):
    if not condition:
        fail(message)


def check_prompt(program):
    s = Session(program)
    expect("Type help for the commands" in s.banner, f"no word of help in:\n{s.banner}")
    expect(s.analog_reading(0) == 0, "A0 does not start at 0 V")

    reply = s.reply("analog 0 2.5")
    expect(reply == "analog input A0: 2.500 V, the board reads 512", reply)
    expect(s.analog_reading(0) == 512, "EA0 after analog 0 2.5")

    for pin in (2, 4, 7, 8):
        expect(s.byte_answer(b"EB%d\r" % pin)[0] == 1, f"input {pin} does not start high")
    expect(s.reply("input 7 0") == "binary input 7: low (0)", "input 7 0")
    expect(s.byte_answer(b"EB7\r")[0] == 0, "EB7 after input 7 0")
    expect(s.byte_answer(b"EB4\r")[0] == 1, "input 7 0 moved input 4")
    expect(s.reply("input 7 1") == "binary input 7: high (1)", "input 7 1")
    expect(s.byte_answer(b"EB7\r")[0] == 1, "EB7 after input 7 1")

    # What the library drives, as the prompt shows it; one line per pin.
    os.write(s.board, b"SA3128\rSBD1\rSBA1\rSBA0\r")
    time.sleep(0.5)
    reply = s.reply("pwm 3")
    expect(re.fullmatch(r"PWM output 3: 128 of 255, high 5\d\.\d % of the time", reply), reply)
    expect(s.reply("output 13") == "output 13: high (1)", "output 13 after SBD1")
    expect(s.reply("output 10") == "output 10: low (0)", "output 10 after SBA1, SBA0")
    expect(s.reply("output 3") == "output 3: PWM, 128 of 255", "output 3 after SA3128")
    expect(len(s.type("pwm")) == 4 and len(s.type("output")) == 8, "pwm and output list every pin")
    expect(re.fullmatch(r"board time: \d+\.\d{3} s", s.reply("time")), "time")

    # The signals: a wave moves the reading, analog holds it again; pulses
    # leave the pin high once they are over.
    reply = s.reply("wave A1 sine 50 2,5 2V")
    expect(reply == "analog input A1: a sine of 50 Hz, 2.500 V ± 2.000 V, in the board's time", reply)
    readings = set()
    for _ in range(8):
        readings.add(s.analog_reading(1))
        time.sleep(0.003)
    expect(len(readings) > 2 and all(102 <= r <= 922 for r in readings), f"A1 under a wave read {readings}")
    s.reply("analog 1 1")
    reply = s.reply("rc 1 10 4")
    expect(reply == "analog input A1: from 1.000 V towards 4.000 V, time constant 10 ms", reply)
    time.sleep(0.3)
    expect(s.analog_reading(1) >= 815, "A1 after 30 time constants towards 4 V")
    reply = s.reply("pulses 4 5 1,5 4")
    expect(reply == "binary input 4: 4 low pulses of 1.5 ms, one every 5 ms", reply)
    time.sleep(0.3)
    expect(s.byte_answer(b"EB4\r")[0] == 1, "input 4 after its pulses")
    expect(len(s.type("help")) >= 8, "help lists the commands")
    expect(s.finish() == 0, "end of input")
    s.close()


# (typed, millivolts): every way of writing a voltage, and its reading.
VOLTS = [("2.5", 2500), ("2,5", 2500), ("2.5V", 2500), ("2.5v", 2500), ("2500mV", 2500), ("2500MV", 2500),
         ("5", 5000), ("0", 0), ("1.25", 1250), ("0.0004", 0), ("4.9996", 5000), ("37mV", 37)]


def check_volts(program):
    s = Session(program)
    for i, (typed, millivolts) in enumerate(VOLTS):
        channel = i % 6
        reply = s.reply(f"analog {channel} {typed}")
        found = re.fullmatch(r"analog input A(\d): (\d\.\d{3}) V, the board reads (\d+)", reply)
        expect(found, f"analog {channel} {typed}: {reply}")
        expect(int(found[1]) == channel and round(float(found[2]) * 1000) == millivolts,
               f"analog {channel} {typed} took {found[2]} V on A{found[1]}")
        reading = s.analog_reading(channel)
        expect(int(found[3]) == reading, f"analog {channel} {typed}: said {found[3]}, EA{channel} gave {reading}")
        expect(reading == min(1023, millivolts * 1024 // 5000), f"analog {channel} {typed}: EA{channel} {reading}")
    expect(s.reply("analog A5 1") == "analog input A5: 1.000 V, the board reads 204", "A5 by its name")
    expect(s.finish() == 0, "end of input")
    s.close()


# Lines the prompt does not take, and the start of the one line they get.
MISTAKES = [
    ("analog 0 6", "usage: analog CHANNEL VOLTS"),
    ("analog 0 -1", "usage: analog CHANNEL VOLTS"),
    ("analog 6 1", "usage: analog CHANNEL VOLTS"),
    ("analog 0 2.5 V", "usage: analog CHANNEL VOLTS"),
    ("analog 0 volts", "usage: analog CHANNEL VOLTS"),
    ("analog 0", "usage: analog CHANNEL VOLTS"),
    ("input 5 1", "usage: input PIN 0|1"),
    ("input 7 2", "usage: input PIN 0|1"),
    ("wave 0 saw 50 2.5 1", "usage: wave CHANNEL"),
    ("wave 0 sine 0 2.5 1", "usage: wave CHANNEL"),
    ("wave 0 sine 50 2.5 6", "usage: wave CHANNEL"),
    ("rc 0 0 1", "usage: rc CHANNEL"),
    ("rc 0 10 7", "usage: rc CHANNEL"),
    ("pulses 3 10 2 5", "usage: pulses PIN"),
    ("pulses 8 10 10 5", "usage: pulses PIN"),
    ("pulses 8 10 2 0", "usage: pulses PIN"),
    ("pwm 10", "usage: pwm [PIN]"),
    ("output 2", "usage: output [PIN]"),
    ("bridge usb", "usage: bridge "),
    ("time 1", "usage: time"),
    ("frobnicate", 'unknown command "frobnicate"'),
    ("EA0", 'unknown command "EA0"'),
]


def check_mistakes(program):
    s = Session(program)
    s.reply("analog 0 1")
    for line, start in MISTAKES:
        reply = s.reply(line)
        expect(reply.startswith(start), f"{line!r} got {reply!r}, not {start!r}...")
    # Nothing of it reached the board, and the prompt still works.
    expect(s.analog_reading(0) == 204, "a bad analog line changed A0")
    expect(s.byte_answer(b"EB7\r")[0] == 1, "a bad input line changed input 7")
    expect(s.reply("ANALOG 0 2.5").endswith("reads 512"), "a command after the mistakes")
    expect(s.type("") == [], "an empty line gets anything but the prompt")
    expect(s.finish() == 0, "end of input")
    s.close()


# A letter's answer takes about 0.1 ms without a bridge; the FTDI chip holds
# it until its 16 ms timer ticks, so among a few, one waits for over 2 ms.
LETTERS = 6
HELD_S = 0.002


def slowest_letter(s):
    return max(s.byte_answer(b"J")[1] for _ in range(LETTERS))


def check_bridge(program):
    s = Session(program)
    expect(s.reply("bridge") == "USB-serial bridge: none, the board's bytes reach the terminal at once", "bridge")
    reply = s.reply("bridge ftdi")
    expect(reply == "USB-serial bridge: ftdi, the board's bytes wait up to 16.000 ms", reply)
    expect(s.reply("bridge").startswith("USB-serial bridge: ftdi"), "bridge after bridge ftdi")
    s.reply("analog 0 2.5")
    expect(s.analog_reading(0) == 512, "EA0 through the ftdi bridge")
    slowest = slowest_letter(s)
    expect(slowest > HELD_S, f"bridge ftdi held no letter's answer: the slowest came after {slowest * 1000:.2f} ms")
    expect(s.finish() == 0, "end of input")
    s.close()

    s = Session(program, "--bridge", "uno")
    expect("USB-serial bridge: uno, the board's bytes wait up to 4.096 ms" in s.banner, s.banner)
    expect(s.byte_answer(b"EB2\r")[0] == 1, "EB2 through the uno bridge")
    expect(s.finish() == 0, "end of input")
    s.close()


def check_end(program):
    for keys in (b"\x04", b"quit\n", b"analog 0 1\n\x04"):
        s = Session(program)
        status = s.finish(keys)
        expect(status == 0, f"{keys!r} ended it with status {status}")
        s.close()
    # From a pipe: no prompt, the replies, and the end of the pipe ends it.
    run = subprocess.run([program], input="analog 0 2.5\nbogus\n", capture_output=True, text=True,
                         timeout=START_LIMIT_S, env=dict(os.environ, LC_ALL="C"))
    expect(run.returncode == 0, f"status {run.returncode} at the end of a pipe: {run.stderr}")
    expect("pilote-sim>" not in run.stdout, f"a prompt on a pipe:\n{run.stdout}")
    lines = run.stdout.splitlines()
    expect(DEVICE_LINE.search(run.stdout) and lines[-2:] == [
        "analog input A0: 2.500 V, the board reads 512", 'unknown command "bogus": type help for the list'],
        run.stdout)


PLUG_CYCLES = 3


def check_plug(program):
    s = Session(program)
    device = s.device
    expect(os.path.islink(device) and os.readlink(device).startswith("/dev/pts/"),
           f"the device to type, {device}, is no link to a terminal")
    expect(s.reply("analog 2 1.25").endswith("reads 256"), "analog 2 1.25")
    expect(s.reply("input 8 0") == "binary input 8: low (0)", "input 8 0")
    expect(s.reply("plug") == "The board is already plugged in.", "plug while plugged in")
    for cycle in range(PLUG_CYCLES):
        old = os.readlink(device)
        reply = s.reply("unplug")
        expect(reply == "The board is unplugged: its line hangs up, as when the cable is pulled.", reply)
        events = select.poll()
        events.register(s.board, select.POLLIN)
        expect(any(e & select.POLLHUP for _, e in events.poll(REPLY_LIMIT_S * 1000)), "no hang-up on the old line")
        expect(os.read(s.board, 16) == b"", "a read of the hung-up line is not end of file")
        expect(not os.path.lexists(device), f"{device} outlived the unplug")
        expect(s.reply("unplug").startswith("The board is already unplugged"), "unplug twice")
        reply = s.reply("plug")
        new = os.readlink(device)
        expect(new != old and reply == f"The board is back on {new} behind {device}, restarted.",
               f"cycle {cycle}: {reply} ({old} -> {new})")
        os.close(s.board)
        s.board = os.open(device, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(s.board)
        s.wait_for_firmware()
        expect(s.analog_reading(2) == 256 and s.byte_answer(b"EB8\r")[0] == 0, f"cycle {cycle}: the inputs changed")
    expect(s.finish() == 0, "end of input")
    expect(not os.path.lexists(device), f"{device} is left behind")
    s.close()

    s = Session(program, env={"LC_ALL": "C.UTF-8", "LANGUAGE": "fr"}, device_line=FRENCH_DEVICE_LINE)
    expect(s.reply("unplug").startswith("La carte est débranchée"), "unplug in French")
    expect(s.reply("plug").startswith("La carte est rebranchée sur /dev/pts/"), "plug in French")
    expect(s.finish() == 0, "end of input")
    s.close()

    # A link of one's own choosing, which replaces whatever was there.
    folder = tempfile.mkdtemp()
    try:
        chosen = os.path.join(folder, "uno")
        os.symlink("/nonexistent", chosen)
        s = Session(program, "--link", chosen)
        expect(s.device == chosen, f"--link {chosen}: the device line names {s.device}")
        expect(s.finish() == 0, "end of input")
        s.close()
        run = subprocess.run([program, "--link", folder], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=START_LIMIT_S, env=dict(os.environ, LC_ALL="C"))
        expect(run.returncode == 1 and "is not a symbolic link" in run.stderr and os.path.isdir(folder),
               f"--link on a folder: status {run.returncode}, {run.stderr!r}")
    finally:
        shutil.rmtree(folder)


def check_french(program):
    # The board runs whatever the language; the device line is French.
    s = Session(program, env={"LC_ALL": "C.UTF-8", "LANGUAGE": "fr"}, device_line=FRENCH_DEVICE_LINE)
    expect("Tapez help pour la liste des commandes" in s.banner, f"not all French:\n{s.banner}")
    expect(s.reply("analog 0 2,5") == "entrée analogique A0 : 2.500 V, la carte lit 512", "analog in French")
    expect(s.reply("nimporte").startswith("commande inconnue « nimporte »"), "a mistake in French")
    expect(s.finish() == 0, "end of input")
    s.close()


def check_options(program, elf):
    s = Session(program, "--firmware", elf)
    expect(f"firmware {elf}" in s.banner, f"--firmware {elf} not run:\n{s.banner}")
    s.reply("analog 1 1.25")
    expect(s.analog_reading(1) == 256, "EA1 with the ELF firmware")
    expect(s.finish() == 0, "end of input")
    s.close()

    env = dict(os.environ, LC_ALL="C")
    for arguments, status, says in [
            (["--firmware", "/nonexistent/pilote_board.hex"], 1, "cannot read the firmware"),
            (["--bridge", "usb"], 2, 'no bridge model "usb"'),
            (["--bridge"], 2, "usage: pilote-sim"),
            (["extra"], 2, "usage: pilote-sim")]:
        run = subprocess.run([program, *arguments], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=START_LIMIT_S, env=env)
        expect(run.returncode == status and says in run.stderr,
               f"{arguments}: status {run.returncode}, stderr {run.stderr!r}, not {status} and {says!r}")
    run = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=START_LIMIT_S, env=env)
    expect(run.returncode == 0 and run.stdout.startswith("usage: pilote-sim") and "analog CHANNEL VOLTS" in run.stdout,
           f"--help: {run.returncode} {run.stdout!r}")


# The settle time of an output command: the library's call returns once the
# bytes are written, before the firmware has read them.
OUTPUT_SETTLE_S = 0.2
LOAD_ATTEMPTS = 3


def check_library(program, host, library):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo"))
    import sim_session  # noqa: E402  (the e2e harness: Xvfb, the host, the dialogs' answers)

    s = Session(program)
    try:
        expect(s.reply("analog 1 3.3") == "analog input A1: 3.300 V, the board reads 675", "analog 1 3.3")
        expect(s.reply("input 4 0") == "binary input 4: low (0)", "input 4 0")
        with sim_session.harness.Xvfb() as x:
            for attempt in range(1, LOAD_ATTEMPTS + 1):
                try:
                    host_session = sim_session.HostSession(host, library, s.device, display=x)
                    break
                except sim_session.harness.Mistyped:  # a key press lost on its way to the dialog
                    if attempt == LOAD_ATTEMPTS:
                        raise
            try:
                expect(host_session("ea 1") == 675, "ea(1) with A1 at 3.3 V")
                letter = host_session("ead 7")
                expect(abs(letter - 168 * 5 / 256) < 1e-9, f"ead(7) with A1 at 3.3 V gave {letter}")
                expect([host_session("eb %d" % i) for i in range(4)] == [1, 0, 1, 1], "eb(0..3) with pin 4 low")
                expect(s.reply("analog 1 1") == "analog input A1: 1.000 V, the board reads 204", "analog 1 1")
                expect(host_session("ea 1") == 204, "ea(1) once A1 is moved to 1 V")
                host_session("sb 3 1")
                host_session("sa 0 128")
                time.sleep(OUTPUT_SETTLE_S)
                expect(s.reply("output 13") == "output 13: high (1)", "output 13 after sb(3, 1)")
                expect(s.reply("output 3") == "output 3: PWM, 128 of 255", "output 3 after sa(0, 128)")
                expect(host_session.finish() == 0, "the host did not end cleanly")
            finally:
                host_session.close()
        expect(s.finish() == 0, "end of input")
    finally:
        s.close()


def main(check, program, elf, *host_and_library):
    checks = {"prompt": check_prompt, "volts": check_volts, "mistakes": check_mistakes, "bridge": check_bridge,
              "end": check_end, "french": check_french, "plug": check_plug}
    if check == "options":
        check_options(program, elf)
    elif check == "library":
        check_library(program, *host_and_library)
    else:
        checks[check](program)
    print(f"pilote-sim {check}: ok")


if __name__ == "__main__":
    main(*sys.argv[1:])
