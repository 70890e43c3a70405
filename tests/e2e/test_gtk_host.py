#!/usr/bin/python3
"""The library loaded by a GTK program (GTK+ 2 or GTK 3) whose main loop is already running,
as a lab program loads it: pilote_gtk_host shows its own window, runs gtk_main
and loads the library from a callback (its button, its menu or a timer), so
the load-time dialogs run nested in the host's loop. While they are up, the
host's timer must keep firing and its window must take keys; afterwards every
kind of channel is read on a board double, and the window still takes input.

    test_gtk_host.py --host pilote_gtk_host --library pilote8.so --other=pilote16.so CASE

--other is the library of the other width, which the "reload" case loads
between two loads of --library in the same process.
"""

import argparse
import os
import re
import subprocess
import sys
import time

from harness import (INPUT_TITLE, NOTICE_TITLE, TIMEOUT, FakeBoard, Failure, Host, Xvfb, answer_input, answer_notice,
                     check, main, toolkits)

HOST_TITLE = "^Programme de mesure$"
TICKS_WHILE_UP = 3  # the host's 20 ms timer, seen firing while a dialog waits for its key

# The board double's answers, and each reading with what the host must print.
BOARD = {
    b"EA0\r\r": b"512\r",  # the firmware ends its lines with CR alone
    b"EA3\r\r": b" 100 \r",
    b"I": b"\x40",  # the single byte of A0
    b"N": b"\xc0",  # the single byte of A5
    b"EB2\r": b"\x01",
    b"EB4\r": b"\x00",
}
READINGS = [
    ("ea 0", "int32 512"),
    ("ea 3", "int32 100"),
    ("ead 0", "double 2.5"),
    ("ead 6", "double 1.25"),
    ("ead 11", "double 3.75"),
    ("eb 0", "int32 1"),
    ("eb 1", "int32 0"),
    ("rsb 1", "int32 0"),  # each load starts with every output state at 0
    ("sa 0 128", "int32 64"),
    ("sb 1 1", "int32 1"),
    ("rsb 1", "int32 1"),
    ("rsa 0", "int32 0"),
    ("rsad 0", "double 0"),
    ("nead 6", 'text "EA0 monocar"'),
    ("detail", 'text "Pilote pour Arduino (115200bauds), par Varnotel, le 13 d\u00e9cembre 2012"'),
]
DRIVEN = [b"SA3128\r", b"SBB1\r"]  # what sa 0 128 and sb 1 1 write

# Each case: the host's options, the libraries it loads in turn ("first" is
# --library, "other" --other), how the first load starts (later loads start
# from the button; "menu" is the item Pilote > Charger), and how the dialogs
# are ended (a key, or their OK button).
SCENARIOS = {
    "button": ([], ["first"], "click", "return"),
    "menu": ([], ["first"], "menu", "return"),
    "timer": (["--load-on-timer"], ["first"], "timer", "return"),
    # A host that acquires from an idle handler: a source that is never done.
    "idle": (["--idle"], ["first"], "click", "return"),
    # The host's window holds GTK's grab (a modal window) while it loads: the
    # dialogs' keys and clicks must still reach them.
    "modal": (["--modal"], ["first"], "click", "return"),
    "modal_clicks": (["--modal"], ["first"], "click", "click"),
    # A threaded program: its callbacks hold GDK's lock, the load's too.
    "threads": (["--threads"], ["first"], "click", "return"),
    "reload": ([], ["first", "other", "first"], "click", "return"),
}

libraries = {}


class Session:
    """The host's output read in order: each expect() looks past the lines
    already taken."""

    def __init__(self, host):
        self.host, self.next_line = host, 0

    def expect(self, pattern, timeout=TIMEOUT):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.host.seen:
            while True:
                while self.next_line < len(self.host.lines):
                    line = self.host.lines[self.next_line][1]
                    self.next_line += 1
                    found = regex.search(line)
                    if found:
                        return found
                # An ended host's last lines may still be on their way in.
                ended = self.host.process.poll() is not None and not self.host.reader.is_alive()
                if time.monotonic() > deadline or ended:
                    raise Failure("host printed no line matching %r; output:\n%s\nstderr:\n%s"
                                  % (pattern, self.host.output(), self.host.stderr.decode(errors="replace")))
                self.host.seen.wait(0.1)

    def send(self, line):
        self.host.process.stdin.write((line + "\n").encode())
        self.host.process.stdin.flush()

    def last_tick(self):
        with self.host.seen:
            ticks = [int(line[5:]) for _, line in self.host.lines if line.startswith("tick ")]
        return ticks[-1] if ticks else 0


