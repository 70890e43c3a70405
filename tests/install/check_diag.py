"""pilote-diag against a real library, in the situations a user meets, in
the user's language.

  check_diag.py locales FOLDER
      Builds the French locales the other checks use (localedef) into
      FOLDER, as a French desktop has them generated.
  check_diag.py languages DIAG
      Which language each locale setting gets: French where the locale or
      LANGUAGE asks for it, even when that locale is not generated, English
      for "C" and for a language without a catalogue; always UTF-8.
  check_diag.py no-display LANGUAGE DIAG LIBRARY
      DISPLAY unset: the library prints its French line, leaves the port
      closed, and pilote-diag says so once and reads no channel (each
      would cost a second for nothing).
  check_diag.py board LANGUAGE DIAG LIBRARY
      A virtual display (Xvfb) and a pseudo-terminal playing the firmware:
      the dialogs are answered with key presses (xdotool) and the table
      shows the board's answers, with no hint; a letter answered with 128
      (2.5 V, the no-answer value) is told from no answer by its time.
  check_diag.py toolkit LANGUAGE DIAG LIBRARY GTK2_HOST GTK3_HOST GTK4_HOST
      pilote-diag --pid on running programs: a GTK+ 2, a GTK 3 and a GTK 4
      program under Xvfb, one with no toolkit, and a process that is not
      there or not a number.
  check_diag.py permission DIAG LIBRARY
      In a private mount namespace with a /dev of its own (root only): a
      device the user may open, one of group dialout that the user is not
      in, one that is a plain file; run as nobody, then with dialout.

LANGUAGE is en (LANG=C), fr (LANG=fr_FR.UTF-8) or none (LANG=de_DE.UTF-8:
no catalogue, so English). The locales come from DIAG_TEST_LOCALES, the
FOLDER of the locales check; every line pilote-diag prints must then be in
that one language.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402  (Xvfb, the board double, the dialogs' answers)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from language_cases import LANGUAGE_CASES  # noqa: E402  (shared with pilote-record's test)

NO_DISPLAY_LINE = "pilote : aucun affichage n'a pu être ouvert, le port de la carte reste fermé"
DETAIL = "Arduino 2009, par Varnotel, le 14 août 2012"

# The locales built for the checks: (name, definition, character set).
LOCALES = [("fr_FR.UTF-8", "fr_FR", "UTF-8"), ("fr_FR@euro", "fr_FR@euro", "ISO-8859-15"),
           ("de_DE.UTF-8", "de_DE", "UTF-8")]

# The locale settings of each LANGUAGE argument, the language they get, and
# the decimal separator of that locale.
SETTINGS = {
    "en": ({"LANG": "C"}, "en", "."),
    "fr": ({"LANG": "fr_FR.UTF-8"}, "fr", ","),
    "none": ({"LANG": "de_DE.UTF-8"}, "en", ","),
}

# What pilote-diag prints around the table, as (English, French).
SCAN_HEADING = ("Serial devices (/dev/ttyUSB0-20, /dev/ttyACM0-20):",
                "Périphériques série (/dev/ttyUSB0-20, /dev/ttyACM0-20) :")
NO_DISPLAY = ("DISPLAY is not set: the library cannot show its dialogs and will leave the port closed.",
              "DISPLAY n'est pas défini : la bibliothèque ne pourra pas afficher ses dialogues et laissera le "
              "port fermé.")
LOADING = ("Loading {library}", "Chargement de {library}")
DIALOGS = ("""  ("Patience !": OK; "Choix du connecteur sériel": the board's device, then Return)""",
           "  (« Patience ! » : OK ; « Choix du connecteur sériel » : le port de la carte, puis Entrée)")
TITLES = {8: ("Arduino (8-bit texts)", "Arduino (textes 8 bits)"),
          16: ("Arduino (UTF-16 texts)", "Arduino (textes UTF-16)")}
PORT_CLOSED = ("Port 0: not open", "Port 0 : fermé")
PORT_OPEN = ("Port 0: {port} open", "Port 0 : {port} ouvert")
HEADING = ("  call  index  name                      reading       time",
           "  appel  voie  nom                       lecture      durée")
