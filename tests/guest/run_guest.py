#!/usr/bin/python3
"""Boots the guest machine (scripts/guest-image.sh) under QEMU with two
simulated boards on real USB-serial drivers, runs checks inside it and reports
their results.

    run_guest.py --image build/guest --build build [--check NAME]... [--keep DIR]

Outside the guest: one board_sim per line, each on its own pseudo-terminal.
The Uno's board is joined to a virtio port, which the guest copies to the
gadget side of its cdc_acm line; the FTDI board is the chardev of QEMU's
usb-serial, which the guest's ftdi_sio drives. The checks reach both boards
and QEMU itself through one more virtio port, pilote.control, a line each way
(guest.py):

    acm COMMAND / ftdi COMMAND   a board_sim command; its reply line
    qemu unplug ftdi             QEMU takes the FTDI chip off its bus; "ok"
    qemu plug ftdi               and puts it back, with the same serial number
    qemu plug other / unplug other
                                 a second FTDI chip with another serial number,
                                 on a line that nothing answers

A check is a program run as root in the guest, the share at /share with the
built programs in /share/bin and guest.py in /share/lib; it prints what it
found and exits 0 when it passed. Ours are in tests/guest/checks/; another
test names its own by path with --check (any number, run in that order). QEMU is always stopped, and the scratch
folder removed, however the run ends.
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "demo"))
import sim_session  # noqa: E402

# desktop_rule installs the boards' udev rule, which changes what udev gives
# both lines, and removes it: last.
DEFAULT_CHECKS = ["lines", "readings", "harmless_scan", "no_dialout", "replug", "recording", "desktop_rule"]
BOOT_LIMIT_S = 240  # the kernel, udev and both lines under software emulation
RUN_LIMIT_S = 1500  # the whole run, boot and checks
SKIP = 77  # CTest's SKIP_RETURN_CODE
# QEMU's FTDI chips: the board's, and another one with its own serial number
# whose line nothing answers (a ring buffer), which the library must not take
# for the board.
FTDI_CHIPS = {
    "ftdi": {"chardev": "ftdi", "serial": "A50285BI"},
    "other": {"chardev": "other", "serial": "A50285BJ"},
}


def ftdi_chip(name):
    """device_add's arguments for one of FTDI_CHIPS."""
    return dict(driver="usb-serial", bus="xhci.0", id=name, **FTDI_CHIPS[name])


def stage(share, build, checks):
    """The guest's share: its first process, the checks and what they load."""
    shutil.copy(os.path.join(HERE, "init.sh"), share)
    os.makedirs(os.path.join(share, "checks"))
    for name in os.listdir(os.path.join(HERE, "checks")):
        shutil.copy(os.path.join(HERE, "checks", name), os.path.join(share, "checks"))
    names = []
    for check in checks:  # a name of checks/, or the path of a program of another test
        if os.sep in check:
            shutil.copy(check, os.path.join(share, "checks"))
        names.append(os.path.basename(check))
    with open(os.path.join(share, "checks", "list"), "w") as listed:
        listed.write("\n".join(names) + "\n")
    lib = os.path.join(share, "lib")
    os.makedirs(lib)
    for path in ["tests/guest/guest.py", "tests/e2e/harness.py", "demo/sim_session.py"]:
        shutil.copy(os.path.join(SOURCE, path), lib)
    bin_ = os.path.join(share, "bin")
    os.makedirs(bin_)
    for path in ["pilote8.so", "pilote16.so", "tests/host/pilote_host", "tools/pilote-diag/pilote-diag",
                 "tests/e2e/gtk_spy.so", "tests/guest/guest_record", "libpilote/libpilote.so.1"]:
        shutil.copy(os.path.join(build, path), bin_)
    # pilote-diag's catalogues, where it looks beside itself.
    locale = os.path.join(build, "tools", "pilote-diag", "locale")
    if os.path.isdir(locale):
        shutil.copytree(locale, os.path.join(bin_, "locale"))
    # The boards' udev rule and the package's scripts that apply and undo it.
    udev = os.path.join(share, "udev")
    os.makedirs(udev)
    shutil.copy(os.path.join(build, "udev", "70-pilote.rules"), udev)
    for script in ("pilote.postinst", "pilote.postrm"):
        shutil.copy(os.path.join(SOURCE, "packaging", script), udev)
    return names


