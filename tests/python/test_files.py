"""What the package writes without a board: a recording's and the edges' CSV
to the byte, and the plot drawn where there is no display.
    test_files.py PYTHON_DIR CASE"""

import io
import math
import os
import subprocess
import sys
import tempfile
import warnings

import numpy

sys.path.insert(0, sys.argv[1])
import pilote  # noqa: E402


def fixture(channels, scan_numbers, counts, conversion_s=0.0005, **more):
    return pilote.Recording(channels, conversion_s, scan_numbers, counts, **more)


# Two scans before a trigger, one at it, one after; A1's sample of scan -1
# lost on the line. 0.5 ms a conversion: A1 is 0.5 ms after A0 in each scan.
TWO_CHANNELS = fixture(["A0", "A1"], [-2, -1, 0, 1], [[0, 1023], [512, -1], [100, 200], [1, 2]])

CSV_CASES = [
    ("one channel", fixture(["A3"], [0, 1, 2], [[0], [1], [1023]], conversion_s=0.001), False,
     "time_s,A3\n0.000000,0.000\n0.001000,0.005\n0.002000,4.995\n"),
    ("several channels, each its own times, a lost sample empty", TWO_CHANNELS, False,
     "time_A0_s,A0,time_A1_s,A1\n"
     "-0.002000,0.000,-0.001500,4.995\n"
     "-0.001000,2.500,-0.000500,\n"
     "0.000000,0.488,0.000500,0.977\n"
     "0.001000,0.005,0.001500,0.010\n"),
    ("decimal commas and semicolons", TWO_CHANNELS, True,
     "time_A0_s;A0;time_A1_s;A1\n"
     "-0,002000;0,000;-0,001500;4,995\n"
     "-0,001000;2,500;-0,000500;\n"
     "0,000000;0,488;0,000500;0,977\n"
     "0,001000;0,005;0,001500;0,010\n"),
    # A period of 1001 clock cycles (62.5625 us): each time rounded to the
    # microsecond, each channel a conversion after the one before.
    ("times rounded to the microsecond", fixture(["A0", "A1", "A5"], [0, 1], [[1, 2, 3]] * 2,
                                                 conversion_s=1001 / 16e6), False,
     "time_A0_s,A0,time_A1_s,A1,time_A5_s,A5\n"
     "0.000000,0.005,0.000063,0.010,0.000125,0.015\n"
     "0.000188,0.005,0.000250,0.010,0.000313,0.015\n"),
    ("no scan at all: the header alone", fixture(["A0"], [], []), False, "time_s,A0\n"),
]

EDGES = pilote.Edges([0.0123455, 0.5, 1.25], [8, 2, 8], [False, True, True])
EDGE_CASES = [
    (False, "time_s,pin,edge\n0.012346,8,falling\n0.500000,2,rising\n1.250000,8,rising\n"),
    (True, "time_s;pin;edge\n0,012346;8;falling\n0,500000;2;rising\n1,250000;8;rising\n"),
]


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def written(item, decimal_comma):
    """The CSV, written both to a file open already and to a path."""
    out = io.StringIO()
    item.to_csv(out, decimal_comma=decimal_comma)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "run.csv")
        item.to_csv(path, decimal_comma=decimal_comma)
        with open(path, "rb") as f:
            on_disk = f.read()
    if on_disk != out.getvalue().encode():
        fail("the file and the stream differ: %r / %r" % (on_disk, out.getvalue()))
    return out.getvalue()


def csv():
    for why, recording, decimal_comma, expected in CSV_CASES:
        got = written(recording, decimal_comma)
        if got != expected:
            fail("%s:\n%s\nexpected:\n%s" % (why, got, expected))
    for decimal_comma, expected in EDGE_CASES:
        got = written(EDGES, decimal_comma)
        if got != expected:
            fail("edges (decimal comma %s):\n%s\nexpected:\n%s" % (decimal_comma, got, expected))


def arrays():
    rec = TWO_CHANNELS
    checks = [
        ("times are the scans' first conversions", list(rec.times), [-0.002, -0.001, 0.0, 0.001]),
        ("A1 one conversion later", list(rec.times_of("A1") - rec.times), [0.0005] * 4),
        ("volts as counts x 5/1024", list(rec["A0"]), [0.0, 2.5, 100 * 5 / 1024, 5 / 1024]),
        ("by channel number too", list(rec[0]), list(rec["A0"])),
        ("the rate the board used", [rec.rate], [1000.0]),
        ("a pin's edges", list(EDGES.of_pin(8)), [0.0123455, 1.25]),
        ("a pin's falling edges", list(EDGES.of_pin(8, rising=False)), [0.0123455]),
    ]
    for why, got, expected in checks:
        if len(got) != len(expected) or any(abs(g - e) > 1e-12 for g, e in zip(got, expected)):
            fail("%s: %s, expected %s" % (why, got, expected))
    if not math.isnan(rec["A1"][1]):
        fail("a lost sample reads %s, not NaN" % rec["A1"][1])
    # A channel not recorded: missing values and a warning naming those that
    # were, so that a script goes on (the issue's own asks for A1's times of
    # a recording of A0); a name that is no channel is a mistake.
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        missing = [rec["A2"], rec.times_of(2)]
    if not all(len(m) == 4 and numpy.isnan(m).all() for m in missing):
        fail("A2, not recorded, gave %s" % missing)
    if len(said) != 2 or "A0, A1" not in str(said[0].message):
        fail("the warnings: %s" % [str(w.message) for w in said])
    for name in ("A6", "B0", 6):
        try:
            rec[name]
            fail("%r gave values" % name)
        except KeyError:
            pass


PLOT = """
import sys
sys.path.insert(0, sys.argv[1])
import pilote
rec = pilote.Recording(["A0", "A1"], 0.0005, range(-100, 400), [[i % 50, 1000 - i % 50] for i in range(500)],
                       trigger=pilote.rising("A0", 0.1), triggered=True)
rec.plot(sys.argv[2], title="run")
print(sorted(m for m in sys.modules if m.startswith(("matplotlib.pyplot", "tkinter", "matplotlib.backends"))))
"""


def plot():
    """Debian's matplotlib is set for a Tk backend: without a display the
    plot must still be drawn, on Agg, never through pyplot."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["MPLBACKEND"] = "TkAgg"
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "run.png")
        env["MPLCONFIGDIR"] = folder
        run = subprocess.run([sys.executable, "-c", PLOT, sys.argv[1], png], env=env, capture_output=True,
                             text=True, timeout=120)
        if run.returncode != 0:
            fail("the plot failed: " + run.stderr)
        modules = run.stdout.strip()
        if "pyplot" in modules or "tkinter" in modules or "backend_agg" not in modules:
            fail("modules loaded to plot: " + modules)
        with open(png, "rb") as f:
            header = f.read(24)
        width, height = int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")
        if header[:8] != b"\x89PNG\r\n\x1a\n" or (width, height) != (800, 450):
            fail("not an 800x450 PNG: %r" % header)


CASES = {"csv": csv, "arrays": arrays, "plot": plot}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