NO_ANSWER = ("(no answer)", "(pas de réponse)")
# Said once when the port did not open, in place of the table.
PORT_CLOSED_HINT = [
    ("The board's port did not open, so no channel is read (each would give its no-answer value: 0, 2.5 V for the "
     "one-letter readings):",
     "Le port de la carte ne s'est pas ouvert : aucune voie n'est lue (chacune donnerait sa valeur sans réponse : "
     "0, 2,5 V pour les « monocar ») :"),
    ("  - wrong name typed, or the dialog was closed", "  - mauvais nom dans le dialogue, ou dialogue fermé"),
    ("  - permission denied: the dialout group", "  - permission refusée : groupe dialout"),
    ("  - no display (DISPLAY)", "  - pas d'affichage (DISPLAY)")]
NO_ANSWER_HINT = [("No reading got an answer: 0 after 1 s, 2.5 V for the one-letter readings.",
                   "Aucune lecture n'a eu de réponse : 0 après 1 s, 2,5 V pour les « monocar »."),
                  ("The port is open but the board is silent:", "Le port est ouvert mais la carte se tait :")]
USAGE = ("usage: pilote-diag [LIBRARY]", "usage : pilote-diag [BIBLIOTHÈQUE]")
# pilote-diag has no toolkit: the library's load brings in GTK+ 2, installed here.
LOADED_TOOLKIT = ("Toolkit of the dialogs: GTK 2", "Boîte à outils des dialogues : GTK 2")
# What --pid says of a program, by the toolkit it holds.
DRAWS = ("the library draws its dialogs with it.", "la bibliothèque y dessine ses dialogues.")
HELD = {
    "GTK 2": DRAWS,
    "GTK 3": DRAWS,
    "GTK 4": ("the library shows no dialog in it and leaves the board's port closed (it needs GTK 2 or GTK 3).",
              "la bibliothèque n'y montre aucun dialogue et laisse le port de la carte fermé (il lui faut GTK 2 ou "
              "GTK 3)."),
}
HOLDS = ("Program {pid} ({name}) holds {toolkit}: {what}", "Le programme {pid} ({name}) tient {toolkit} : {what}")
HOLDS_NONE = ("Program {pid} ({name}) holds no toolkit: the library draws its dialogs with GTK 2, or with GTK 3 "
              "where GTK 2 is not installed.",
              "Le programme {pid} ({name}) ne tient aucune boîte à outils graphique : la bibliothèque dessine ses "
              "dialogues avec GTK 2, ou avec GTK 3 là où GTK 2 n'est pas installé.")

# (call, index, name) of every row, in order.
ROWS = ([("ea", n, f"EA{n}") for n in range(6)]
        + [("ead", n, f"EA{n} (V)") for n in range(6)]
        + [("ead", n + 6, f"EA{n} monocar") for n in range(6)]
        + [("eb", 0, "EB0 br 2"), ("eb", 1, "EB1 br 4"), ("eb", 2, "EB2 br 7"), ("eb", 3, "EB3 br8")]
        + [("rsb", 0, "SB0 br. 10"), ("rsb", 1, "SB1 br11"), ("rsb", 2, "SB2 br 12"),
           ("rsb", 3, "SB3 br 13 (diode)")])


def fail(message, output=""):
    sys.stderr.write(f"FAIL: {message}\n{output}\n")
    sys.exit(1)


def locale_env(settings, **more):
    """The environment with the locale settings given and no others, the
    checks' own locales in place of the machine's."""
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("LC_") or k in ("LANG", "LANGUAGE", "LOCPATH"))}
    env["LOCPATH"] = os.environ["DIAG_TEST_LOCALES"]
    env.update(settings, **more)
    return env


def run_diag(command, env, **options):
    """Runs pilote-diag; its output must be UTF-8, whatever the locale."""
    run = subprocess.run(command, env=env, capture_output=True, **options)
    try:
        return run.returncode, run.stdout.decode("utf-8"), run.stderr.decode("utf-8")
    except UnicodeDecodeError as error:
        fail(f"{env.get('LANG')}: the output is not UTF-8 ({error})", repr(run.stdout))


