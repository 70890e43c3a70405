#!/usr/bin/python3
"""Loading a library in a real host: the notice, the device dialog, the opening
of the chosen device as port 0, the pause, the unload. One case per run:
test_load.py --host H --library L [--spy S] [--artifacts D] CASE."""

import os
import re
import tempfile
import termios
import time
import tty

from harness import INPUT_TITLE, NOTICE_TITLE, FakeBoard, Xvfb, answer_input, answer_notice, check, main

cases = {}


def case(name):
    def register(function):
        cases[name] = function
        return function
    return register


NOTICE_TEXT = ("Il va falloir patienter quelques secondes pendant l'identification des divers ports\r"
               "Appuyez sur OK").encode()
SB_SENT = b"SBA1\r"  # what sb 0 1 writes on port 0
BOARD_START_MS = 2000


def sent_after_sb(ctx, device, how_notice="return", how_input="return", chosen=None):
    """Loads with the board double's path typed (or `device` when given), runs
    sb 0 1 and returns (board's bytes, host)."""
    with Xvfb() as x, FakeBoard() as board, FakeBoard() as other:
        typed = device(board, other) if callable(device) else board.path
        spy = ctx.spy if not typed.isascii() else None  # to tell a lost key from a fault
        host = ctx.start(["sb", 0, 1], env=x.env, spy=spy)
        try:
            answer_notice(x, how_notice)
            answer_input(x, typed, how_input)
            check(host.finish() == 0, "host failed: " + host.output())
            if spy:
                host.check_typed(typed)
            check(other.received() == b"", "a device that was not chosen received %r" % other.received())
            return board.received(len(SB_SENT), 1.0), host
        finally:
            host.kill()


@case("dialogs")
def dialogs(ctx):
    """The two dialogs as a user meets them: titles, texts, hints, sizes; the
    typed device and only it becomes port 0, and nothing is sent to it before
    the host's first call; the pause after the choice."""
    with Xvfb() as x, FakeBoard() as board, FakeBoard() as other:
        # The pause before the call leaves time to see that nothing was sent.
        host = ctx.start(["sleep", 1000, "sb", 0, 1], ["--fds"], env=x.env, spy=ctx.spy)
        try:
            notice = x.find(NOTICE_TITLE)
            x.screenshot(ctx.shot("notice"))
            check(notice.title() == b"Patience !", "notice title %r" % notice.title())
            check(notice.motif_hints() == "0x3, 0xc, 0x3a, 0x0, 0x0", "notice hints " + notice.motif_hints())
            _, _, width, height = notice.geometry()
            check(width > 300 and height < 150, "notice of %dx%d is not one label wide" % (width, height))
            check_free_standing(notice)
            notice.key("Return")
            notice.wait_gone()

            dialog = x.find(INPUT_TITLE)
            x.screenshot(ctx.shot("input"))
            check(dialog.title() == "Choix du connecteur sériel".encode(), "input title %r" % dialog.title())
            check("not found" in dialog.motif_hints(), "the input dialog sets hints: " + dialog.motif_hints())
            _, _, width, _ = dialog.geometry()
            check(width == 250, "input dialog %d pixels wide, not 250" % width)
            check_free_standing(dialog)
            dialog.key("ctrl+a")
            dialog.type(board.path)
            x.screenshot(ctx.shot("typed"))
            before = time.monotonic()  # the pause starts after the key press, within xdotool's run
            dialog.key("Return")
            after = time.monotonic()
            dialog.wait_gone()

            _, loaded = host.wait_line("^load ")
            longest, shortest = (loaded - before) * 1000, (loaded - after) * 1000
            print("pause after the choice: %.0f to %.0f ms" % (shortest, longest))
            check(longest >= BOARD_START_MS and shortest < BOARD_START_MS + 2500,
                  "pause of %.0f to %.0f ms" % (shortest, longest))
            check(board.received() == b"", "sent during start-up: %r" % board.received())
            fds, _ = host.wait_line("^fds")
            check(board.path in fds.string.split() and other.path not in fds.string, "open after load: " + fds.string)
            check(host.finish() == 0, "host failed")
            print(host.output())
            check(board.received(len(SB_SENT), 1.0) == SB_SENT, "board received %r" % board.received())
            check(other.received() == b"", "other device received %r" % other.received())

            titles = host.gtk_calls("title")
            check(titles == [b"Patience !", "Choix du connecteur sériel".encode()], "titles %r" % titles)
            labels = host.gtk_calls("label")
            check(len(labels) == 2 and labels[0] == NOTICE_TEXT, "notice text %r" % labels)
            check(re.fullmatch(rb"disponibles : (\|/dev/tty(USB|ACM)\d+)*", labels[1]), "list %r" % labels[1])
            presets = host.gtk_calls("entry")
            check(len(presets) == 1 and re.fullmatch(rb"/dev/ttyUSB\d?", presets[0]), "preset %r" % presets)
            check(host.gtk_calls("accepted")[-1:] == [board.path.encode()], "accepted %r" % host.gtk_calls("accepted"))
        finally:
            host.kill()


