#!/usr/bin/python3
"""End-to-end harness: a real 32-bit host loads a pilote library under its own
Xvfb, pseudo-terminals stand in for boards, and the load-time dialogs are
answered with real key presses and clicks through xdotool.

Used as a module by the test scripts beside it (see README.md), and from the
command line to load a library and answer its dialogs with a device path:

    harness.py run --host pilote_host --library pilote8.so --device /dev/pts/7 -- ea 0 sb 0 1
"""

import argparse
import collections
import os
import re
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests

NOTICE_TITLE = "^Patience !$"
# xdotool matches bytes: the "é" of the title is two bytes of UTF-8.
INPUT_TITLE = "^Choix du connecteur s.{1,2}riel$"
TIMEOUT = 30  # seconds; generous, the tests run side by side


class Failure(Exception):
    pass


class Mistyped(Failure):
    """The entry did not get the text typed: the keyboard, not the library."""


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- the display ---------------------------------------------------------------------------------------------


class Xvfb:
    """A private X server on the first free display, for one test; with
    window_manager, openbox runs on it, so windows get title bars and the
    window-manager hints are acted on. The server listens on an abstract
    socket only (-nolisten unix): it makes no socket file in /tmp/.X11-unix,
    so even one that is killed leaves nothing behind."""

    def __init__(self, window_manager=False):
        self.manager = None
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             "-nolisten", "unix", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + TIMEOUT
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                os.close(read_end)
                self.stop()
                raise Failure("Xvfb gave no display number")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        while subprocess.run(["xdpyinfo"], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            check(time.monotonic() < deadline, "Xvfb does not answer on " + self.display)
            time.sleep(0.05)
        if window_manager:
            # openbox claims the screen (_NET_SUPPORTING_WM_CHECK) before it
            # has loaded its theme and taken the windows in hand; a window
            # mapped in between is never managed (seen when its fonts' cache
            # had to be rebuilt first). Its --startup command runs once it is
            # ready.
            with tempfile.TemporaryDirectory(prefix="openbox-") as scratch:
                ready = os.path.join(scratch, "ready")
                self.manager = subprocess.Popen(["openbox", "--sm-disable", "--startup", "touch " + shlex.quote(ready)],
                                                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                while not os.path.exists(ready):
                    check(time.monotonic() < deadline and self.manager.poll() is None, "openbox did not start")
                    time.sleep(0.05)

    def run(self, *command, timeout=TIMEOUT, check_status=True):
        done = subprocess.run(list(command), env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout)
        if check_status and done.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(command), done.stderr.decode(errors="replace").strip()))
        return done.stdout

    def xdotool(self, *args, **kwargs):
        return self.run("xdotool", *[str(a) for a in args], **kwargs)

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.run("import", "-window", "root", path)

    def find(self, title_regex, timeout=TIMEOUT):
        """The visible window whose title matches; waits for it to appear.
        Polled rather than "search --sync": a search fails with BadWindow when
        another window goes away while it runs (the notice, just answered)."""
        deadline = time.monotonic() + timeout
        while True:
            ids = self.xdotool("search", "--onlyvisible", "--name", title_regex, check_status=False).split()
            if ids:
                check(len(ids) == 1, "expected one window titled %r, found %d" % (title_regex, len(ids)))
                return Window(self, int(ids[0]))
            check(time.monotonic() < deadline, "no window titled %r within %d s" % (title_regex, timeout))
            time.sleep(0.05)

    def stop(self):
        for process in [self.manager, self.process]:
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Window:
    def __init__(self, x, wid):
        self.x, self.id = x, wid

    def title(self):
        """The title as GTK set it, UTF-8 bytes."""
        return self.x.xdotool("getwindowname", self.id).rstrip(b"\n")

    def geometry(self):
        out = self.x.xdotool("getwindowgeometry", "--shell", self.id).decode()
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def property(self, name):
        """An X property as xprop shows it: "0x3, 0xc, 0x3a, 0x0, 0x0"."""
        return self.x.run("xprop", "-id", str(self.id), name).decode().split("=", 1)[-1].strip()

    def motif_hints(self):
        return self.property("_MOTIF_WM_HINTS")

    def wait_framed(self, timeout=TIMEOUT):
        """Waits until the window manager has put a frame around the window."""
        deadline = time.monotonic() + timeout
        while "not found" in self.property("_NET_FRAME_EXTENTS"):
            check(time.monotonic() < deadline, "window %d was never framed" % self.id)
            time.sleep(0.05)

    def viewable(self):
        out = self.x.run("xwininfo", "-id", str(self.id), check_status=False)
        return b"IsViewable" in out

    def focus(self):
        self.x.xdotool("windowfocus", "--sync", self.id)

    def key(self, *keys):
        self.focus()
        self.x.xdotool("key", "--clearmodifiers", *keys)

    def type(self, text):
        """Types text as key presses. A character missing from the keyboard
        map is typed through a key that xdotool maps for it and maps back
        afterwards: it gets more time, so the toolkit reads the key before the
        map changes again."""
        self.focus()
        self.x.xdotool("type", "--delay", "10" if text.isascii() else "120", text)

    def click_ok(self):
        """A left click in the middle of the OK button, at the right end of the
        button row along the bottom edge (GTK's stock button is 85 x 27 and
        the row keeps 5 pixels from the window's edges)."""
        _, _, width, height = self.geometry()
        self.focus()
        self.x.xdotool("mousemove", "--window", self.id, width - 5 - 42, height - 5 - 13)
        self.x.xdotool("click", "1")

    def close(self):
        """Destroys the window from outside, as a window manager's close does
        when the program does not answer."""
        self.x.xdotool("windowclose", self.id)

    def wait_gone(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while self.viewable():
            check(time.monotonic() < deadline, "window %d is still shown" % self.id)
            time.sleep(0.05)


# --- boards ----------------------------------------------------------------------------------------------------


class FakeBoard:
    """A pseudo-terminal whose slave side the library opens; everything that
    reaches the master side is recorded. replies maps a trigger to bytes sent
    back each time the bytes received end with it."""

    def __init__(self, replies=None):
        self.master, self.slave = os.openpty()  # the slave stays open: the line stays up between opens
        self.path = os.ttyname(self.slave)
        self.replies = dict(replies or {})
        self.data = b""
        self.unmatched = b""
        self.lock = threading.Condition()
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                continue
            with self.lock:
                self.data += chunk
                self.unmatched += chunk
                for trigger, reply in self.replies.items():
                    if self.unmatched.endswith(trigger):
                        os.write(self.master, reply)
                        self.unmatched = b""
                self.lock.notify_all()

    def received(self, at_least=0, timeout=0.0):
        """The bytes received so far, once at_least have come or timeout passed."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while len(self.data) < at_least and time.monotonic() < deadline:
                self.lock.wait(max(0.0, deadline - time.monotonic()))
            return self.data

    def close(self):
        self.stopping = True
        self.thread.join()
        os.close(self.master)
        os.close(self.slave)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# --- the host ----------------------------------------------------------------------------------------------------


class Host:
    """pilote_host loading the library, with its output lines timestamped as
    they arrive."""

    def __init__(self, host, library, calls=(), options=(), env=None, stdin=None, spy=None):
        env = dict(os.environ if env is None else env)
        self.spy_log = None
        if spy:
            handle, self.spy_log = tempfile.mkstemp(prefix="gtk-spy-", suffix=".log")
            os.close(handle)
            # A sanitizer build's runtime must come first (see gtk_spy.c).
            preload = [os.environ.get("PILOTE_SANITIZER_RUNTIME"), spy]
            env.update(LD_PRELOAD=" ".join(p for p in preload if p), GTK_SPY_LOG=self.spy_log)
        self.lines = []  # (monotonic time, text)
        self.started = time.monotonic()
        self.process = subprocess.Popen([host, *[str(o) for o in options], library, *[str(c) for c in calls]], env=env,
                                        stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.seen = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.stderr_reader = threading.Thread(target=self._read_stderr, daemon=True)
        self.stderr = b""
        self.stderr_reader.start()

    def _read(self):
        for raw in self.process.stdout:
            with self.seen:
                self.lines.append((time.monotonic(), raw.decode(errors="replace").rstrip("\n")))
                self.seen.notify_all()

    def _read_stderr(self):
        self.stderr = self.process.stderr.read()

    def wait_line(self, pattern, timeout=TIMEOUT):
        """The first output line matching the regex: (match, arrival time)."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.seen:
            while True:
                for when, line in self.lines:
                    found = regex.search(line)
                    if found:
                        return found, when
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self.reader.is_alive()):
                    raise Failure("host printed no line matching %r; output:\n%s\nstderr:\n%s"
                                  % (pattern, self.output(), self.stderr.decode(errors="replace")))
                self.seen.wait(min(left, 0.1))

    def finish(self, timeout=TIMEOUT):
        """Waits for the host to exit; its status."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure("host still running after %d s; output:\n%s" % (timeout, self.output()))
        self.reader.join()
        self.stderr_reader.join()
        return status

    def output(self):
        return "\n".join(line for _, line in self.lines)

    def result(self, call):
        """The result part of the line of a call, e.g. result("ea 0") == "int32 0"."""
        found, _ = self.wait_line("^" + re.escape(call) + r" -> (.*?)(?: \(\d+ ms\))?$")
        return found.group(1)

    def gtk_calls(self, function):
        """The UTF-8 texts the library gave to one GTK function, in order."""
        check(self.spy_log is not None, "the host was started without the GTK spy")
        texts = []
        with open(self.spy_log) as log:
            for line in log:
                name, _, data = line.rstrip("\n").partition(" ")
                if name == function:
                    texts.append(bytes.fromhex(data))
        return texts

    def check_typed(self, typed):
        """Raises Mistyped unless the dialog accepted exactly what was typed."""
        accepted = self.gtk_calls("accepted")[-1:]
        if accepted != [typed.encode()]:
            raise Mistyped("typed %r, the entry held %r" % (typed, accepted))

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.spy_log:
            os.unlink(self.spy_log)


Process = collections.namedtuple("Process", "pid state session nice cpu_s name command")


def processes():
    """Every process now, from /proc (some images have no ps): its pid, state
    ("R", "S", "Z"...), session, nice, processor seconds (user and system),
    name and command line ("" for a kernel thread and a zombie)."""
    found = []
    for pid in sorted(int(p) for p in os.listdir("/proc") if p.isdigit()):
        try:
            with open("/proc/%d/stat" % pid) as stat:
                head, _, tail = stat.read().rpartition(")")
            with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue  # gone meanwhile
        fields = tail.split()
        seconds = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        found.append(Process(pid, fields[0], int(fields[3]), int(fields[16]), seconds, head.partition("(")[2], command))
    return found


def toolkits(pid):
    """The GTK libraries a process has mapped: {"libgtk-3.so.0"}, say."""
    with open("/proc/%d/maps" % pid) as maps:
        return set(re.findall(r"/(libgtk-(?:x11-2\.0|3|4)\.so\.\d+)", maps.read()))


# --- answering the dialogs ---------------------------------------------------------------------------------------


def answer_notice(x, how="return", shot=None):
    """Ends the notice by "return", "click", "escape" or "close"; returns the window."""
    notice = x.find(NOTICE_TITLE)
    if shot:
        x.screenshot(shot)
    {"return": lambda: notice.key("Return"), "click": notice.click_ok,
     "escape": lambda: notice.key("Escape"), "close": notice.close}[how]()
    notice.wait_gone()
    return notice


def answer_input(x, device=None, how="return", shot=None):
    """Replaces the entry's text with device (None: leaves the preset) and ends
    the input dialog by "return", "click", "escape" or "close". Returns the
    window and the time the dialog was ended."""
    dialog = x.find(INPUT_TITLE)
    if device is not None:
        dialog.key("ctrl+a")
        dialog.key("BackSpace")
        if device:
            dialog.type(device)
    if shot:
        x.screenshot(shot)
    {"return": lambda: dialog.key("Return"), "click": dialog.click_ok,
     "escape": lambda: dialog.key("Escape"), "close": dialog.close}[how]()
    ended = time.monotonic()
    dialog.wait_gone()
    return dialog, ended


def answer(x, device, artifacts=None, tag="dialog"):
    """The usual answers: OK on the notice, then device typed and accepted."""
    answer_notice(x, shot=artifacts and os.path.join(artifacts, tag + ".notice.png"))
    return answer_input(x, device, shot=artifacts and os.path.join(artifacts, tag + ".input.png"))


# --- running test cases ------------------------------------------------------------------------------------------


class Context:
    """What a case is given: the host and library under test, where to
    leave screenshots, and a scratch folder of the attempt's own."""

    def __init__(self, args, scratch):
        self.scratch = scratch
        self.host = args.host
        self.library = args.library
        self.spy = args.spy
        self.width = 16 if (args.library or "").endswith("16.so") else 8
        self.artifacts = args.artifacts
        self.case = args.case

    def shot(self, what):
        """A screenshot path for this case: artifacts/e2e/w8.case.what.png."""
        if not self.artifacts:
            return None
        return os.path.join(self.artifacts, "e2e", "w%d.%s.%s.png" % (self.width, self.case, what))

    def start(self, calls=(), options=(), **kwargs):
        return Host(self.host, self.library, calls, options, **kwargs)