def in_language(out, language, lines):
    """Every line of lines, (English, French), is printed in the language,
    and none in the other."""
    want, other = (0, 1) if language == "en" else (1, 0)
    printed = set(out.splitlines())
    for pair in lines:
        if pair[want] not in printed:
            fail(f"no line {pair[want]!r}", out)
        if pair[other] in printed:
            fail(f"a line in the other language: {pair[other]!r}", out)


def filled(pair, **values):
    return tuple(text.format(**values) for text in pair)


def common_lines(library, width):
    return [SCAN_HEADING, filled(LOADING, library=library), DIALOGS, TITLES[width], LOADED_TOOLKIT, HEADING]


def row_pattern(language):
    no_answer = re.escape(NO_ANSWER[0 if language == "en" else 1])
    return re.compile(rf"^  (\w+) +(\d+)  (.+?) +(-?[\d.,]+(?: V)?) +(\d+) ms(  {no_answer})?$")


def table(stdout, language):
    """The rows as {(call, index): (value, answered)}, checked against ROWS."""
    rows = [row_pattern(language).match(line) for line in stdout.splitlines()]
    rows = [m for m in rows if m]
    got = [(m[1], int(m[2]), m[3]) for m in rows]
    if got != ROWS:
        fail("the table's rows are not every channel with its name", stdout)
    return {(m[1], int(m[2])): (m[4], m[6] is None) for m in rows}


def width_of(library):
    return 16 if os.path.basename(library).startswith("pilote16") else 8


def locales(folder):
    """Builds each locale into folder, unless it is there already."""
    for name, definition, charset in LOCALES:
        target = os.path.join(folder, name)
        if os.path.isdir(target):
            continue
        os.makedirs(folder, exist_ok=True)
        scratch = tempfile.mkdtemp(dir=folder)
        run = subprocess.run(["localedef", "-i", definition, "-f", charset, os.path.join(scratch, name)],
                             capture_output=True, text=True)
        if run.returncode != 0:
            shutil.rmtree(scratch)
            fail(f"localedef {name} (the package locales has its definitions)", run.stdout + run.stderr)
        # In one step: a check running meanwhile sees the whole locale or none.
        os.rename(os.path.join(scratch, name), target)
        os.rmdir(scratch)


def languages(diag):
    for settings, language, why in LANGUAGE_CASES:
        status, out, _ = run_diag([diag, "--help"], locale_env(settings), timeout=30)
        usage = USAGE[0 if language == "en" else 1]
        if status != 0 or not out.startswith(usage + " "):
            fail(f"{settings} ({why}): expected {usage!r}", out)


def no_display(language, diag, library):
    settings, language, point = SETTINGS[language]
    env = locale_env(settings)
    env.pop("DISPLAY", None)
    started = time.monotonic()
    status, out, err = run_diag([diag, library], env, timeout=120)
    if status != 0:
        fail(f"exit status {status}", out + err)
    if err.splitlines() != [NO_DISPLAY_LINE]:
        fail("standard error is not the library's one French line", err)
    if any(row_pattern(language).match(line) for line in out.splitlines()):
        fail("channels read on a port that did not open", out)
    # Loading pauses 2 s; the 16 readings that wait would add about 16 s.
    if time.monotonic() - started > 12:
        fail(f"{time.monotonic() - started:.0f} s: the channels were read after all", out)
    in_language(out, language, [SCAN_HEADING, filled(LOADING, library=library), DIALOGS, TITLES[width_of(library)],
                                LOADED_TOOLKIT, NO_DISPLAY, PORT_CLOSED] + PORT_CLOSED_HINT)
    if out.count(PORT_CLOSED_HINT[0][0 if language == "en" else 1]) != 1:
        fail("the closed port is not said exactly once", out)
    if DETAIL not in out.splitlines():
        fail(f"no {DETAIL!r} in the output", out)