class Qmp:
    """QEMU's monitor protocol on a Unix socket, one command at a time."""

    def __init__(self, path, limit_s):
        deadline = time.monotonic() + limit_s
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.file = self.sock.makefile("rw")
        self.events = []
        self._read()  # the greeting
        self.execute("qmp_capabilities")

    def _read(self):
        line = self.file.readline()
        if not line:
            raise EOFError("QEMU closed its monitor")
        return json.loads(line)

    def execute(self, command, **arguments):
        self.file.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            message = self._read()
            if "event" in message:
                self.events.append(message)
            elif "error" in message:
                raise RuntimeError("%s: %s" % (command, message["error"].get("desc")))
            else:
                return message.get("return")

    def wait_event(self, name, limit_s):
        self.sock.settimeout(limit_s)
        try:
            while not any(e["event"] == name for e in self.events):
                message = self._read()
                if "event" in message:
                    self.events.append(message)
        finally:
            self.sock.settimeout(None)

    def close(self):
        self.sock.close()


class Control:
    """The guest's requests on pilote.control, answered one line each."""

    def __init__(self, listener, boards, qmp):
        self.listener, self.boards, self.qmp = listener, boards, qmp
        self.log = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection, connection.makefile("rw") as lines:
            for line in lines:
                reply = self.answer(line.strip())
                self.log.append("%s -> %s" % (line.strip(), reply))
                lines.write(reply + "\n")
                lines.flush()

    def answer(self, line):
        target, _, command = line.partition(" ")
        if target in self.boards:
            try:
                return self.boards[target].command(command)
            except sim_session.Failure as failure:
                return "error %s" % failure
        words = line.split()
        try:
            if len(words) == 3 and words[:2] == ["qemu", "unplug"] and words[2] in FTDI_CHIPS:
                self.qmp().events.clear()
                self.qmp().execute("device_del", id=words[2])
                self.qmp().wait_event("DEVICE_DELETED", 60)
                return "ok"
            if len(words) == 3 and words[:2] == ["qemu", "plug"] and words[2] in FTDI_CHIPS:
                self.qmp().execute("device_add", **ftdi_chip(words[2]))
                return "ok"
        except (OSError, RuntimeError, EOFError) as failure:
            return "error %s" % failure
        return "error unknown request %r" % line