@case("window_manager")
def window_manager(ctx):
    """Under a window manager the dialogs get their title bars (the "é" of
    the input dialog's title is drawn there, see the screenshots), the notice
    may be moved and minimised but not resized nor maximised, and both
    dialogs still answer the keys."""
    with Xvfb(window_manager=True) as x, FakeBoard() as board:
        host = ctx.start(["sb", 0, 1], env=x.env)
        try:
            notice = x.find(NOTICE_TITLE)
            notice.wait_framed()
            x.screenshot(ctx.shot("notice"))
            actions = notice.property("_NET_WM_ALLOWED_ACTIONS")
            check("_NET_WM_ACTION_MOVE" in actions and "_NET_WM_ACTION_MINIMIZE" in actions
                  and "RESIZE" not in actions and "MAXIMIZE" not in actions, "notice allows " + actions)
            notice.key("Return")
            notice.wait_gone()
            dialog = x.find(INPUT_TITLE)
            dialog.wait_framed()
            check("RESIZE" in dialog.property("_NET_WM_ALLOWED_ACTIONS"), "the input dialog has hints")
            dialog.key("ctrl+a")
            dialog.type(board.path)
            x.screenshot(ctx.shot("input"))
            dialog.key("Return")
            check(host.finish() == 0, "host failed")
            check(board.received(len(SB_SENT), 1.0) == SB_SENT, "board received %r" % board.received())
        finally:
            host.kill()


def check_free_standing(window):
    """Centred on the 1024 x 768 screen, neither modal nor transient for
    another window."""
    x, y, width, height = window.geometry()
    check(abs(x + width / 2 - 512) <= 2 and abs(y + height / 2 - 384) <= 2,
          "window at %d,%d size %dx%d is not centred" % (x, y, width, height))
    check("not found" in window.property("WM_TRANSIENT_FOR"), "transient for " + window.property("WM_TRANSIENT_FOR"))
    check("MODAL" not in window.property("_NET_WM_STATE"), "state " + window.property("_NET_WM_STATE"))


# How each dialog can be ended: the device reaches port 0 only when the input
# dialog is accepted, whatever ended the notice.
for notice_how, input_how, opened in [
        ("click", "return", True),
        ("return", "click", True),
        ("escape", "return", True),
        ("close", "return", True),
        ("return", "escape", False),
        ("return", "close", False)]:
    def ending(ctx, notice_how=notice_how, input_how=input_how, opened=opened):
        received, _ = sent_after_sb(ctx, None, notice_how, input_how)
        check(received == (SB_SENT if opened else b""), "board received %r" % received)
    cases["ending.notice_%s.input_%s" % (notice_how, input_how)] = ending


@case("unbound_keys")
def unbound_keys(ctx):
    """The keypad's Enter and Return with a modifier do not accept the entry;
    plain Return still does afterwards, with the text typed before."""
    with Xvfb() as x, FakeBoard() as board:
        host = ctx.start(["sb", 0, 1], env=x.env)
        try:
            answer_notice(x)
            dialog = x.find(INPUT_TITLE)
            dialog.key("ctrl+a")
            dialog.type(board.path)
            for key in ["KP_Enter", "shift+Return", "ctrl+Return", "alt+Return"]:
                dialog.key(key)
                time.sleep(0.5)
                check(dialog.viewable(), key + " ended the dialog")
            check(not any(line.startswith("load") for _, line in host.lines), "loaded before Return")
            dialog.key("Return")
            check(host.finish() == 0, "host failed")
            check(board.received(len(SB_SENT), 1.0) == SB_SENT, "board received %r" % board.received())
        finally:
            host.kill()


