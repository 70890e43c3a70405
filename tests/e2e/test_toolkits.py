#!/usr/bin/python3
"""Which toolkit the dialogs are drawn with, by what the host process holds
and what is installed: a program with no toolkit gets GTK+ 2, or GTK 3 where
GTK+ 2 is not installed, and no dialog where neither is; a GTK 4 program gets
no dialog. Without dialogs the load ends on its own, with the no-display line
and port 0 closed, and the host exits normally. An uninstalled toolkit is one
whose library is hidden under an empty file, in a private mount namespace.
The cases "gtk3.NAME" are test_load.py's cases about the dialogs themselves,
run with GTK+ 2 hidden, so with the GTK 3 dialogs.

    test_toolkits.py --host pilote_host --gtk4-host=pilote_gtk4_host --library pilote8.so [--spy S] CASE
"""

import argparse
import os
import subprocess
import sys

from harness import NOTICE_TITLE, FakeBoard, Host, Xvfb, answer_input, answer_notice, check, main, rerun_in_mount_namespace, toolkits
from test_load import cases as load_cases

library_dir = "/usr/lib/i386-linux-gnu"  # the host's multiarch folder (--multiarch)
GTK2, GTK3, GTK4 = "libgtk-x11-2.0.so.0", "libgtk-3.so.0", "libgtk-4.so.1"
INSIDE = "PILOTE_TOOLKITS_HIDDEN"  # set to the hidden libraries inside the namespace

BOARD = {b"EA0\r\r": b"512\r"}
SB_SENT = b"SBA1\r"

# Each case: the toolkit libraries hidden, the host ("plain" has no toolkit
# of its own), and the toolkit the dialogs must be drawn with (None: no dialog).
SCENARIOS = {
    "installed_gtk2": ([], "plain", GTK2),
    "gtk2_hidden": ([GTK2], "plain", GTK3),
    "none_installed": ([GTK2, GTK3], "plain", None),
    "gtk4_host": ([], "gtk4", None),
}

hosts = {}


def with_dialogs(ctx, host_path, toolkit):
    with Xvfb() as x, FakeBoard(BOARD) as board:
        host = Host(host_path, ctx.library, ["ea", 0, "sb", 0, 1], env=x.env)
        try:
            x.find(NOTICE_TITLE)
            held = toolkits(host.process.pid)
            check(held == {toolkit}, "toolkits mapped while the notice is up: %s" % sorted(held))
            answer_notice(x)
            answer_input(x, board.path)
            check(host.finish() == 0, "host failed:\n" + host.output())
            check(host.result("ea 0") == "int32 512", "ea 0: " + host.result("ea 0"))
            check(board.received(len(SB_SENT), 1.0).endswith(SB_SENT), "the board got %r" % board.received())
            print("toolkit " + toolkit)
        finally:
            host.kill()


def without_dialogs(ctx, host_path, calls):
    with Xvfb() as x:
        host = Host(host_path, ctx.library, calls, env=x.env)
        try:
            # A dialog nobody answers would hold the load until this ends.
            check(host.finish() == 0, "host failed:\n" + host.output())
            errors = host.stderr.decode(errors="replace")
            check("pilote : aucun affichage" in errors, "no no-display line on stderr: %r" % errors)
            check(host.result("ea 0") == "int32 0", "ea 0 on a closed port: " + host.result("ea 0"))
            print(host.output())
        finally:
            host.kill()


def scenario(hidden, host, toolkit):
    def run(ctx):
        host_path = hosts[host] if host != "plain" else ctx.host
        calls = ["ea", 0] if host == "plain" else []  # the GTK 4 host calls ea 0 itself
        if toolkit is not None:
            with_dialogs(ctx, host_path, toolkit)
        else:
            without_dialogs(ctx, host_path, calls)
    return run


# test_load.py's cases that the toolkit draws or answers.
GTK3_CASES = ["dialogs", "window_manager", "unbound_keys", "no_display", "typed_non_ascii", "reload"] + [
    name for name in load_cases if name.startswith("ending.")]

cases = {name: scenario(*s) for name, s in SCENARIOS.items()}
cases.update({"gtk3." + name: load_cases[name] for name in GTK3_CASES})


def hidden_libraries(case):
    return SCENARIOS[case][0] if case in SCENARIOS else [GTK2]


def hide_toolkits(args):
    """Outside: runs this same case again in a private mount namespace when
    it hides libraries. Inside: lays /dev/null over each hidden library."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--gtk4-host")
    parser.add_argument("--multiarch", default="i386-linux-gnu")
    known, _ = parser.parse_known_args()
    hosts.update(gtk4=known.gtk4_host)
    global library_dir
    library_dir = "/usr/lib/" + known.multiarch
    hidden = hidden_libraries(args.case)
    if not hidden:
        return None
    if os.environ.get(INSIDE) == " ".join(hidden):
        for name in hidden:
            subprocess.run(["mount", "--bind", "/dev/null", os.path.realpath(os.path.join(library_dir, name))],
                           check=True)
        return None
    return rerun_in_mount_namespace(INSIDE, " ".join(hidden), "hiding a toolkit needs root (a private mount namespace)")


if __name__ == "__main__":
    sys.exit(main(cases, before=hide_toolkits))
