#!/usr/bin/python3
"""A board's whole life on the simulated board, with its boot loader and its
reset when the line opens: the library's load (its device scan's probes
restart the board too) reads right after its pause, and pilote-diag --flash
puts the firmware on a blank board or over someone else's sketch, or says why
it cannot.

    test_boot.py --sim=board_sim --firmware=pilote_board.elf --other=other_sketch.hex
                 --diag=pilote-diag --host pilote_host --library pilote8.so CASE

The load cases make /dev/ttyACM0 the board, as an Uno is, so that the scan's
probes reach it: in a private mount namespace with a tmpfs over /dev (as the
scan's own tests do), which needs root; skipped without.
"""

import argparse
import grp
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import sim_session  # noqa: E402
from sim_session import harness  # noqa: E402
import test_scan  # noqa: E402  (the private /dev)

check = harness.check
paths = {}

A1_VOLTS = 3.3
A1_COUNT = 675  # 3.3 V x 1024 / 5 V
FLASH_LIMIT_S = 180  # two rates tried, two tries each, and the check: well under a minute here
SCAN_PROBES = 2  # the load lists the ports twice: for the proposal and for the message
NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def board(firmware, bootloader):
    b = sim_session.SimBoard(paths["sim"], firmware, bootloader=bootloader)
    b.analog(1, A1_VOLTS)
    return b


def load_and_read(ctx, b, device):
    """The library loaded on `device` (its dialog answered on a private
    Xvfb); its first reading, ea(1), must be right."""
    with harness.Xvfb() as x:
        session = sim_session.HostSession(ctx.host, ctx.library, device, display=x)
        try:
            got = session("ea 1")
            check(got == A1_COUNT, "the first reading after the load, ea(1) at %g V: %r, not %d"
                  % (A1_VOLTS, got, A1_COUNT))
            check(session.finish() == 0, "the host did not end cleanly:\n" + session.host.output())
        finally:
            session.close()


def flash(device, env=None, prefix=()):
    """pilote-diag --flash device: (exit status, what it printed)."""
    environment = {k: v for k, v in os.environ.items() if k not in ("LANGUAGE", "LC_ALL")}
    environment.update({"LC_ALL": "C", **(env or {})})
    run = subprocess.run([*prefix, paths["diag"], "--flash", device], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, env=environment, timeout=FLASH_LIMIT_S)
    print(run.stdout)
    return run.returncode, run.stdout


# --- the load -------------------------------------------------------------------------------------------------

def load_through_scan(bootloader):
    def run(ctx):
        b = board(paths["firmware"], bootloader)
        try:
            os.symlink(b.path, "/dev/ttyACM0")
            # The pilote firmware on the board already: the boot is what is tried.
            load_and_read(ctx, b, b.path)
            resets = b.resets()
            print("%s: %d resets for a load (window %.1f ms)" % (bootloader, resets, b.ready()))
            check(resets == SCAN_PROBES + 1, "a load reset the board %d times, not %d (the scan's two probes and "
                  "the open)" % (resets, SCAN_PROBES + 1))
        finally:
            b.stop()
    return run


def in_private_dev(args):
    if args.case.startswith("load_"):
        return test_scan.enter_namespace(args)
    return None


# --- flashing -------------------------------------------------------------------------------------------------

def flash_then_read(firmware, bootloader, rate):
    """A board that does not run the pilote firmware (`firmware`: a key of
    paths, or None for a blank board) is flashed at `rate`, then the library
    reads it right."""
    def run(ctx):
        b = board(paths[firmware] if firmware else None, bootloader)
        try:
            status, said = flash(b.path)
            check(status == 0, "pilote-diag --flash ended with %d" % status)
            check("At %s bit/s" % rate in said and "written and verified" in said, "not flashed at %s bit/s" % rate)
            check('The board answers: "EA0" reads' in said, "no EA0 check after the flash")
            load_and_read(ctx, b, b.path)
        finally:
            b.stop()
    return run


