"""pilote-diag's diagnosis of the faults met in the field, on fake machines.
Each case lays a machine out in three parts, as pilote-diag reads it:
  - sysfs (the USB devices, their interfaces and serial devices) as a
    umockdev description, which umockdev-run serves to libudev;
  - udev's database (run/udev/data: what its rules gave each device) in a
    folder mounted over /run, in a mount namespace of the run's own;
  - the files no library serves (proc/, the udev rules folders, dev/) in a
    folder that PILOTE_DIAG_ROOT points pilote-diag at.
The logind session is preloaded (fake_session.c). Each case runs in English
and in French; the library given does not exist, so pilote-diag ends after
its diagnosis.

  check_field_faults.py faults DIAG SESSION
      the boards on USB, the identity each is found again by after a
      replug, and what keeps each from the library: no serial device
      (driver missing, brltty's rules), ModemManager free to probe it, a
      program holding it
  check_field_faults.py permission DIAG SESSION FOLDER
      a board's device the user may not open, as root's "nobody" (root
      only: it makes the device node and sets its ACL): the group, the
      ACL, whether this session is at the seat. The fake machines are made
      in FOLDER, which nobody can reach (TMPDIR may not be)

SESSION: the fake_session preload. DIAG_TEST_LOCALES: the locales folder of
check_diag.py's locales check.
"""
import os
import shutil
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


def identity(device, kind, link=None):
    """The line that says how the library finds the board again after a replug."""
    return {
        "serial": (f"    {device}: its identity is {link} (its USB serial number): the library takes the board back "
                   "after a replug, in any USB port",
                   f"    {device} : son identité est {link} (son numéro de série USB) : la bibliothèque reprend la "
                   "carte après un rebranchement, sur n'importe quel port USB"),
        "port": (f"    {device}: its identity is {link} (the USB port it is in, as it has no serial number): the "
                 "library takes the board back after a replug into the same port",
                 f"    {device} : son identité est {link} (le port USB où il est branché, faute de numéro de série) : "
                 "la bibliothèque reprend la carte si elle est rebranchée sur le même port"),
        "name": (f"    {device}: its identity is its name (udev gives it no serial number and no port link): after a "
                 "replug it can come back under another name, which the library does not take back (load the "
                 "library again)",
                 f"    {device} : son identité est son nom (udev ne lui donne ni numéro de série ni lien de port) : "
                 "après un rebranchement, il peut revenir sous un autre nom, que la bibliothèque ne reprend pas "
                 "(chargez à nouveau la bibliothèque)"),
    }[kind]


BRLTTY_RULES = """# brltty's own: claim the USB-serial chips of braille displays
ENV{PRODUCT}=="1a86/7523/*", ENV{BRLTTY_BRAILLE_DRIVER}="bm", GOTO="brltty_usb_run"
ENV{PRODUCT}=="403/6001/*", ENV{BRLTTY_BRAILLE_DRIVER}="at", GOTO="brltty_usb_run"
"""
MM_IGNORED = "E:ID_MM_DEVICE_IGNORE=1\nG:uaccess\nG:seat\n"
MM_MISSING = "E:ID_VENDOR_ID=2341\n"
# udev's links for a serial device, as its rules make them (60-serial.rules):
# by-id from the USB IDs and serial number, by-path from the USB port.
UNO_BY_ID = "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_85736323838351F0E1D1-if00"
UNO_BY_PATH = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0"
CLONE_BY_ID = "/dev/serial/by-id/usb-1a86_USB2.0-Serial-if00-port0"
CLONE_BY_PATH = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"


def udev_record(*links, serial=None, ignored=True):
    lines = [f"S:{link[len('/dev/'):]}" for link in links]
    lines += [f"E:ID_SERIAL_SHORT={serial}"] if serial else []
    lines += ["E:ID_MM_DEVICE_IGNORE=1", "G:uaccess", "G:seat", "Q:uaccess"] if ignored else []
    return "\n".join(lines) + "\n"