@case("no_display")
def no_display(ctx):
    """Without a display the load completes on its own: one French line on
    standard error, no port, every channel operation gives its no-answer
    value, and the host goes on to exit normally."""
    for display in [None, ":%d" % free_display_number()]:
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        host = ctx.start(["ea", 0, "ead", 6, "eb", 0, "sb", 0, 1], ["--times"], env=env)
        try:
            check(host.finish() == 0, "host failed: " + host.output())
            print(host.output())
            errors = host.stderr.decode(errors="replace").splitlines()
            check(len(errors) == 1 and "affichage" in errors[0], "stderr with DISPLAY=%s: %r" % (display, errors))
            load_ms = int(host.wait_line(r"^load \S+ (\d+) ms")[0].group(1))
            check(BOARD_START_MS - 50 <= load_ms < BOARD_START_MS + 3000, "load took %d ms" % load_ms)
            ea = host.wait_line(r"^ea 0 -> int32 (\S+) \((\d+) ms\)")[0]
            check(ea.group(1) == "0" and 900 <= int(ea.group(2)) < 3000, "ea 0: " + ea.group(0))
            check(host.result("ead 6") == "double 2.5", "ead 6: " + host.result("ead 6"))
            check(host.result("eb 0") == "int32 0", "eb 0: " + host.result("eb 0"))
        finally:
            host.kill()


def free_display_number():
    """A display number that no X server uses: neither a socket file nor a
    lock file in /tmp, nor an abstract socket (all the harness's servers have)."""
    with open("/proc/net/unix") as sockets:
        listening = sockets.read()
    n = 900
    while (os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n)
           or " @/tmp/.X11-unix/X%d\n" % n in listening):
        n += 1
    return n


# Entry texts that name no usable device: the load completes and the board
# double, whose path some of them contain, receives nothing.
BAD_ENTRIES = {
    "empty": lambda board, scratch: "",
    "spaces": lambda board, scratch: "   ",
    "leading_space": lambda board, scratch: " " + board.path,
    "trailing_space": lambda board, scratch: board.path + " ",
    "leading_bar": lambda board, scratch: "|" + board.path,
    "missing": lambda board, scratch: os.path.join(scratch, "ttyUSB0"),
    "directory": lambda board, scratch: scratch,
    "regular_file": lambda board, scratch: os.path.join(scratch, "file"),
    "non_ascii": lambda board, scratch: board.path + "é",
}
for name, entry in BAD_ENTRIES.items():
    def bad_entry(ctx, entry=entry):
        with tempfile.TemporaryDirectory() as scratch:
            open(os.path.join(scratch, "file"), "wb").close()
            received, host = sent_after_sb(ctx, lambda board, other: entry(board, scratch))
            check(received == b"", "board received %r" % received)
            check(host.result("sb 0 1") == "int32 1", "sb 0 1: " + host.result("sb 0 1"))
            with open(os.path.join(scratch, "file"), "rb") as f:
                written = f.read()
            check(written in (b"", SB_SENT), "regular file holds %r" % written)
    cases["bad_entry." + name] = bad_entry


