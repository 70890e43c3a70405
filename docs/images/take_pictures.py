"""The docs' pictures: the library's two dialogs as a desktop shows them
(openbox on a private Xvfb, the device typed as on a lab machine), cropped
to the window; and prints pilote-diag's output on a simulated board, for
the troubleshooting chapter.

  /usr/bin/python3 docs/images/take_pictures.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "..", "tests", "e2e"), os.path.join(here, "..", "..", "demo")]
import harness  # noqa: E402
import sim_session  # noqa: E402


def cropped(shot, name):
    """The screenshot cut to the window, without the black root around it
    (ImageMagick's own convert: another earlier on PATH may not be it)."""
    subprocess.run(["/usr/bin/convert", shot, "-trim", "+repage", "-strip", os.path.join(here, name)], check=True)


def dialogs(build, scratch):
    with harness.Xvfb(window_manager=True) as x:
        host = subprocess.Popen([os.path.join(build, "tests/host/pilote_host"), os.path.join(build, "pilote8.so")],
                                env=x.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            harness.answer_notice(x, shot=os.path.join(scratch, "notice.png"))
            harness.answer_input(x, "/dev/ttyACM0", how="escape", shot=os.path.join(scratch, "input.png"))
            host.wait(timeout=30)
        finally:
            host.kill()
    cropped(os.path.join(scratch, "notice.png"), "dialog-notice.png")
    cropped(os.path.join(scratch, "input.png"), "dialog-input.png")


def diag(build):
    """pilote-diag's English output with A0..A5 at 0.5 to 5 V."""
    board = sim_session.SimBoard(os.path.join(build, "sim/board_sim"),
                                 os.path.join(build, "firmware/pilote_board.elf"), bootloader="none")
    try:
        for channel, volts in enumerate((0.5, 1, 2.5, 3.3, 4, 5)):
            board.analog(channel, volts)
        board.settle()
        with harness.Xvfb() as x:
            run = subprocess.Popen([os.path.join(build, "tools/pilote-diag/pilote-diag"),
                                    os.path.join(build, "pilote8.so")], env=dict(x.env, LC_ALL="C.UTF-8"),
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            try:
                harness.answer(x, board.path)
                out, _ = run.communicate(timeout=120)
            finally:
                run.kill()
    finally:
        board.stop()
    return out


if __name__ == "__main__":
    build = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as scratch:
        dialogs(build, scratch)
    print(diag(build), end="")
