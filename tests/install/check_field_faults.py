"""pilote-diag's diagnosis of the faults met in the field, on fake machines:
for each case a folder laid out as the parts of a system it reads (sys/,
proc/, run/udev/data, the udev rules folders, dev/), which pilote-diag is
pointed at with PILOTE_DIAG_ROOT. Each case runs in English and in French;
the library given does not exist, so pilote-diag ends after its diagnosis.

  check_field_faults.py faults DIAG
      the boards on USB and what keeps each from the library: no serial
      device (driver missing, brltty's rules), ModemManager free to probe
      it, a program holding it
  check_field_faults.py permission DIAG FOLDER
      a board's device the user may not open, as root's "nobody" (root
      only: it makes the device node and sets its ACL): the group, the
      ACL, whether this session is at the seat. The fake machines are made
      in FOLDER, which nobody can reach (TMPDIR may not be)

DIAG_TEST_LOCALES: the locales folder of check_diag.py's locales check.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_diag import SETTINGS, fail, locale_env, run_diag  # noqa: E402

BOARDS = ("Boards on USB (the USB IDs of the pilote udev rule):",
          "Cartes sur l'USB (identifiants USB de la règle udev de pilote) :")
NO_BOARD = ("  none", "  aucune")
UNO = ("  1-1     2341:0043 (cdc_acm): /dev/ttyACM0", "  1-1     2341:0043 (cdc_acm): /dev/ttyACM0")
CH340_ALONE = ("  1-2     1a86:7523 (ch341): no serial device", "  1-2     1a86:7523 (ch341): pas de port série")
FTDI_ALONE = ("  1-3     0403:6001 (ftdi_sio): no serial device",
              "  1-3     0403:6001 (ftdi_sio): pas de port série")
CH340_DRIVER = ("    its driver is missing: the kernel module ch341 (sudo modprobe ch341, then unplug the board and "
                "plug it in again)",
                "    son pilote manque : le module du noyau ch341 (sudo modprobe ch341, puis débranchez et "
                "rebranchez la carte)")


def brltty_line(folder, name):
    return (f"    brltty claimed it for a braille display (its rules: {folder}/{name}): turn them off with sudo ln -s "
            f"/dev/null /etc/udev/rules.d/{name}, then unplug the board and plug it in again",
            f"    brltty l'a pris pour un afficheur braille (ses règles : {folder}/{name}) : désactivez-les avec "
            f"sudo ln -s /dev/null /etc/udev/rules.d/{name}, puis débranchez et rebranchez la carte")


MM_NO_RULE = ("    ModemManager is running and /dev/ttyACM0 lacks ID_MM_DEVICE_IGNORE (the pilote udev rule is not "
              "installed): it sends the board AT commands for several seconds after each plug; install the pilote "
              "package, or sudo systemctl stop ModemManager",
              "    ModemManager tourne et /dev/ttyACM0 n'a pas ID_MM_DEVICE_IGNORE (la règle udev de pilote n'est "
              "pas installée) : il envoie des commandes AT à la carte pendant plusieurs secondes à chaque "
              "branchement ; installez le paquet pilote, ou sudo systemctl stop ModemManager")
MM_NOT_APPLIED = ("    ModemManager is running and /dev/ttyACM0 lacks ID_MM_DEVICE_IGNORE: the pilote udev rule is "
                  "installed but not applied to it yet (unplug the board and plug it in again)",
                  "    ModemManager tourne et /dev/ttyACM0 n'a pas ID_MM_DEVICE_IGNORE : la règle udev de pilote "
                  "est installée mais ne s'y applique pas encore (débranchez et rebranchez la carte)")


def held(device, command, pid, indent="    "):
    return (f"{indent}{device} is held by {command} (pid {pid}): close that program first (an Arduino IDE's serial "
            "monitor, another measurement program)",
            f"{indent}{device} est pris par {command} (pid {pid}) : fermez d'abord ce programme (le moniteur série "
            "de l'IDE Arduino, un autre logiciel de mesure)")


BRLTTY_RULES = """# brltty's own: claim the USB-serial chips of braille displays
ENV{PRODUCT}=="1a86/7523/*", ENV{BRLTTY_BRAILLE_DRIVER}="bm", GOTO="brltty_usb_run"
ENV{PRODUCT}=="403/6001/*", ENV{BRLTTY_BRAILLE_DRIVER}="at", GOTO="brltty_usb_run"
"""
MM_IGNORED = "E:ID_MM_DEVICE_IGNORE=1\nG:uaccess\nG:seat\n"
MM_MISSING = "E:ID_VENDOR_ID=2341\n"


class Machine:
    """A fake machine's files under a scratch folder."""

    def __init__(self, root):
        self.root = root

    def write(self, path, text=""):
        full = os.path.join(self.root, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def link(self, path, target):
        full = os.path.join(self.root, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        os.symlink(target, full)

    def usb_device(self, name, vendor, product, driver=None):
        """A USB device with one interface, bound to driver if given."""
        device = f"sys/bus/usb/devices/{name}"
        self.write(f"{device}/idVendor", vendor + "\n")
        self.write(f"{device}/idProduct", product + "\n")
        os.makedirs(os.path.join(self.root, device, f"{name}:1.0"))
        if driver:
            self.link(f"{device}/{name}:1.0/driver", f"../../../../../bus/usb/drivers/{driver}")
        # sysfs's links that lead back up: not to be followed.
        self.link(f"{device}/subsystem", "../../../../bus/usb")
        return device

    def acm_board(self, name="1-1", tty="ttyACM0", numbers="166:0", udev=MM_IGNORED):
        device = self.usb_device(name, "2341", "0043", "cdc_acm")
        self.write(f"{device}/{name}:1.0/tty/{tty}/dev", numbers + "\n")
        if udev is not None:
            self.write(f"run/udev/data/c{numbers}", udev)

    def process(self, pid, command, *devices):
        self.write(f"proc/{pid}/comm", command + "\n")
        os.makedirs(os.path.join(self.root, f"proc/{pid}/fd"), exist_ok=True)
        for fd, device in enumerate(devices, start=3):
            self.link(f"proc/{pid}/fd/{fd}", device)


def clean(m):
    # The root hub and a mouse: not boards.
    m.usb_device("usb1", "1d6b", "0002", "hub")
    m.usb_device("1-4", "046d", "c077", "usbhid")
    m.acm_board()
    m.process(500, "ModemManager")
    m.write("usr/lib/udev/rules.d/70-pilote.rules", "# installed\n")


def driver_missing(m):
    m.usb_device("1-2", "1a86", "7523")


def brltty_claimed(m):
    m.usb_device("1-2", "1a86", "7523", "usbfs")
    m.write("usr/lib/udev/rules.d/85-brltty.rules", BRLTTY_RULES)
    m.process(600, "brltty")


def brltty_ftdi(m):
    # Its PRODUCT has no leading zero: 403/6001/...
    m.usb_device("1-3", "0403", "6001")
    m.write("usr/lib/udev/rules.d/85-brltty.rules", BRLTTY_RULES)


def brltty_masked(m):
    m.usb_device("1-2", "1a86", "7523")
    m.write("usr/lib/udev/rules.d/85-brltty.rules", BRLTTY_RULES)
    m.link("etc/udev/rules.d/85-brltty.rules", "/dev/null")


def brltty_in_etc(m):
    # A local copy in /etc is the one udev reads.
    m.usb_device("1-2", "1a86", "7523")
    m.write("usr/lib/udev/rules.d/85-brltty.rules", "# lines removed\n")
    m.write("etc/udev/rules.d/85-brltty.rules", BRLTTY_RULES)


def modem_manager(m):
    m.acm_board(udev=MM_MISSING)
    m.process(500, "ModemManager")


def modem_manager_no_database(m):
    m.acm_board(udev=None)
    m.process(500, "ModemManager")


def modem_manager_rule_installed(m):
    modem_manager(m)
    m.write("usr/lib/udev/rules.d/70-pilote.rules", "# installed\n")


def modem_manager_stopped(m):
    m.acm_board(udev=MM_MISSING)


def busy(m):
    m.acm_board()
    m.process(4242, "arduino", "/dev/null", "/dev/ttyACM0")
    m.process(4300, "bash", "/dev/pts/1")


def busy_other_device(m):
    # A device that is no known board (an adapter of another make), held.
    m.write("dev/ttyUSB0")
    m.process(4242, "minicom", "/dev/ttyUSB0")


# (name, how the machine is laid, lines that must be printed, (English, French);
#  English texts that must not be)
FAULT_CASES = [
    ("no board", lambda m: None, [NO_BOARD], ["is held by", "ModemManager"]),
    ("a board that works, ModemManager kept off", clean, [UNO], ["ModemManager", "is held by", "driver"]),
    ("a CH340 without its driver", driver_missing, [CH340_ALONE, CH340_DRIVER], ["brltty"]),
    ("a CH340 that brltty claimed", brltty_claimed, [CH340_ALONE, brltty_line("/usr/lib/udev/rules.d",
                                                                            "85-brltty.rules")], ["driver"]),
    ("an FTDI chip that brltty claims", brltty_ftdi, [FTDI_ALONE, brltty_line("/usr/lib/udev/rules.d",
                                                                           "85-brltty.rules")], []),
    ("brltty's rules masked in /etc", brltty_masked, [CH340_ALONE, CH340_DRIVER], ["brltty"]),
    ("brltty's rules copied into /etc", brltty_in_etc,
     [CH340_ALONE, brltty_line("/etc/udev/rules.d", "85-brltty.rules")], []),
    ("ModemManager, no pilote rule", modem_manager, [UNO, MM_NO_RULE], []),
    ("ModemManager, a board udev has no record of", modem_manager_no_database, [UNO, MM_NO_RULE], []),
    ("ModemManager, the rule installed but not applied", modem_manager_rule_installed, [UNO, MM_NOT_APPLIED], []),
    ("no ModemManager", modem_manager_stopped, [UNO], ["ModemManager"]),
    ("a board held by the Arduino IDE", busy, [UNO, held("/dev/ttyACM0", "arduino", 4242)], ["bash", "pts"]),
    ("another device held", busy_other_device, [NO_BOARD, held("/dev/ttyUSB0", "minicom", 4242, "  ")], []),
]


def check_lines(case, language, out, lines, absent):
    want, other = (0, 1) if language == "en" else (1, 0)
    printed = out.splitlines()
    for pair in [BOARDS] + lines:
        if pair[want] not in printed:
            fail(f"{case} ({language}): no line {pair[want]!r}", out)
        if pair[other] != pair[want] and pair[other] in printed:
            fail(f"{case} ({language}): a line in the other language: {pair[other]!r}", out)
    if language == "en":
        for text in absent:
            if text in out:
                fail(f"{case}: {text!r} should not be printed", out)


def run_case(diag, case, lay, lines, absent, user=(), folder=None):
    with tempfile.TemporaryDirectory(dir=folder) as root:
        os.chmod(root, 0o755)
        lay(Machine(root))
        missing = os.path.join(root, "absent.so")
        for language in ("en", "fr"):
            env = locale_env(SETTINGS[language][0], PILOTE_DIAG_ROOT=root)
            env.pop("DISPLAY", None)
            status, out, err = run_diag([*user, diag, missing], env, timeout=60)
            if status != 1:
                fail(f"{case} ({language}): exit status {status} with a missing library", out + err)
            check_lines(case, language, out, lines, absent)


def faults(diag):
    for case, lay, lines, absent in FAULT_CASES:
        run_case(diag, case, lay, lines, absent)


# The binary form of an ACL (system.posix_acl_access): the user entries
# given (uid, rw), and the owner, group, mask and other entries of mode 660.
def acl(*uids):
    entries = [(0x01, 6, 0xFFFFFFFF)] + [(0x02, 6, uid) for uid in uids]
    entries += [(0x04, 6, 0xFFFFFFFF), (0x10, 6, 0xFFFFFFFF), (0x20, 0, 0xFFFFFFFF)]
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


NOBODY = 65534
DAEMON = 1


def seat_board(m, session_uid, uaccess, acl_uids):
    """A board whose node is root:dialout 660, and this process in session 4
    of session_uid, active at seat0."""
    m.acm_board(udev=MM_IGNORED if uaccess else MM_MISSING)
    node = os.path.join(m.root, "dev/ttyACM0")
    os.makedirs(os.path.dirname(node), exist_ok=True)
    os.mknod(node, 0o660 | 0o020000, os.makedev(1, 3))
    os.chown(node, 0, int(subprocess.run(["getent", "group", "dialout"], capture_output=True, text=True)
                          .stdout.split(":")[2]))
    os.chmod(node, 0o660)
    if acl_uids:
        os.setxattr(node, "system.posix_acl_access", acl(*acl_uids))
    m.write("proc/self/cgroup", "0::/user.slice/user-%d.slice/session-4.scope\n" % session_uid)
    m.write("run/systemd/sessions/4", f"UID={session_uid}\nUSER=x\nACTIVE=1\nSTATE=active\nREMOTE=0\nSEAT=seat0\n")


def refused(what, en, fr):
    return (f"    /dev/ttyACM0: permission denied (group dialout; ACL for: {what[0]}){en}",
            f"    /dev/ttyACM0 : permission refusée (groupe dialout ; ACL pour : {what[1]}){fr}")


NOT_AT_SEAT = (", and this session is not active at the machine's seat (su, ssh, a service): open it from the "
               "desktop session at the machine, or join dialout",
               ", et cette session n'est pas active au poste de la machine (su, ssh, un service) : ouvrez-le "
               "depuis la session du bureau, sur la machine, ou rejoignez le groupe dialout")
NO_RULE = (" although this session is at the seat: the pilote udev rule is not applied to it (install the pilote "
           "package, then unplug the board and plug it in again), or join dialout",
           " alors que cette session est au poste : la règle udev de pilote ne s'y applique pas (installez le "
           "paquet pilote, puis débranchez et rebranchez la carte), ou rejoignez le groupe dialout")
TAGGED = (" although this session is at the seat and the device has the uaccess tag: unplug the board and plug it "
          "in again, or join dialout",
          " alors que cette session est au poste et que le périphérique a l'étiquette uaccess : débranchez et "
          "rebranchez la carte, ou rejoignez le groupe dialout")

# (name, the session's user, the uaccess tag, the ACL's users, the line)
PERMISSION_CASES = [
    ("su from the seat user's session", DAEMON, True, [DAEMON], refused(("daemon", "daemon"), *NOT_AT_SEAT)),
    ("no session at all (a service)", None, True, [], refused(("nobody", "personne"), *NOT_AT_SEAT)),
    ("at the seat, the rule not applied", NOBODY, False, [], refused(("nobody", "personne"), *NO_RULE)),
    ("at the seat, tagged, no ACL yet", NOBODY, True, [], refused(("nobody", "personne"), *TAGGED)),
]


def permission(diag, folder):
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        print("skipped: needs root (a device node, an ACL) and setpriv")
        sys.exit(77)
    as_nobody = ["setpriv", f"--reuid={NOBODY}", "--regid=nogroup", "--clear-groups"]
    # A tree under a folder of root's own (/root is 700) is out of nobody's reach.
    if subprocess.run([*as_nobody, "test", "-x", diag, "-a", "-x", folder]).returncode != 0:
        print(f"skipped: nobody cannot reach {diag} or {folder}")
        sys.exit(77)
    for case, uid, uaccess, acl_uids, line in PERMISSION_CASES:
        def lay(m, uid=uid, uaccess=uaccess, acl_uids=acl_uids):
            seat_board(m, uid if uid is not None else DAEMON, uaccess, acl_uids)
            if uid is None:
                os.remove(os.path.join(m.root, "proc/self/cgroup"))
        try:
            run_case(diag, case, lay, [UNO, line], [], as_nobody, folder)
        except OSError as error:
            print(f"skipped: this file system keeps no device node or ACL here ({error})")
            sys.exit(77)


if __name__ == "__main__":
    mode, arguments = sys.argv[1], sys.argv[2:]
    {"faults": faults, "permission": permission}[mode](*arguments)
    print(f"pilote-diag field faults, {mode}: ok")
