"""pilote-record before it reaches a board: every mistake on its command
line stops it with a clear message and its own exit status before the board
is opened (here no library can even be loaded), an earlier output file stays
as it was, and it speaks French or English by the locale.
    test_command.py PILOTE_RECORD CASE"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from language_cases import LANGUAGE_CASES  # noqa: E402  (pilote-diag's too)

COMMAND = sys.argv[1]
NO_LIBRARY = "/nonexistent/libpilote.so.1"
RECORD = ["--channels", "A0", "--rate", "100", "--seconds", "1"]

# (command line, exit status, what the message says)
MISTAKES = [
    ([], 2, "--channels is needed"),
    (["--channels", "A0", "--seconds", "1"], 2, "--rate is needed"),
    (["--channels", "A0", "--rate", "100"], 2, "either --seconds or --samples"),
    (RECORD + ["--samples", "10"], 2, "either --seconds or --samples"),
    (["--channels", "A6", "--rate", "100", "--seconds", "1"], 2, "'A6' is no analog channel"),
    (["--channels", "A0,,A1", "--rate", "100", "--seconds", "1"], 2, "'' is no analog channel"),
    (["--channels", "A0", "--rate", "fast", "--seconds", "1"], 2, "--rate: 'fast' is not a number"),
    (["--channels", "A0", "--rate", "0", "--seconds", "1"], 2, "--rate: above 0"),
    (["--channels", "A0", "--rate", "100", "--seconds", "-1"], 2, "--seconds: above 0"),
    (["--channels", "A0", "--rate", "100", "--samples", "0"], 2, "--samples: at least 1"),
    (["--channels", "A0", "--rate", "100", "--samples", "2.5"], 2, "not a whole number"),
    (RECORD + ["--trigger", "A0:up:2.5"], 2, "is not A0:rising:2.5 nor 8:falling"),
    (RECORD + ["--trigger", "A0:rising"], 2, "needs a level in volts"),
    (RECORD + ["--trigger", "8:falling:1"], 2, "has no level"),
    (RECORD + ["--trigger", "3:falling"], 2, "'3' is neither a channel"),
    (RECORD + ["--trigger", "A7:rising:1"], 2, "'A7' is no analog channel"),
    (RECORD + ["--trigger", "A0:rising:high"], 2, "'high' is not a number"),
    (RECORD + ["--pretrigger", "20%"], 2, "--pretrigger goes with --trigger"),
    (RECORD + ["--trigger", "A0:rising:2.5", "--pretrigger", "120%"], 2, "not from 0% to 100%"),
    (RECORD + ["--trigger", "A0:rising:2.5", "--pretrigger", "-0.1"], 2, "not from 0% to 100%"),
    (RECORD + ["--timeout", "0"], 2, "--timeout: above 0"),
    (RECORD + ["--plot", "run.svg"], 2, "a PNG file"),
    (RECORD + ["--rate", "10"], 2, "--rate is given twice"),
    (RECORD + ["--frequency", "10"], 2, "unknown option '--frequency'"),
    (RECORD + ["--output"], 2, "--output needs a value"),
    (RECORD + ["--decimal-comma=yes"], 2, "--decimal-comma takes no value"),
    (RECORD + ["--count", "3"], 2, "--count does not go without --edges"),
    (["--edges", "8"], 2, "--count is needed"),
    (["--edges", "8,3", "--count", "4"], 2, "'3' is no binary input"),
    (["--edges", "8", "--count", "4", "--rate", "10"], 2, "--rate does not go with --edges"),
    (["--edges", "8", "--count", "4", "--plot", "g.png"], 2, "--plot does not go with --edges"),
    (RECORD + ["--output", "/nonexistent/run.csv"], 1, "cannot write /nonexistent/run.csv: there is no folder"),
    (RECORD + ["--plot", "/nonexistent/run.png"], 1, "cannot write /nonexistent/run.png"),
    (RECORD + ["--output", "/"], 1, "cannot write /: it is a folder"),
    # All right, up to the library that cannot be loaded.
    (RECORD, 1, "PILOTE_LIBRARY"),
    (["--edges", "8,2", "--count", "4", "--decimal-comma"], 1, "PILOTE_LIBRARY"),
]

USAGE = {"en": "Usage: pilote-record ", "fr": "Utilisation : pilote-record "}


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def environment(**settings):
    env = {k: v for k, v in os.environ.items() if not (k.startswith("LC_") or k in ("LANG", "LANGUAGE"))}
    env["PILOTE_LIBRARY"] = NO_LIBRARY
    env.update(settings)
    return env


def run(arguments, env=None, cwd=None):
    done = subprocess.run([COMMAND] + arguments, env=env or environment(LANG="C.UTF-8"), capture_output=True,
                          timeout=60, cwd=cwd)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def mistakes():
    with tempfile.TemporaryDirectory() as folder:
        for arguments, status, said in MISTAKES:
            got, out, err = run(arguments, cwd=folder)
            if got != status or said not in err or not err.startswith("pilote-record: ") or out:
                fail("%s: exit %d, expected %d saying %r; said:\n%s%s" % (arguments, got, status, said, err, out))
            if os.listdir(folder):
                fail("%s left %s" % (arguments, os.listdir(folder)))


def earlier_file_kept():
    """A run that fails leaves the file it would have written as it was."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "run.csv")
        with open(path, "w") as f:
            f.write("yesterday's run\n")
        status, _out, err = run(RECORD + ["--output", path])
        with open(path) as f:
            kept = f.read()
        if status != 1 or kept != "yesterday's run\n":
            fail("exit %d, the file now %r: %s" % (status, kept, err))


def languages():
    for settings, language, why in LANGUAGE_CASES:
        status, out, _err = run(["--help"], environment(**settings))
        if status != 0 or not out.startswith(USAGE[language]):
            fail("%s (%s): expected %r, got %r" % (settings, why, USAGE[language], out[:40]))
    status, out, err = run(["--channels", "A6", "--rate", "1", "--seconds", "1"], environment(LANG="fr_FR.UTF-8"))
    if status != 2 or "n'est pas une voie analogique" not in err or out:
        fail("a mistake in French: exit %d, %r" % (status, err))


CASES = {"mistakes": mistakes, "earlier_file_kept": earlier_file_kept, "languages": languages}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