# Where the fake machine's USB devices are in sysfs: under one root hub.
HUB = "/devices/pci0000:00/0000:00:14.0/usb1"


class Machine:
    """A fake machine: its sysfs as umockdev records, its other files under
    a scratch folder."""

    def __init__(self, root):
        self.root = root
        self.records = []
        self.session = None  # (uid, active, seat, remote) of fake_session.c

    def write(self, path, text=""):
        full = os.path.join(self.root, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def link(self, path, target):
        full = os.path.join(self.root, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        os.symlink(target, full)

    def device(self, path, properties, attributes=()):
        """A sysfs device: its uevent properties (the kernel's, not udev's)
        and attribute files."""
        self.records.append("\n".join([f"P: {path}"] + [f"E: {k}={v}" for k, v in properties] +
                                      [f"A: {k}={v}" for k, v in attributes]))

    def usb_device(self, name, vendor, product, driver=None, serial=None):
        """A USB device with one interface, bound to driver if given."""
        device = HUB if name == "usb1" else f"{HUB}/{name}"
        attributes = [("idVendor", vendor), ("idProduct", product)] + ([("serial", serial)] if serial else [])
        self.device(device, [("SUBSYSTEM", "usb"), ("DEVTYPE", "usb_device")], attributes)
        self.device(f"{device}/{name}:1.0", [("SUBSYSTEM", "usb"), ("DEVTYPE", "usb_interface")] +
                    ([("DRIVER", driver)] if driver else []), [("bInterfaceNumber", "00")])
        return device

    def tty(self, parent, tty, numbers, udev):
        major, minor = numbers.split(":")
        self.device(f"{parent}/tty/{tty}", [("SUBSYSTEM", "tty"), ("DEVNAME", f"/dev/{tty}"), ("MAJOR", major),
                                           ("MINOR", minor)], [("dev", numbers)])
        if udev is not None:
            self.write(f"run/udev/data/c{numbers}", udev)

    def acm_board(self, name="1-1", tty="ttyACM0", numbers="166:0", udev=MM_IGNORED, serial=None):
        device = self.usb_device(name, "2341", "0043", "cdc_acm", serial)
        self.tty(f"{device}/{name}:1.0", tty, numbers, udev)

    def clone_board(self, name="1-2", udev=None):
        """A CH340 clone: its serial device is below a usb-serial port."""
        device = self.usb_device(name, "1a86", "7523", "ch341")
        port = f"{device}/{name}:1.0/ttyUSB0"
        self.device(port, [("SUBSYSTEM", "usb-serial"), ("DRIVER", "ch341-uart")])
        self.tty(port, "ttyUSB0", "188:0", udev)

    def process(self, pid, command, *devices):
        self.write(f"proc/{pid}/comm", command + "\n")
        os.makedirs(os.path.join(self.root, f"proc/{pid}/fd"), exist_ok=True)
        for fd, device in enumerate(devices, start=3):
            self.link(f"proc/{pid}/fd/{fd}", device)


# Run inside umockdev-run, in a mount namespace of its own: the fake
# machine's udev database over /run, the testbed readable by the user the
# command may switch to, then the command.
INSIDE = """root=$1; session=$2; shift 2
mount --bind "$root/run" /run || exit 125
chmod -R a+rX "$UMOCKDEV_DIR" || exit 125
LD_PRELOAD="$LD_PRELOAD${session:+:$session}" exec "$@"
"""


def on_machine(m, command, session_preload):
    """The command line that runs command on the fake machine m."""
    os.makedirs(os.path.join(m.root, "run"), exist_ok=True)
    description = os.path.join(m.root, "sysfs.umockdev")
    with open(description, "w") as f:
        f.write("\n\n".join(m.records) + "\n")
    # Not root: a user namespace gives the mount namespace.
    unshare = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        unshare.insert(1, "--map-root-user")
    devices = ["-d", description] if m.records else []
    return [*unshare, "--", "umockdev-run", *devices, "--", "sh", "-c", INSIDE, "sh", m.root, session_preload,
            *command]


def machine_env(m, **more):
    env = locale_env(more.pop("settings"), **more)
    env.pop("DISPLAY", None)
    env.pop("FAKE_SESSION", None)
    if m.session is not None:
        env["FAKE_SESSION"] = "%d %d %s %d" % m.session
    return env


def need_tools(diag, session):
    for tool in ("unshare", "umockdev-run"):
        if shutil.which(tool) is None:
            print(f"skipped: no {tool}")
            sys.exit(77)
    with tempfile.TemporaryDirectory() as root:
        m = Machine(root)
        run = subprocess.run(on_machine(m, ["true"], ""), capture_output=True, text=True)
        if run.returncode != 0:
            print(f"skipped: no mount namespace here ({run.stderr.strip()[-200:]})")
            sys.exit(77)
        # A preload of another architecture is ignored, and pilote-diag would
        # read the real machine's sysfs.
        m.acm_board()
        env = machine_env(m, settings=SETTINGS["en"][0], PILOTE_DIAG_ROOT=root, TMPDIR=root)
        _, out, err = run_diag(on_machine(m, [diag, os.path.join(root, "absent.so")], session), env, timeout=60)
        if UNO[0] not in out.splitlines():
            fail("pilote-diag does not see umockdev's sysfs: umockdev-run must be of pilote-diag's own "
                 "architecture (umockdev:i386 for a 32-bit build)", out + err)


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


def rules(*files):
    """A machine laid out by lay(m), then rules files laid over it: (folder,
    name, text), a text of None being a link to /dev/null (a mask)."""
    def lay_rules(lay):
        def laid(m):
            lay(m)
            for folder, name, text in files:
                if text is None:
                    m.link(f"{folder}/{name}", "/dev/null")
                else:
                    m.write(f"{folder}/{name}", text)
        return laid
    return lay_rules


PILOTE_RULE, BRLTTY_RULE = "70-pilote.rules", "85-brltty.rules"
ETC, RUN, LOCAL, USR = "etc/udev/rules.d", "run/udev/rules.d", "usr/local/lib/udev/rules.d", "usr/lib/udev/rules.d"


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


def uno_by_serial(m):
    m.acm_board(serial="85736323838351F0E1D1", udev=udev_record(UNO_BY_ID, UNO_BY_PATH, serial="85736323838351F0E1D1"))


def clone_by_port(m):
    # Two clones share one by-id name: without a serial number the port decides.
    m.clone_board(udev=udev_record(CLONE_BY_ID, CLONE_BY_PATH))


def clone_by_id_only(m):
    m.clone_board(udev=udev_record(CLONE_BY_ID))


def two_boards(m):
    uno_by_serial(m)
    clone_by_port(m)


CLONE = ("  1-2     1a86:7523 (ch341): /dev/ttyUSB0", "  1-2     1a86:7523 (ch341): /dev/ttyUSB0")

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
    # Every folder udev reads rules from; a file in an earlier one hides a
    # file of that name in the later ones, a mask among them.
    ("the pilote rule in /run", rules((RUN, PILOTE_RULE, "# installed\n"))(modem_manager), [UNO, MM_NOT_APPLIED], []),
    ("the pilote rule in /usr/local/lib", rules((LOCAL, PILOTE_RULE, "# installed\n"))(modem_manager),
     [UNO, MM_NOT_APPLIED], []),
    ("the pilote rule masked in /run", rules((USR, PILOTE_RULE, "# installed\n"), (RUN, PILOTE_RULE, None))
     (modem_manager), [UNO, MM_NO_RULE], []),
    ("the pilote rule masked in /etc by an empty file", rules((USR, PILOTE_RULE, "# installed\n"),
                                                              (ETC, PILOTE_RULE, ""))(modem_manager),
     [UNO, MM_NO_RULE], []),
    ("brltty's rules in /run", rules((RUN, BRLTTY_RULE, BRLTTY_RULES))(driver_missing),
     [CH340_ALONE, brltty_line("/run/udev/rules.d", BRLTTY_RULE)], []),
    ("brltty's rules in /usr/local/lib", rules((LOCAL, BRLTTY_RULE, BRLTTY_RULES))(driver_missing),
     [CH340_ALONE, brltty_line("/usr/local/lib/udev/rules.d", BRLTTY_RULE)], []),
    ("brltty's rules masked in /run", rules((USR, BRLTTY_RULE, BRLTTY_RULES), (RUN, BRLTTY_RULE, None))(driver_missing),
     [CH340_ALONE, CH340_DRIVER], ["brltty"]),
    ("brltty's rules hidden by a copy in /run without them",
     rules((LOCAL, BRLTTY_RULE, BRLTTY_RULES), (RUN, BRLTTY_RULE, "# lines removed\n"))(driver_missing),
     [CH340_ALONE, CH340_DRIVER], ["brltty"]),
    ("ModemManager, a board udev has no record of", modem_manager_no_database, [UNO, MM_NO_RULE], []),
    ("ModemManager, the rule installed but not applied", modem_manager_rule_installed, [UNO, MM_NOT_APPLIED], []),
    ("no ModemManager", modem_manager_stopped, [UNO], ["ModemManager"]),
    ("a board with a serial number", uno_by_serial, [UNO, identity("/dev/ttyACM0", "serial", UNO_BY_ID)],
     ["by-path", "its name"]),
    ("a clone without one, by its port", clone_by_port, [CLONE, identity("/dev/ttyUSB0", "port", CLONE_BY_PATH)],
     ["by-id", "its name"]),
    ("a clone's by-id link alone: no identity", clone_by_id_only, [CLONE, identity("/dev/ttyUSB0", "name")],
     ["by-id"]),
    ("a board udev has no record of", modem_manager_stopped, [UNO, identity("/dev/ttyACM0", "name")], []),
    ("each board its own identity", two_boards, [UNO, CLONE, identity("/dev/ttyACM0", "serial", UNO_BY_ID),
                                                 identity("/dev/ttyUSB0", "port", CLONE_BY_PATH)], []),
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


def run_case(diag, session, case, lay, lines, absent, user=(), folder=None):
    with tempfile.TemporaryDirectory(dir=folder) as root:
        os.chmod(root, 0o755)
        m = Machine(root)
        lay(m)
        missing = os.path.join(root, "absent.so")
        command = on_machine(m, [*user, diag, missing], session)
        for language in ("en", "fr"):
            # umockdev-run's test bed in the case's folder, which the user the
            # case switches to can reach.
            env = machine_env(m, settings=SETTINGS[language][0], PILOTE_DIAG_ROOT=root, TMPDIR=root)
            status, out, err = run_diag(command, env, timeout=60)
            if status != 1:
                fail(f"{case} ({language}): exit status {status} with a missing library", out + err)
            check_lines(case, language, out, lines, absent)


def faults(diag, session):
    need_tools(diag, session)
    for case, lay, lines, absent in FAULT_CASES:
        run_case(diag, session, case, lay, lines, absent)


NOBODY = 65534
DAEMON = 1


def seat_board(m, session, uaccess, seat, acl_uids):
    """A board whose node is root:dialout 660, with an ACL for acl_uids, at
    the seat udev gave it (ID_SEAT; None: none, which is seat0), and this
    process in the logind session given (uid, active, seat, remote), or in
    none."""
    m.acm_board(udev=(MM_IGNORED if uaccess else MM_MISSING) + (f"E:ID_SEAT={seat}\n" if seat else ""))
    node = os.path.join(m.root, "dev/ttyACM0")
    os.makedirs(os.path.dirname(node), exist_ok=True)
    os.mknod(node, 0o660 | 0o020000, os.makedev(1, 3))
    os.chown(node, 0, int(subprocess.run(["getent", "group", "dialout"], capture_output=True, text=True)
                          .stdout.split(":")[2]))
    os.chmod(node, 0o660)
    if acl_uids:
        entries = ",".join(f"u:{uid}:rw" for uid in acl_uids)
        if subprocess.run(["setfacl", "-m", entries, node]).returncode != 0:
            raise OSError(f"setfacl -m {entries} failed")
    m.session = session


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

OTHER_SEAT = (": the board belongs to {0}, this session to {1} (another seat): open it from the active session at {0}, "
              "or join dialout",
              " : la carte appartient à {0}, cette session à {1} (un autre poste) : ouvrez-le depuis la session active "
              "de {0}, ou rejoignez le groupe dialout")


def other_seat(board, session):
    return tuple(text.format(board, session) for text in OTHER_SEAT)


AT_SEAT = (NOBODY, 1, "seat0", 0)
AT_SEAT1 = (NOBODY, 1, "seat1", 0)
# (name, the session (uid, active, seat, remote), the uaccess tag, the board's ID_SEAT, the ACL's users, the line)
PERMISSION_CASES = [
    ("su from the seat user's session", (DAEMON, 1, "seat0", 0), True, None, [DAEMON],
     refused(("daemon", "daemon"), *NOT_AT_SEAT)),
    ("no session at all (a service)", None, True, None, [], refused(("nobody", "personne"), *NOT_AT_SEAT)),
    ("its session in the background (another user's in front)", (NOBODY, 0, "seat0", 0), True, None, [DAEMON],
     refused(("daemon", "daemon"), *NOT_AT_SEAT)),
    ("a session at no seat (ssh)", (NOBODY, 1, "-", 0), True, None, [],
     refused(("nobody", "personne"), *NOT_AT_SEAT)),
    ("a remote session at a seat", (NOBODY, 1, "seat0", 1), True, None, [],
     refused(("nobody", "personne"), *NOT_AT_SEAT)),
    ("at the seat, the rule not applied", AT_SEAT, False, None, [], refused(("nobody", "personne"), *NO_RULE)),
    ("at the seat, tagged, no ACL yet", AT_SEAT, True, None, [], refused(("nobody", "personne"), *TAGGED)),
    # A machine of several seats: the board's own seat is the one that counts.
    ("at seat0, the board at seat1", AT_SEAT, True, "seat1", [DAEMON],
     refused(("daemon", "daemon"), *other_seat("seat1", "seat0"))),
    ("at seat1, the board at seat0 (no ID_SEAT)", AT_SEAT1, True, None, [],
     refused(("nobody", "personne"), *other_seat("seat0", "seat1"))),
    ("at seat1, tagged, the board at seat1, no ACL yet", AT_SEAT1, True, "seat1", [],
     refused(("nobody", "personne"), *TAGGED)),
]


def permission(diag, session, folder):
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        print("skipped: needs root (a device node, an ACL) and setpriv")
        sys.exit(77)
    as_nobody = ["setpriv", f"--reuid={NOBODY}", "--regid=nogroup", "--clear-groups"]
    # A tree under a folder of root's own (/root is 700) is out of nobody's reach.
    if subprocess.run([*as_nobody, "test", "-x", diag, "-a", "-x", folder]).returncode != 0:
        print(f"skipped: nobody cannot reach {diag} or {folder}")
        sys.exit(77)
    need_tools(diag, session)
    for case, session_of_case, uaccess, seat, acl_uids, line in PERMISSION_CASES:
        def lay(m, session_of_case=session_of_case, uaccess=uaccess, seat=seat, acl_uids=acl_uids):
            seat_board(m, session_of_case, uaccess, seat, acl_uids)
        try:
            run_case(diag, session, case, lay, [UNO, line], [], as_nobody, folder)
        except OSError as error:
            print(f"skipped: this file system keeps no device node or ACL here ({error})")
            sys.exit(77)


if __name__ == "__main__":
    mode, arguments = sys.argv[1], sys.argv[2:]
    {"faults": faults, "permission": permission}[mode](*arguments)
    print(f"pilote-diag field faults, {mode}: ok")