def rerun_in_mount_namespace(inside, value, why_root):
    """Runs this same script again, with its arguments, in a private mount
    namespace, the variable inside set to value there; its exit status, or
    SKIP (saying why) where that cannot be had."""
    if os.geteuid() != 0:
        print("SKIP: " + why_root)
        return SKIP
    if shutil.which("unshare") is None or subprocess.run(
            ["unshare", "-m", "--propagation", "private", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        print("SKIP: no private mount namespace (unshare -m) here")
        return SKIP
    return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, *sys.argv],
                          env=dict(os.environ, **{inside: value})).returncode


def main(cases, before=None, options=("--library",), context=Context):
    """Runs one case by name (exit 0 pass, 1 fail, SKIP) or lists them.
    before(args) runs first, and ends the run with its status if it gives
    one; options are the paths the case is given besides --host, --spy and
    --artifacts; context(args, scratch) makes what the case is given. A case
    that fails because a key press was lost is tried again, three times in
    all, each time with a new scratch folder."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    for option in ("--host", "--spy", "--artifacts", *options):
        parser.add_argument(option)
    parser.add_argument("case", nargs="?")
    args, _ = parser.parse_known_args()
    if args.list:
        print("\n".join(cases))
        return 0
    if args.case not in cases:
        print("unknown case %r" % args.case, file=sys.stderr)
        return 2
    if before is not None:
        status = before(args)
        if status is not None:
            return status
    for attempt in range(1, 4):
        with tempfile.TemporaryDirectory(prefix="pilote-case-") as scratch:
            try:
                cases[args.case](context(args, scratch))
                break
            except Mistyped as failure:
                print("attempt %d: %s" % (attempt, failure), file=sys.stderr)
                if attempt == 3:
                    print("FAIL %s: %s" % (args.case, failure), file=sys.stderr)
                    return 1
            except Failure as failure:
                print("FAIL %s: %s" % (args.case, failure), file=sys.stderr)
                return 1
    print("PASS " + args.case)
    return 0


def run_command(argv):
    """harness.py run: load the library, answer the dialogs with --device, run
    the calls, print the host's output and exit with its status."""
    parser = argparse.ArgumentParser(prog="harness.py run")
    parser.add_argument("--host", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--device", required=True, help="the text typed into the device dialog")
    parser.add_argument("--artifacts", help="folder for screenshots of the two dialogs")
    parser.add_argument("--option", action="append", default=[], help="an option for pilote_host, e.g. --times")
    parser.add_argument("calls", nargs="*")
    args = parser.parse_args(argv)
    with Xvfb() as x:
        host = Host(args.host, args.library, args.calls, args.option, env=x.env)
        try:
            answer(x, args.device, args.artifacts, os.path.basename(args.library))
            status = host.finish(600)
        finally:
            host.kill()
    sys.stdout.write(host.output() + "\n")
    sys.stderr.write(host.stderr.decode(errors="replace"))
    return status


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "run":
        sys.exit(run_command(sys.argv[2:]))
    print(__doc__)
    sys.exit(2)
