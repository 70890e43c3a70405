#!/usr/bin/python3
"""The device scan on fake /dev/ttyUSBn and /dev/ttyACMn nodes: each case runs
in a private mount namespace with a tmpfs over /dev, in which the nodes are
links to pseudo-terminals (or files, folders, dangling links), so the
machine's own /dev is never touched. Needs root and unshare; skipped without.
test_scan.py --host H --library L --spy S [--artifacts D] CASE."""

import os
import subprocess
import tempfile

from harness import FakeBoard, Xvfb, answer_input, answer_notice, check, main, rerun_in_mount_namespace

INSIDE = "PILOTE_SCAN_NAMESPACE"
SB_SENT = b"SBA1\r"

# nodes under /dev: "pty" (a link to a board double), "file", "folder" or
# "dangling"; the list and the preset the input dialog must show; what is
# typed (None: the preset is accepted as it is); the node that must become
# port 0 (None: none of them).
SCANS = {
    "none": ({}, "", "/dev/ttyUSB", None, None),
    "usb10_proposes_usb0": ({"ttyUSB10": "pty"}, "|/dev/ttyUSB10", "/dev/ttyUSB0", None, None),
    "acm3_proposes_usb3": ({"ttyACM3": "pty"}, "|/dev/ttyACM3", "/dev/ttyUSB3", None, None),
    "last_usb_proposed": ({"ttyUSB0": "pty", "ttyUSB1": "pty"}, "|/dev/ttyUSB0|/dev/ttyUSB1", "/dev/ttyUSB1",
                          None, "ttyUSB1"),
    "usb_before_acm": ({"ttyACM0": "pty", "ttyUSB0": "pty", "ttyUSB20": "pty", "ttyACM20": "pty",
                        "ttyUSB21": "pty", "ttyACM21": "pty", "ttyUSB5": "file", "ttyUSB7": "folder",
                        "ttyUSB8": "dangling", "ttyUSB05": "pty", "ttyUSB": "pty"},
                       "|/dev/ttyUSB0|/dev/ttyUSB20|/dev/ttyACM0|/dev/ttyACM20", "/dev/ttyUSB0", None, "ttyUSB0"),
    "unlisted_typed": ({"ttyACM21": "pty"}, "", "/dev/ttyUSB", "/dev/ttyACM21", "ttyACM21"),
}


def make_nodes(nodes, boards, scratch):
    for name, kind in nodes.items():
        path = "/dev/" + name
        if kind == "pty":
            boards[name] = FakeBoard()
            os.symlink(boards[name].path, path)
        elif kind == "file":
            open(path, "wb").close()
        elif kind == "folder":
            os.mkdir(path)
        else:
            os.symlink(os.path.join(scratch, "gone"), path)


def scan_case(nodes, shown, preset, typed, chosen):
    def run(ctx):
        boards = {}
        with tempfile.TemporaryDirectory() as scratch:
            try:
                make_nodes(nodes, boards, scratch)
                with Xvfb() as x:
                    host = ctx.start(["sb", 0, 1], ["--fds"], env=x.env, spy=ctx.spy)
                    try:
                        answer_notice(x)
                        answer_input(x, typed, shot=ctx.shot("input"))
                        check(host.finish() == 0, "host failed: " + host.output())
                        labels = host.gtk_calls("label")
                        check(labels[1:] == [("disponibles : " + shown).encode()], "label %r" % labels[1:])
                        check(host.gtk_calls("entry") == [preset.encode()], "preset %r" % host.gtk_calls("entry"))
                    finally:
                        host.kill()
                for name, board in boards.items():
                    expected = SB_SENT if name == chosen else b""
                    got = board.received(len(expected), 1.0)
                    check(got == expected, "/dev/%s received %r" % (name, got))
                opened = host.wait_line("^fds")[0].string.split()[1:]
                expected = [boards[chosen].path] if chosen else []
                check(opened == expected, "open after load: %r, not %r" % (opened, expected))
            finally:
                for board in boards.values():
                    board.close()
    return run


cases = {"scan." + name: scan_case(*case) for name, case in SCANS.items()}


def private_dev():
    """A tmpfs over /dev holding only what a process needs (null, zero,
    random, ptmx and the pseudo-terminals, shm, the fd links)."""
    stage = tempfile.mkdtemp(prefix="dev-")
    subprocess.run(["mount", "--rbind", "/dev", stage], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/dev"], check=True)
    for name in ["null", "zero", "full", "random", "urandom", "tty"]:
        if os.path.exists(os.path.join(stage, name)):
            open("/dev/" + name, "wb").close()
            subprocess.run(["mount", "--bind", os.path.join(stage, name), "/dev/" + name], check=True)
    for name in ["pts", "shm"]:
        if os.path.isdir(os.path.join(stage, name)):
            os.mkdir("/dev/" + name)
            subprocess.run(["mount", "--rbind", os.path.join(stage, name), "/dev/" + name], check=True)
    # The multiplexer of the pseudo-terminals mounted just above (root may
    # open it whatever its mode).
    for name, target in [("ptmx", "pts/ptmx"), ("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"), ("stdout", "/proc/self/fd/1"),
                         ("stderr", "/proc/self/fd/2")]:
        os.symlink(target, "/dev/" + name)
    subprocess.run(["umount", "-l", stage], check=True)
    os.rmdir(stage)


def enter_namespace(args):
    """Outside: runs this same case again inside a private mount namespace.
    Inside: lays the private /dev and lets the case run."""
    if os.environ.get(INSIDE) == "1":
        private_dev()
        return None
    return rerun_in_mount_namespace(INSIDE, "1", "the scan cases need root to mount a private /dev")


if __name__ == "__main__":
    raise SystemExit(main(cases, enter_namespace))