def run(args, scratch):
    if not os.path.exists(os.path.join(args.image, "root.ext4")):
        print("run_guest: no guest image in %s (scripts/guest-image.sh makes it, as root)" % args.image)
        return SKIP
    share = os.path.join(scratch, "share")
    os.makedirs(share)
    checks = stage(share, args.build, args.check or DEFAULT_CHECKS)

    boards = {name: sim_session.SimBoard(args.sim, args.firmware) for name in ("acm", "ftdi")}
    control_path = os.path.join(scratch, "control")
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(control_path)
    listener.listen(1)
    qmp_path = os.path.join(scratch, "qmp")
    qmp = []

    def monitor():
        if not qmp:
            qmp.append(Qmp(qmp_path, 10))
        return qmp[0]

    control = Control(listener, boards, monitor)
    console = os.path.join(scratch, "console.log")
    command = [
        "qemu-system-x86_64", "-accel", "tcg", "-smp", "1", "-m", "1024", "-nodefaults", "-no-user-config",
        "-display", "none", "-no-reboot",
        "-kernel", os.path.join(args.image, "vmlinuz"), "-initrd", os.path.join(args.image, "initrd.img"),
        "-append", "console=ttyS0 root=/dev/vda ro init=/lib/systemd/systemd quiet loglevel=4 panic=-1 preempt=full",
        "-drive", "file=%s,format=raw,if=virtio,readonly=on" % os.path.join(args.image, "root.ext4"),
        "-virtfs", "local,path=%s,mount_tag=share,security_model=none,id=share" % share,
        "-serial", "file:" + console,
        "-qmp", "unix:%s,server=on,wait=off" % qmp_path,
        "-device", "virtio-serial-pci",
        "-chardev", "serial,id=acm,path=%s" % boards["acm"].path,
        "-device", "virtserialport,chardev=acm,name=pilote.acm",
        "-chardev", "socket,id=control,path=%s" % control_path,
        "-device", "virtserialport,chardev=control,name=pilote.control",
        "-device", "qemu-xhci,id=xhci",
        "-chardev", "serial,id=ftdi,path=%s" % boards["ftdi"].path,
        "-device", ",".join(["usb-serial"] + ["%s=%s" % item for item in ftdi_chip("ftdi").items()
                                               if item[0] != "driver"]),
        # A ring buffer, not null: QEMU attaches a usb-serial only once its
        # chardev is open, which a null one never is.
        "-chardev", "ringbuf,id=other",
    ]
    started = time.monotonic()
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    results = os.path.join(share, "results")
    status = 1
    try:
        deadline = started + BOOT_LIMIT_S
        while not os.path.exists(os.path.join(results, "boot-seconds")):
            if qemu.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the guest did not come up")
            time.sleep(0.2)
        booted = time.monotonic() - started
        try:
            qemu.wait(max(1, args.limit - (time.monotonic() - started)))
        except subprocess.TimeoutExpired:
            raise RuntimeError("the guest ran past %d s" % args.limit)
        status = report(results, checks, booted, time.monotonic() - started)
    except RuntimeError as failure:
        print("run_guest: %s" % failure, file=sys.stderr)
        status = 1
    finally:
        if qemu.poll() is None:
            qemu.kill()
        qemu.wait()
        output = qemu.stdout.read().decode(errors="replace").strip()
        for q in qmp:
            q.close()
        listener.close()
        for board in boards.values():
            board.stop()
        if status != 0:
            if output:
                print("qemu: " + output, file=sys.stderr)
            with open(console, errors="replace") as text:
                print("--- the guest's console\n" + text.read()[-6000:], file=sys.stderr)
            print("--- control requests\n" + "\n".join(control.log[-40:]), file=sys.stderr)
        if args.keep:
            shutil.copytree(results, args.keep, dirs_exist_ok=True)
            shutil.copy(console, args.keep)
    return status


def report(results, checks, booted, total):
    print("guest: up %.1f s after QEMU started (%s s of the guest's own clock)"
          % (booted, open(os.path.join(results, "boot-seconds")).read().strip()))
    status = 0
    for check in checks:
        log = os.path.join(results, check + ".log")
        ran = os.path.join(results, check + ".status")
        if not os.path.exists(ran):
            print("=== %s: did not run" % check)
            status = 1
            continue
        code, begun, ended = open(ran).read().split()
        print("=== %s: %s in %.1f s" % (check, "passed" if code == "0" else "FAILED (%s)" % code,
                                       float(ended) - float(begun)))
        with open(log, errors="replace") as text:
            print(text.read().rstrip())
        if code != "0":
            status = 1
    print("guest: the whole run took %.1f s" % total)
    return status


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=True, help="the folder scripts/guest-image.sh made")
    parser.add_argument("--build", required=True, help="the build folder with the libraries and programs")
    parser.add_argument("--sim", required=True)
    parser.add_argument("--firmware", required=True)
    parser.add_argument("--check", action="append",
                        help="a check to run: a name of checks/ or a program's path (default: all of checks/)")
    parser.add_argument("--limit", type=int, default=RUN_LIMIT_S, help="seconds for the whole run")
    parser.add_argument("--keep", help="copy the results and the console here")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="guest-") as scratch:
        return run(args, scratch)


if __name__ == "__main__":
    sys.exit(main())