def click(x, window):
    _, _, width, height = window.geometry()
    x.xdotool("mousemove", "--window", window.id, width // 2, height // 2)
    x.xdotool("click", "1")


def choose_from_menu(x, own, host):
    """Pilote > Charger by its mnemonics, the second key once the menu is up
    (it then holds the keyboard)."""
    own.key("alt+p")
    deadline = time.monotonic() + TIMEOUT
    program = os.path.basename(host)  # GTK names the windows' class after it
    while len(x.xdotool("search", "--onlyvisible", "--classname", program, check_status=False).split()) < 2:
        check(time.monotonic() < deadline, "the menu Pilote did not open")
        time.sleep(0.05)
    x.xdotool("key", "c")


def while_up(x, session, own, title):
    """The dialog titled `title` is shown: the host's timer fires and its own
    window takes a key meanwhile, both from inside the library's loop."""
    dialog = x.find(title)
    wanted = session.last_tick() + TICKS_WHILE_UP
    while int(session.expect(r"^tick (\d+)$").group(1)) < wanted:
        pass
    own.key("k")
    session.expect("^key k during load$")
    check(dialog.viewable(), "the dialog %r went away before it was answered" % title)


def load(x, session, own, board, library, trigger, how):
    if trigger == "click":
        click(x, own)
        session.expect("^clicked$")
    elif trigger == "menu":
        choose_from_menu(x, own, session.host.process.args[0])
        session.expect("^chosen$")
    session.expect("^loading %s$" % re.escape(library))
    while_up(x, session, own, NOTICE_TITLE)
    # The dialogs are drawn with the host's own toolkit: no second one is loaded.
    held = toolkits(session.host.process.pid)
    check(len(held) == 1, "toolkits mapped while the notice is up: %s" % sorted(held))
    print("toolkit " + held.pop())
    answer_notice(x, how)
    while_up(x, session, own, INPUT_TITLE)
    answer_input(x, board.path, how)
    done = session.expect(r"^load %s (\d+) ms, (\d+) ticks$" % re.escape(library))
    check(int(done.group(2)) >= 2 * TICKS_WHILE_UP, "ticks during the load: " + done.group(0))
    print(done.group(0))


def readings(session, board):
    before = len(board.received())
    for call, want in READINGS:
        session.send(call)
        got = session.expect("^%s -> (.*)$" % re.escape(call)).group(1)
        check(got == want, "%s gave %s, expected %s" % (call, got, want))
    # sa and sb return once their bytes are written: they reach the board a
    # moment later.
    deadline = time.monotonic() + TIMEOUT
    sent = board.received()[before:]
    while not all(command in sent for command in DRIVEN) and time.monotonic() < deadline:
        sent = board.received(before + len(sent) + 1, deadline - time.monotonic())[before:]
    for command in DRIVEN:
        check(command in sent, "the board did not receive %r: %r" % (command, sent))


def still_responsive(x, session, own):
    """After the load the window's key and button reach the host as usual;
    a click while a library is loaded starts no second load."""
    own.key("k")
    session.expect("^key k$")
    click(x, own)
    session.expect("^clicked$")
    session.expect("^no load$")


def scenario(options, order, trigger, how):
    def run(ctx):
        paths = [libraries[which] for which in order]
        with Xvfb() as x, FakeBoard(BOARD) as board:
            host = Host(ctx.host, paths[0], paths[1:], options, env=x.env, stdin=subprocess.PIPE)
            try:
                session = Session(host)
                session.expect(r"^window \d+$")
                own = x.find(HOST_TITLE)
                for n, path in enumerate(paths):
                    if n > 0:
                        session.send("unload")
                        session.expect("^unload %s$" % re.escape(paths[n - 1]))
                    load(x, session, own, board, path, trigger if n == 0 else "click", how)
                    readings(session, board)
                    still_responsive(x, session, own)
                session.send("quit")
                session.expect("^exit loaded %s" % re.escape(paths[-1]))
                check(host.finish() == 0, "the host did not exit cleanly:\n" + host.output())
            finally:
                host.kill()
    return run


cases = {name: scenario(*s) for name, s in SCENARIOS.items()}


def library_paths(args):
    # As --other=PATH, one word, so that the harness's own parser passes over it.
    parser = argparse.ArgumentParser()
    parser.add_argument("--other")
    known, _ = parser.parse_known_args()
    libraries.update(first=args.library, other=known.other)


if __name__ == "__main__":
    sys.exit(main(cases, before=library_paths))