@case("typed_non_ascii")
def typed_non_ascii(ctx):
    """A typed "é" reaches the open call as the byte 0xE9 (pilote8) or as
    UTF-8 (pilote16); a euro sign as "?" (pilote8) or its UTF-8 (pilote16):
    links under each spelling lead to different boards."""
    for typed, as8, as16 in [("é", b"\xe9", "é".encode()), ("€", b"?", "€".encode())]:
        with tempfile.TemporaryDirectory() as scratch, FakeBoard() as b8, FakeBoard() as b16, Xvfb() as x:
            os.symlink(b8.path, scratch.encode() + b"/tty" + as8)
            os.symlink(b16.path, scratch.encode() + b"/tty" + as16)
            host = ctx.start(["sb", 0, 1], env=x.env, spy=ctx.spy)
            try:
                answer_notice(x)
                answer_input(x, scratch + "/tty" + typed, shot=ctx.shot("typed"))
                check(host.finish() == 0, "host failed")
                host.check_typed(scratch + "/tty" + typed)
            finally:
                host.kill()
            chosen, unchosen = (b8, b16) if ctx.width == 8 else (b16, b8)
            check(chosen.received(len(SB_SENT), 1.0) == SB_SENT, "%s: chosen received %r" % (typed, chosen.received()))
            check(unchosen.received() == b"", "%s: other spelling received %r" % (typed, unchosen.received()))


def stdin_restored(ctx, options):
    """Standard input is a terminal: what the host's terminal settings were at
    load comes back at unload, even after a failed open."""
    master, slave = os.openpty()
    try:
        at_load = termios.tcgetattr(slave)
        with Xvfb() as x:
            host = ctx.start(["sleep", 1500], options, env=x.env, stdin=slave)
            try:
                answer_notice(x)
                answer_input(x, None, "escape")  # no port opened
                host.wait_line("^load ")
                tty.setraw(slave)  # the settings change while the library is loaded
                check(termios.tcgetattr(slave) != at_load, "setraw changed nothing")
                check(host.finish() == 0, "host failed")
            finally:
                host.kill()
        check(termios.tcgetattr(slave) == at_load, "settings not restored at unload")
    finally:
        os.close(master)
        os.close(slave)


cases["stdin_restored.dlclose"] = lambda ctx: stdin_restored(ctx, ["--dlclose"])
cases["stdin_restored.exit"] = lambda ctx: stdin_restored(ctx, ["--no-dlclose"])


@case("cold_font_cache")
def cold_font_cache(ctx):
    """Fonts that no cache describes yet, as on a fresh machine or once fonts
    were added: the toolkit reads every font file while the host's dlopen is
    under way, and the dialogs still come and the load ends."""
    with tempfile.TemporaryDirectory(prefix="fonts-") as scratch, Xvfb() as x, FakeBoard() as board:
        cache = os.path.join(scratch, "cache")
        config = os.path.join(scratch, "fonts.conf")
        with open(config, "w") as out:
            out.write('<?xml version="1.0"?>\n<fontconfig><dir>/usr/share/fonts</dir><cachedir>%s</cachedir>'
                      "</fontconfig>\n" % cache)
        host = ctx.start(["sb", 0, 1], env=dict(x.env, FONTCONFIG_FILE=config))
        try:
            answer_notice(x)
            answer_input(x, board.path)
            check(host.finish() == 0, "host failed: " + host.output())
        finally:
            host.kill()
        check(os.path.isdir(cache) and os.listdir(cache), "the fonts were not read afresh")
        check(board.received(len(SB_SENT), 1.0) == SB_SENT, "board received %r" % board.received())


@case("reload")
def reload(ctx):
    """Load, unload and load again: the second load asks again, opens the
    device chosen then, and the unload closed the first one."""
    with Xvfb() as x, FakeBoard() as first, FakeBoard() as second:
        host = ctx.start(["sb", 0, 1], ["--reload", 1, "--fds"], env=x.env)
        try:
            for board, tag in [(first, "first"), (second, "second")]:
                answer_notice(x)
                answer_input(x, board.path, shot=ctx.shot(tag + "_load"))
            check(host.finish() == 0, "host failed: " + host.output())
        finally:
            host.kill()
        fds = [line.split()[1:] for _, line in host.lines if line.startswith("fds")]
        check(len(fds) == 4, "output:\n" + host.output())
        check(first.path in fds[0] and first.path not in fds[1], "first load then unload: %r" % fds[:2])
        check(second.path in fds[2] and second.path not in fds[3], "second load then unload: %r" % fds[2:])
        check(first.received(len(SB_SENT), 1.0) == SB_SENT, "first received %r" % first.received())
        check(second.received(len(SB_SENT), 1.0) == SB_SENT, "second received %r" % second.received())


if __name__ == "__main__":
    raise SystemExit(main(cases))