# What the board double answers, as the firmware does: EA n -> a decimal line
# ended by CR, EB pin -> one byte (1 for pins 2 and 7). The letter I gets
# 128, the others J..N no answer: a pseudo-terminal may deliver that byte
# late on a busy machine, past the letter's time limit, and the next letter
# then takes it ("EB" throws a stale byte away first).
FIRMWARE = {b"EA%d\r\r" % n: b"%d\r" % (100 * n + 12) for n in range(6)}
FIRMWARE.update({b"EB%d\r" % pin: b"\x01" if pin in (2, 7) else b"\x00" for pin in range(14)})
FIRMWARE[b"I"] = b"\x80"


def diag_on_board(diag, library, env):
    """pilote-diag on library under a private Xvfb, its dialogs answered with
    the path of a board double: (exit status, output, errors, the double's
    path). A try whose key press was lost on a busy machine (a dialog left
    up, or another path typed) is made again, three in all."""
    for attempt in range(1, 4):
        with harness.Xvfb() as x, harness.FakeBoard(FIRMWARE) as firmware:
            process = subprocess.Popen([diag, library], env=dict(env, DISPLAY=x.display), stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            try:
                harness.answer(x, firmware.path)
                out, err = (stream.decode("utf-8") for stream in process.communicate(timeout=120))
            except harness.Failure as failure:
                out, err = "", str(failure)
            finally:
                process.kill()
                process.wait()
        opened = any(line in out.splitlines() for line in filled(PORT_OPEN, port=firmware.path))
        if opened or attempt == 3:
            return process.returncode, out, err, firmware.path
        print(f"attempt {attempt}: the board's port did not open ({err.strip()[-300:]})", file=sys.stderr)


def board(language, diag, library):
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print(f"skipped: no {tool}")
            sys.exit(77)
    settings, language, point = SETTINGS[language]
    status, out, err, port = diag_on_board(diag, library, locale_env(settings))
    if status != 0:
        fail(f"exit status {status}", out + err)
    rows = table(out, language)
    expected = {("ea", n): str(100 * n + 12) for n in range(6)}
    expected.update({("ead", n): f"{(100 * n + 12) * 5 / 1024:.4f} V".replace(".", point) for n in range(6)})
    expected.update({("eb", n): "1" if n in (0, 2) else "0" for n in range(4)})
    for key, value in expected.items():
        if rows[key] != (value, True):
            fail(f"{key}: {rows[key]}, expected {value} with an answer", out)
    # The double answers "I" (ead 6) with 128 and no other letter: each
    # gives 2.5 V. A byte late past the letter's 25 ms is the next letter's
    # answer, so only the time tells which got one.
    letters = [m for m in map(row_pattern(language).match, out.splitlines()) if m and m[1] == "ead" and int(m[2]) >= 6]
    for m in letters:
        answered, ms = m[6] is None, int(m[5])
        if m[4] != f"2{point}5000 V" or (ms <= 23 and not answered) or (ms >= 25 and answered):
            fail(f"ead {m[2]}: {m[4]} in {ms} ms, answered={answered}: the letters' wait is 25 ms", out)
    in_language(out, language, common_lines(library, width_of(library)) + [filled(PORT_OPEN, port=port)])
    if DETAIL not in out.splitlines():
        fail(f"no {DETAIL!r} in the output", out)
    if any(line in out.splitlines() for pair in PORT_CLOSED_HINT + NO_ANSWER_HINT for line in pair):
        fail("the no-answer hint with a board that answers", out)


def toolkit(language, diag, library, gtk2_host, gtk3_host, gtk4_host):
    """--pid of each running program: the line for the toolkit it holds."""
    settings, language, _ = SETTINGS[language]
    want = 0 if language == "en" else 1

    def said(pid):
        status, out, err = run_diag([diag, "--pid", str(pid)], locale_env(settings), timeout=30)
        if status != 0:
            fail(f"--pid {pid}: exit status {status}", out + err)
        return out.splitlines()

    with harness.Xvfb() as x:
        # The GTK hosts stay up until their input ends; the GTK 4 host loads the
        # library 200 ms after its window is shown, and ends 2 s later.
        for host, name in [(gtk2_host, "GTK 2"), (gtk3_host, "GTK 3"), (gtk4_host, "GTK 4")]:
            process = subprocess.Popen([host, library], env=x.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            try:
                if not process.stdout.readline().startswith(b"window"):
                    fail(f"{host} showed no window")
                lines = said(process.pid)
            finally:
                process.kill()
                process.wait()
            line = HOLDS[want].format(pid=process.pid, name=os.path.basename(host)[:15], toolkit=name,
                                      what=HELD[name][want])
            if lines != [line]:
                fail(f"--pid of a {name} program: expected {line!r}", "\n".join(lines))
    with subprocess.Popen(["sleep", "30"]) as plain:
        lines = said(plain.pid)
        plain.kill()
    if lines != [HOLDS_NONE[want].format(pid=plain.pid, name="sleep")]:
        fail("--pid of a program without a toolkit", "\n".join(lines))
    for pid, status_wanted in [("999999999", 1), ("self", 2)]:
        status, out, err = run_diag([diag, "--pid", pid], locale_env(settings), timeout=30)
        if status != status_wanted:
            fail(f"--pid {pid}: exit status {status}, expected {status_wanted}", out + err)


# A /dev of our own: character devices made with the numbers of /dev/null
# (they open like a serial device would, and nothing is sent anywhere).
FAKE_DEV = """
set -e
mount -t tmpfs tmpfs /dev
mknod -m 666 /dev/null c 1 3
mknod -m 666 /dev/ttyUSB0 c 1 3
: > /dev/ttyUSB3
mknod -m 660 /dev/ttyACM0 c 1 3
chgrp dialout /dev/ttyACM0
exec setpriv --reuid=nobody --regid=nogroup "$@"
"""


# What the scan of that /dev says to a user outside dialout, as (English, French).
REFUSED_SCAN = [
    ("  /dev/ttyUSB0   opens", "  /dev/ttyUSB0   s'ouvre"),
    ("  /dev/ttyUSB3   not a character device", "  /dev/ttyUSB3   n'est pas un périphérique"),
    ("  /dev/ttyACM0   permission denied (group dialout)", "  /dev/ttyACM0   permission refusée (groupe dialout)"),
    ('    sudo adduser "$USER" dialout, then log out and in',
     '    sudo adduser "$USER" dialout, puis se déconnecter et se reconnecter'),
    ("  The library will not list the refused devices.", "  La bibliothèque ne proposera pas les ports refusés."),
    ("The library does not load:", "La bibliothèque ne se charge pas :"),
]


def permission(diag, library):
    if os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("setpriv") is None:
        print("skipped: needs root, unshare and setpriv")
        sys.exit(77)
    # Root without the right to a mount namespace (a container without
    # CAP_SYS_ADMIN, a chroot whose / is not a mount point) cannot lay the /dev.
    if subprocess.run(["unshare", "-m", "--propagation", "private", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        print("skipped: no private mount namespace (unshare -m) here")
        sys.exit(77)
    # A library that does not load ends pilote-diag right after its scan.
    missing = os.path.join(os.path.dirname(os.path.abspath(diag)), "absent.so")

    def run(language, *groups):
        command = ["unshare", "-m", "--propagation", "private", "bash", "-c", FAKE_DEV, "fake-dev", *groups,
                   diag, missing]
        return run_diag(command, locale_env(SETTINGS[language][0]), timeout=60)

    for language in ("en", "fr"):
        status, out, err = run(language, "--clear-groups")
        if status != 1:
            fail(f"a missing library: exit status {status}", out + err)
        listed = [line.split()[0] for line in out.splitlines() if line.startswith("  /dev/")]
        if listed != ["/dev/ttyUSB0", "/dev/ttyUSB3", "/dev/ttyACM0"]:
            fail(f"scan order {listed}", out)
        in_language(out, language, REFUSED_SCAN)
    allowed = run("en", "--groups=dialout")[1]
    if "  /dev/ttyACM0   opens" not in allowed.splitlines() or "permission" in allowed:
        fail("with the dialout group, /dev/ttyACM0 should open", allowed)


if __name__ == "__main__":
    mode, arguments = sys.argv[1], sys.argv[2:]
    {"locales": locales, "languages": languages, "no-display": no_display, "board": board,
     "permission": permission, "toolkit": toolkit}[mode](*arguments)
    print(f"pilote-diag {mode} {' '.join(arguments[:1])}: ok")
