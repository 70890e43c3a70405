"""What a recording gives back: its samples in volts with their times on the
board's clock, and light gates' edges; each written to CSV or drawn."""

import math
import warnings

import numpy

from .language import _

VOLTS_PER_COUNT = 5.0 / 1024
CHANNEL_NAMES = ("A0", "A1", "A2", "A3", "A4", "A5")
LOST = -1  # a sample the library could not hand out


def _number(value, decimals, decimal_comma):
    if math.isnan(value):
        return ""
    text = f"{value:.{decimals}f}"
    return text.replace(".", ",") if decimal_comma else text


def _write_rows(path, header, rows, decimal_comma):
    """To a path, or to a file already open (a command's standard output)."""
    separator = ";" if decimal_comma else ","
    if hasattr(path, "write"):
        _write_lines(path, separator, header, rows)
        return
    with open(path, "w", encoding="utf-8", newline="") as out:
        _write_lines(out, separator, header, rows)


def _write_lines(out, separator, header, rows):
    out.write(separator.join(header) + "\n")
    for row in rows:
        out.write(separator.join(row) + "\n")


class Recording:
    """Scans of the channels recorded, in volts, with their times in seconds
    (0 at the trigger, negative before it, or at the first scan). A sample
    lost on the line is NaN, never a made-up value."""

    def __init__(self, channels, conversion_s, scan_numbers, counts, *, mode="continuous", adc_prescaler=128,
                 trigger=None, triggered=False, cut=False, lost=0, corrupted=0, interrupted=False):
        self.channels = list(channels)
        self.conversion_s = conversion_s
        self.scan_s = conversion_s * len(self.channels)
        self.scan_numbers = numpy.asarray(scan_numbers, dtype=numpy.int64)
        self.counts = numpy.asarray(counts, dtype=numpy.int16).reshape(len(self.scan_numbers), len(self.channels))
        self.mode = mode
        self.adc_prescaler = adc_prescaler
        self.trigger = trigger
        self.triggered = triggered
        self.cut = cut            # the board went away during it (a cable knock)
        self.lost = lost          # samples lost on the line or dropped by the board
        self.corrupted = corrupted
        self.interrupted = interrupted  # ended by Ctrl-C

    @property
    def rate(self):
        """Scans per second, as the board really took them."""
        return 1.0 / self.scan_s

    @property
    def times(self):
        """The scans' times: those of the first channel of each scan."""
        return self.scan_numbers * self.scan_s

    def _index(self, channel):
        """The channel's column; None, with a warning, for a channel the
        recording did not take: its values are then missing (NaN), as a
        lost sample's are, rather than a script's end."""
        name = CHANNEL_NAMES[channel] if isinstance(channel, int) and 0 <= channel < 6 else channel
        if name in self.channels:
            return self.channels.index(name)
        if name not in CHANNEL_NAMES:
            raise KeyError(_("{channel!r} is no analog channel: A0 to A5").format(channel=channel))
        warnings.warn(_("{channel} is not in this recording ({channels}): its values are NaN").format(
            channel=name, channels=", ".join(self.channels)), stacklevel=3)
        return None

    def times_of(self, channel):
        """A channel's own times: the ADC converts the channels of a scan one
        after the other, each a conversion later."""
        index = self._index(channel)
        if index is None:
            return numpy.full(len(self), numpy.nan)
        return self.times + index * self.conversion_s

    def counts_of(self, channel):
        """A channel's samples as the ADC gave them (0..1023; -1 lost)."""
        index = self._index(channel)
        if index is None:
            return numpy.full(len(self), LOST, dtype=numpy.int16)
        return self.counts[:, index]

    def __getitem__(self, channel):
        counts = self.counts_of(channel)
        volts = counts * VOLTS_PER_COUNT
        return numpy.where(counts == LOST, numpy.nan, volts)

    def __len__(self):
        return len(self.scan_numbers)

    def columns(self):
        """(header, columns): one time column and one of volts per channel."""
        if len(self.channels) == 1:
            return ["time_s", self.channels[0]], [self.times, self[self.channels[0]]]
        header, columns = [], []
        for name in self.channels:
            header += [f"time_{name}_s", name]
            columns += [self.times_of(name), self[name]]
        return header, columns

    def to_csv(self, path, decimal_comma=False):
        """Times in seconds to the microsecond, volts to the millivolt; a
        lost sample is an empty field. decimal_comma: ';' between fields and
        ',' in numbers, for a spreadsheet in a French locale."""
        header, columns = self.columns()
        decimals = [6, 3] * len(self.channels)
        rows = ([_number(float(v), d, decimal_comma) for v, d in zip(row, decimals)] for row in zip(*columns))
        _write_rows(path, header, rows, decimal_comma)

    def plot(self, path, title=None):
        """A PNG of every channel's volts against its times, the trigger's
        instant marked."""
        figure, axes, scale = _figure(self.times_of(self.channels[0]) if len(self) else [], title)
        for name in self.channels:
            axes.plot(self.times_of(name) * scale, self[name], linewidth=1, label=name)
        if self.trigger is not None and self.triggered:
            axes.axvline(0, color="0.3", linestyle="--", linewidth=1, label=_("trigger"))
        axes.set_ylabel(_("voltage (V)"))
        # Above the axes, where no trace runs under it.
        axes.legend(loc="lower right", bbox_to_anchor=(1, 1), ncol=len(self.channels) + 1, frameon=False)
        figure.savefig(path)


class Edges:
    """Edges on binary inputs timed by the board: each its time in seconds
    from the start, its pin, and whether the input rose or fell."""

    def __init__(self, times, pins, rising, *, complete=True, cut=False, interrupted=False):
        self.times = numpy.asarray(times, dtype=numpy.float64)
        self.pins = numpy.asarray(pins, dtype=numpy.int32)
        self.rising = numpy.asarray(rising, dtype=bool)
        self.complete = complete        # as many as asked for
        self.cut = cut
        self.interrupted = interrupted

    def __len__(self):
        return len(self.times)

    def __iter__(self):
        return zip(self.times.tolist(), self.pins.tolist(), self.rising.tolist())

    def of_pin(self, pin, rising=None):
        """The times of one pin's edges (only its rising or falling ones when
        rising is given)."""
        keep = self.pins == pin
        if rising is not None:
            keep &= self.rising == bool(rising)
        return self.times[keep]

    def to_csv(self, path, decimal_comma=False):
        rows = ([_number(t, 6, decimal_comma), str(p), "rising" if r else "falling"] for t, p, r in self)
        _write_rows(path, ["time_s", "pin", "edge"], rows, decimal_comma)


def _figure(times, title):
    """A figure on the Agg canvas, never pyplot's: Debian's matplotlib picks a
    Tk backend, which fails without a display. Its time axis is in ms for a
    recording shorter than a second."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    figure = Figure(figsize=(8, 4.5), dpi=100, layout="tight")
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    span = float(numpy.nanmax(times) - numpy.nanmin(times)) if len(times) else 0.0
    scale = 1000.0 if span < 1.0 else 1.0
    axes.set_xlabel(_("time (ms)") if scale > 1 else _("time (s)"))
    axes.grid(True, alpha=0.3)
    if title:
        axes.set_title(title, loc="left")
    return figure, axes, scale