def no_boot_loader(ctx):
    """A board flashed without a boot loader (by a programmer) answers
    neither rate: a clear message, and a non-zero status."""
    b = board(paths["other"], "none")
    try:
        status, said = flash(b.path)
        check(status == 1, "pilote-diag --flash ended with %d, not 1" % status)
        check("No boot loader answered on %s at either rate." % b.path in said, "no message for the missing boot loader")
        check("Checking that the board answers" not in said, "a board answered although nothing was flashed")
    finally:
        b.stop()


def verify_failed(ctx):
    """A worn flash cell that no longer takes a write: the verify fails,
    and pilote-diag says so rather than that nothing answered."""
    b = board(None, "optiboot")
    try:
        b.command("wear 256")  # inside the firmware's first page
        status, said = flash(b.path)
        check(status == 1, "pilote-diag --flash ended with %d, not 1" % status)
        check("does not read back the same" in said, "no message for the failed verify")
        check("Checking that the board answers" not in said, "a failed verify went on to the check")
    finally:
        b.stop()


def without_avrdude(ctx):
    """In French, with no avrdude on the PATH."""
    status, said = flash(paths["other"], env={"PATH": "/nonexistent", "LC_ALL": "C.UTF-8", "LANGUAGE": "fr"})
    check(status == 1, "pilote-diag --flash ended with %d, not 1" % status)
    check("%s n'est pas un périphérique série." % paths["other"] in said, "no French message for a file that is no device")
    b = board(None, "optiboot")
    try:
        status, said = flash(b.path, env={"PATH": "/nonexistent", "LC_ALL": "C.UTF-8", "LANGUAGE": "fr"})
        check(status == 1, "pilote-diag --flash ended with %d, not 1" % status)
        check("avrdude n'est pas installé : sudo apt install avrdude" in said, "no French message for a missing avrdude")
    finally:
        b.stop()


def refused_and_busy(ctx):
    """A user outside the terminal's group, then the line held by another
    program (TIOCEXCL): each has its message. Needs root to be someone else."""
    if os.geteuid() != 0:
        print("SKIP: needs root to run pilote-diag as another user")
        raise SystemExit(harness.SKIP)
    # pilote-diag finds the firmware beside it in the build tree; a tree under
    # a folder of root's own (/root is 700) is out of the other user's reach.
    hex_file = os.path.join(os.path.dirname(paths["diag"]), "..", "..", "firmware", "pilote_board.hex")
    if subprocess.run([*NOBODY, "test", "-x", paths["diag"], "-a", "-r", hex_file]).returncode != 0:
        print("SKIP: the user nobody cannot reach the build tree")
        raise SystemExit(harness.SKIP)
    b = board(None, "optiboot")
    try:
        os.chmod(b.path, 0o600)
        status, said = flash(b.path, prefix=NOBODY)
        group = grp.getgrgid(os.stat(b.path).st_gid).gr_name
        check(status == 1 and "Permission denied on %s (group %s)." % (b.path, group) in said,
              "no message for the permission")
        os.chmod(b.path, 0o666)
        holder = os.open(b.path, os.O_RDWR | os.O_NOCTTY)
        try:
            import fcntl
            import termios
            fcntl.ioctl(holder, termios.TIOCEXCL)
            status, said = flash(b.path, prefix=NOBODY)
        finally:
            os.close(holder)
        check(status == 1 and "%s is busy, held by another program" % b.path in said, "no message for a busy line")
    finally:
        b.stop()


cases = {
    "load_optiboot": load_through_scan("optiboot"),
    "load_atmegaboot": load_through_scan("atmegaboot"),
    "flash_blank": flash_then_read(None, "optiboot", "115200"),
    "flash_other_sketch": flash_then_read("other", "atmegaboot", "57600"),
    "no_boot_loader": no_boot_loader,
    "verify_failed": verify_failed,
    "without_avrdude": without_avrdude,
    "refused_and_busy": refused_and_busy,
}


def board_paths(args):
    parser = argparse.ArgumentParser()
    for name in ("sim", "firmware", "other", "diag"):
        parser.add_argument("--" + name, required=True)
    known, _ = parser.parse_known_args()
    paths.update(vars(known))
    return in_private_dev(args)


if __name__ == "__main__":
    sys.exit(harness.main(cases, before=board_paths))
