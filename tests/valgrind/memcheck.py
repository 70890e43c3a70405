#!/usr/bin/python3
"""Runs a host under valgrind's memcheck and judges the result:

- no memory error at all (invalid reads and writes, uses of uninitialised
  values, bad frees...), valgrind's --error-exitcode;
- no block lost at exit (definitely, indirectly or possibly) whose allocation
  stack passes through the library's own code, once the toolkit's own caches
  are set aside by the suppression file.

Blocks lost without any frame of the library (the toolkit's font thread, the
host's own) are counted in the summary but are not the library's to answer for.

    memcheck.py --suppressions FILE [--board] -- HOST ARGS...

With --board the host is run through tests/faults/run_with_board.py: under a
private Xvfb, with its dialogs answered and a board double opened as port 0.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "faults"))

ERROR_EXIT = 99  # valgrind's status when it found a memory error
LEAK_KINDS = ("Leak_DefinitelyLost", "Leak_IndirectlyLost", "Leak_PossiblyLost")
OURS = ("pilote8.so", "pilote16.so")


def valgrind_command(suppressions, xml_file, host):
    return ["valgrind", "--tool=memcheck", "--error-exitcode=%d" % ERROR_EXIT,
            "--leak-check=full", "--show-leak-kinds=definite,indirect,possible",
            "--errors-for-leak-kinds=none",   # leaks are judged below, by their stacks
            "--keep-debuginfo=yes",           # the library is unloaded before the leak check
            "--num-callers=250", "--gen-suppressions=all",
            "--vgdb=no",                      # no gdbserver, so no FIFOs of its own in $TMPDIR
            "--suppressions=" + suppressions,
            "--xml=yes", "--xml-file=" + xml_file] + host


def frames(error):
    return [((f.findtext("fn") or "?"), os.path.basename(f.findtext("obj") or ""))
            for f in error.find("stack").findall("frame")]


def leaked(error):
    what = error.find("xwhat")
    return int(what.findtext("leakedbytes", "0")), int(what.findtext("leakedblocks", "0"))


def judge(xml_file):
    """(summary lines, problems) from valgrind's XML report."""
    root = ET.parse(xml_file).getroot()
    errors, ours, theirs = [], [], []
    for error in root.iter("error"):
        kind = error.findtext("kind")
        if kind not in LEAK_KINDS:
            errors.append(error)
        elif any(obj in OURS for _, obj in frames(error)):
            ours.append(error)
        else:
            theirs.append(error)
    suppressed = sum(int(pair.findtext("count", "0"))
                     for counts in root.iter("suppcounts") for pair in counts.findall("pair"))

    def total(leaks):
        return sum(leaked(e)[0] for e in leaks), sum(leaked(e)[1] for e in leaks)

    summary = [
        "memory errors: %d" % len(errors),
        "lost blocks through the library's code: %d bytes in %d blocks" % total(ours),
        "lost blocks of others (no frame of the library): %d bytes in %d blocks" % total(theirs),
        "suppressed as the toolkit's own: %d loss records" % suppressed,
    ]
    problems = []
    for error in errors + ours:
        lines = ["%s: %s" % (error.findtext("kind"),
                             error.findtext("what") or error.find("xwhat").findtext("text"))]
        lines += ["    %s (%s)" % frame for frame in frames(error)[:30]]
        raw = error.find("suppression/rawtext")
        if raw is not None:
            lines.append(raw.text.strip())
        problems.append("\n".join(lines))
    return summary, problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--suppressions", required=True)
    parser.add_argument("--board", action="store_true")
    parser.add_argument("--timeout", type=float, default=240)
    parser.add_argument("host", nargs="+")
    args = parser.parse_args()

    handle, xml_file = tempfile.mkstemp(prefix="memcheck-", suffix=".xml")
    os.close(handle)
    try:
        command = valgrind_command(args.suppressions, xml_file, args.host)
        if args.board:
            import run_with_board
            status, output, errors = run_with_board.run(command, args.timeout)
        else:
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=args.timeout)
            status, output, errors = done.returncode, done.stdout.decode(errors="replace"), \
                done.stderr.decode(errors="replace")
        sys.stdout.write(output.rstrip("\n") + "\n")
        sys.stderr.write(errors)
        sys.stderr.flush()
        summary, problems = judge(xml_file)
    finally:
        os.unlink(xml_file)

    print("\n".join(summary))
    for problem in problems:
        print(problem)
    if status == ERROR_EXIT:
        print("FAIL: valgrind found memory errors")
    elif status != 0:
        print("FAIL: the host ended with status %d" % status)
    if problems:
        print("FAIL: %d problems in the library's code" % len(problems))
    return 0 if status == 0 and not problems else 1


if __name__ == "__main__":
    sys.exit(main())
