"""A board running the pilote firmware, through libpilote: its channels, its
recordings, its light gates."""

import ctypes
import math
import numbers
import signal
import threading
import time

import numpy

from . import _library as lib
from .errors import ArgumentError, LibraryError, raise_for
from ._pins import BINARY_INPUTS  # the inputs a trigger or a light gate takes
from .language import _
from .recording import CHANNEL_NAMES, Edges, Recording

# How long one read waits for the board: short, so that Ctrl-C and the end
# of a run are seen at once; the library renews the recording's lease in it.
READ_WAIT_MS = 100
MODES = {"auto": lib.MODE_AUTO, "continuous": lib.MODE_CONTINUOUS, "burst": lib.MODE_BURST}
MODE_NAMES = {lib.MODE_CONTINUOUS: "continuous", lib.MODE_BURST: "burst"}
EDGE_KINDS = {"rising": lib.TRIGGER_RISING, "falling": lib.TRIGGER_FALLING}


class Trigger:
    """Where a recording starts: a recorded channel crossing a level in
    volts, or an edge of binary input 2, 4, 7 or 8."""

    def __init__(self, source, edge, level=None):
        if edge not in EDGE_KINDS:
            raise ArgumentError(_("a trigger's edge is rising or falling, not {edge!r}").format(edge=edge))
        self.edge = edge
        if isinstance(source, str):
            self.channel, self.pin = channel_number(source), None
            if level is None:
                raise ArgumentError(_("a trigger on {channel} needs a level in volts").format(channel=source))
            self.level = _real(level, _("the trigger's level"))
        else:
            self.channel, self.pin, self.level = None, _integer(source, _("the trigger's pin")), None

    @property
    def source(self):
        return CHANNEL_NAMES[self.channel] if self.channel is not None else self.pin

    def __repr__(self):
        level = f", {self.level}" if self.level is not None else ""
        return f"pilote.{self.edge}({self.source!r}{level})"


def rising(source, level=None):
    """A trigger on a rising crossing of level (volts) on channel "A0".."A5",
    or on a rising edge of binary input 2, 4, 7 or 8."""
    return Trigger(source, "rising", level)


def falling(source, level=None):
    """A trigger on a falling crossing, or a falling edge."""
    return Trigger(source, "falling", level)


def channel_number(channel):
    """0..5 from "A0".."A5" (or from the number itself)."""
    if isinstance(channel, str) and channel.strip().upper() in CHANNEL_NAMES:
        return CHANNEL_NAMES.index(channel.strip().upper())
    if isinstance(channel, numbers.Integral) and not isinstance(channel, bool) and 0 <= channel < 6:
        return int(channel)
    raise ArgumentError(_("{channel!r} is no analog channel: A0 to A5").format(channel=channel))


def _integer(value, what):
    if isinstance(value, numbers.Integral) and not isinstance(value, bool):
        return int(value)
    raise ArgumentError(_("{what} must be a whole number, not {value!r}").format(what=what, value=value))


def _real(value, what):
    if isinstance(value, numbers.Real) and not isinstance(value, bool) and math.isfinite(value):
        return float(value)
    raise ArgumentError(_("{what} must be a number, not {value!r}").format(what=what, value=value))


def _positive(value, what):
    value = _real(value, what)
    if value <= 0:
        raise ArgumentError(_("{what} must be above 0, not {value}").format(what=what, value=value))
    return value


class _Interrupt:
    """Ctrl-C caught while a recording runs, so that it stops the board and
    keeps what came, wherever in the loop it falls. Only the main thread
    gets signals, and a handler of the caller's own is left as it is."""

    def __init__(self):
        self.caught = False
        self._previous = None

    def _catch(self, _signal, _frame):
        self.caught = True

    def __enter__(self):
        if (threading.current_thread() is threading.main_thread()
                and signal.getsignal(signal.SIGINT) is signal.default_int_handler):
            self._previous = signal.signal(signal.SIGINT, self._catch)
        return self

    def __exit__(self, *_exception):
        if self._previous is not None:
            signal.signal(signal.SIGINT, self._previous)
        return False


class Board:
    """One board: Board() takes the one board connected, found by its USB
    identity; Board("/dev/ttyACM0") a given device. Use it in a with block,
    or call close()."""

    def __init__(self, path=None):
        try:
            self._lib = lib.library()
        except lib.LibraryMissing as missing:
            name, reason = missing.args
            raise LibraryError(_("cannot load {library} ({reason}); install the package libpilote1, "
                                 "or name the library's file in PILOTE_LIBRARY").format(library=name, reason=reason)
                               ) from None
        if path is not None and not isinstance(path, str):
            raise ArgumentError(_("a device is a path such as /dev/ttyACM0, not {path!r}").format(path=path))
        handle = ctypes.c_void_p()
        raise_for(self._lib.pilote_open(path.encode() if path is not None else None, ctypes.byref(handle)))
        self._handle = handle

    def close(self):
        """Stops any recording and lets the board go."""
        handle, self._handle = getattr(self, "_handle", None), None
        if handle is not None and handle.value:
            self._lib.pilote_close(handle)

    def __enter__(self):
        return self

    def __exit__(self, *_exception):
        self.close()
        return False

    def __del__(self):
        self.close()

    @property
    def _board(self):
        if self._handle is None:
            raise ArgumentError(_("the board is closed"))
        return self._handle

    @property
    def path(self):
        return self._lib.pilote_path(self._board).decode("utf-8", "replace")

    def __repr__(self):
        return f"pilote.Board({self.path!r})" if self._handle is not None else "pilote.Board(closed)"

    # --- Channels --------------------------------------------------------------
    def reading(self, channel):
        """An analog input in counts, 0..1023."""
        counts = ctypes.c_int32()
        raise_for(self._lib.pilote_reading(self._board, channel_number(channel), ctypes.byref(counts)))
        return counts.value

    def volts(self, channel):
        """An analog input in volts: counts × 5.0 / 1024."""
        volts = ctypes.c_double()
        raise_for(self._lib.pilote_volts(self._board, channel_number(channel), ctypes.byref(volts)))
        return volts.value

    def input(self, pin):
        """Binary input 2, 4, 7 or 8: True when high."""
        level = ctypes.c_int32()
        raise_for(self._lib.pilote_input(self._board, _integer(pin, _("a pin")), ctypes.byref(level)))
        return bool(level.value)

    def pwm(self, pin, value):
        """PWM output 3, 5, 6 or 9: duty value 0..255."""
        raise_for(self._lib.pilote_pwm(self._board, _integer(pin, _("a pin")), _integer(value, _("a PWM value"))))

    def output(self, pin, level):
        """Binary output 10..13, high when level is true."""
        raise_for(self._lib.pilote_output(self._board, _integer(pin, _("a pin")), 1 if level else 0))

    @property
    def limits(self):
        """What the firmware says of its recordings (version 0: none)."""
        limits = lib.Limits()
        raise_for(self._lib.pilote_limits_of(self._board, ctypes.byref(limits)))
        return {name: getattr(limits, name) for name, _type in lib.Limits._fields_}

    # --- Recordings ------------------------------------------------------------
    def _request(self, channels, rate, scans, trigger, pretrigger, timeout, mode):
        if isinstance(channels, (str, numbers.Integral)):
            channels = [channels]
        numbers_ = [channel_number(c) for c in channels]
        if not 1 <= len(numbers_) <= lib.CHANNELS_MAX or len(set(numbers_)) != len(numbers_):
            raise ArgumentError(_("a recording takes 1 to 6 different channels, not {channels}").format(
                channels=", ".join(map(str, channels)) or _("none")))
        if mode not in MODES:
            raise ArgumentError(_("the mode is auto, continuous or burst, not {mode!r}").format(mode=mode))
        if trigger is not None and not isinstance(trigger, Trigger):
            raise ArgumentError(_("a trigger is pilote.rising(...) or pilote.falling(...), not {trigger!r}")
                                .format(trigger=trigger))
        pretrigger = _real(pretrigger, _("the pretrigger share"))
        if not 0.0 <= pretrigger <= 1.0:
            raise ArgumentError(_("the pretrigger share is from 0 to 1 (0 % to 100 %), not {share}").format(
                share=pretrigger))
        request = lib.Request()
        self._lib.pilote_request_init(ctypes.byref(request))
        request.channel_count = len(numbers_)
        for i, n in enumerate(numbers_):
            request.channels[i] = n
        request.rate_hz = _positive(rate, _("the rate"))
        request.scans = scans
        request.mode = MODES[mode]
        request.trigger = lib.TRIGGER_NONE if trigger is None else EDGE_KINDS[trigger.edge]
        request.trigger_channel = -1 if trigger is None or trigger.channel is None else trigger.channel
        request.trigger_pin = -1 if trigger is None or trigger.pin is None else trigger.pin
        request.trigger_volts = 0.0 if trigger is None or trigger.level is None else trigger.level
        request.pretrigger = pretrigger
        request.trigger_timeout_s = _positive(timeout, _("the time-out"))
        return request

    def _start(self, request):
        info = lib.RecordingInfo()
        raise_for(self._lib.pilote_record_start(self._board, ctypes.byref(request), ctypes.byref(info)))
        return info

    def _status(self):
        status = lib.RecordingStatus()
        raise_for(self._lib.pilote_record_status(self._board, ctypes.byref(status)))
        return status

    def _stop(self):
        """Stops the board's run; one that has ended already is no error."""
        self._lib.pilote_record_stop(self._board)

    def _read_scans(self, buffer, wait_ms):
        """(first scan's number, scans) of what has come; (0, 0) at the end."""
        first, got = ctypes.c_int64(), ctypes.c_int64()
        status = self._lib.pilote_record_read(self._board, buffer.ctypes.data_as(ctypes.POINTER(ctypes.c_int16)),
                                              len(buffer), ctypes.byref(first), ctypes.byref(got), wait_ms)
        if status != lib.OK:
            self._stop()
            raise_for(status)
        return first.value, got.value

    def _scans(self, request, info, on_progress=None):
        """Reads scans until the run ends or Ctrl-C stops it; yields (scan
        numbers, counts) as they come, and at the end (None, interrupted)."""
        k = info.channel_count
        per_read = max(64, int(request.rate_hz * READ_WAIT_MS / 1000) * 2)
        if request.scans:
            per_read = min(per_read, request.scans)
        buffer = numpy.empty((per_read, k), dtype=numpy.int16)
        with _Interrupt() as interrupt:
            try:
                while not interrupt.caught:
                    first, got = self._read_scans(buffer, READ_WAIT_MS)
                    if got:
                        yield numpy.arange(first, first + got, dtype=numpy.int64), buffer[:got].copy()
                    elif not self._status().running:
                        # The end may have come between the read and the look.
                        first, got = self._read_scans(buffer, 0)
                        if not got:
                            break
                        yield numpy.arange(first, first + got, dtype=numpy.int64), buffer[:got].copy()
                    if on_progress is not None:
                        on_progress(self._status())
            except KeyboardInterrupt:
                interrupt.caught = True
            if interrupt.caught:
                self._stop()
                while True:  # what came before the stop stays to be read
                    first, got = self._read_scans(buffer, 0)
                    if not got:
                        break
                    yield numpy.arange(first, first + got, dtype=numpy.int64), buffer[:got].copy()
        yield None, interrupt.caught

    def _recording(self, info, trigger, numbers_, counts, interrupted):
        status = self._status()
        k = info.channel_count
        names = [CHANNEL_NAMES[info.channels[i]] for i in range(k)]
        scan_numbers = numpy.concatenate(numbers_) if numbers_ else numpy.empty(0, dtype=numpy.int64)
        samples = numpy.concatenate(counts) if counts else numpy.empty((0, k), dtype=numpy.int16)
        return Recording(names, info.conversion_s, scan_numbers, samples,
                         mode=MODE_NAMES.get(info.mode, "continuous"), adc_prescaler=info.adc_prescaler,
                         trigger=trigger, triggered=bool(status.triggered), cut=bool(status.cut),
                         lost=status.lost, corrupted=status.corrupted, interrupted=interrupted)

    def record(self, channels, rate, seconds=None, samples=None, trigger=None, pretrigger=0.0, timeout=10.0,
               mode="auto", on_progress=None):
        """Records channels ("A0".."A5") at rate scans per second, for
        seconds or for samples scans, timed by the board. With a trigger
        (pilote.rising("A0", 2.5), pilote.falling(8)), pretrigger is the
        share of the scans kept from before it (0 to 1), and timeout how
        long to wait for it (TimedOutError then). Ctrl-C stops the board
        and returns what came (interrupted set). on_progress, if given, is
        called with the library's status after each read."""
        if (seconds is None) == (samples is None):
            raise ArgumentError(_("give either seconds or samples"))
        if samples is None:
            scans = max(1, round(_positive(seconds, _("the duration")) * _positive(rate, _("the rate"))))
        else:
            scans = _integer(samples, _("the number of samples"))
            if scans < 1:
                raise ArgumentError(_("the number of samples must be at least 1, not {n}").format(n=scans))
        request = self._request(channels, rate, scans, trigger, pretrigger, timeout, mode)
        info = self._start(request)
        numbers_, counts = [], []
        try:
            for scan_numbers, block in self._scans(request, info, on_progress):
                if scan_numbers is None:
                    return self._recording(info, trigger, numbers_, counts, interrupted=block)
                numbers_.append(scan_numbers)
                counts.append(block)
        finally:
            self._stop()

    def stream(self, channels, rate, trigger=None, pretrigger=0.0, timeout=10.0):
        """Records continuously until the loop over it ends or Ctrl-C: yields
        blocks of the scans that came (each a Recording). The loop's body must
        come back within a second or so: the reads keep the board's lease."""
        request = self._request(channels, rate, 0, trigger, pretrigger, timeout, "continuous")
        info = self._start(request)
        try:
            for scan_numbers, block in self._scans(request, info):
                if scan_numbers is None:
                    return
                yield self._recording(info, trigger, [scan_numbers], [block], interrupted=False)
        finally:
            self._stop()

    def edges(self, pins, count, timeout=10.0, on_progress=None):
        """Times the edges of binary inputs 2, 4, 7 and 8 (one pin or a list)
        on the board's clock, until count edges or timeout seconds. Input 8
        is timed to the microsecond; the others to about 10 µs. Ctrl-C or
        the time-out stop the board and return what came. on_progress, if
        given, is called with the edges so far and the seconds left."""
        pins = [pins] if isinstance(pins, numbers.Integral) else list(pins)
        pin_array = (ctypes.c_int32 * max(1, len(pins)))(*[_integer(p, _("a pin")) for p in pins])
        count = _integer(count, _("the number of edges"))
        if count < 1:
            raise ArgumentError(_("the number of edges must be at least 1, not {n}").format(n=count))
        deadline = time.monotonic() + _positive(timeout, _("the time-out"))
        raise_for(self._lib.pilote_edges_start(self._board, pin_array, len(pins), count))
        buffer = (lib.Edge * 256)()
        got = ctypes.c_int64()
        taken = []
        interrupted = False
        try:
            with _Interrupt() as interrupt:
                try:
                    while len(taken) < count and not interrupt.caught:
                        left = deadline - time.monotonic()
                        if left <= 0:
                            break
                        wait = min(READ_WAIT_MS, max(1, int(left * 1000)))
                        want = min(len(buffer), count - len(taken))
                        raise_for(self._lib.pilote_edges_read(self._board, buffer, want, ctypes.byref(got), wait))
                        taken += [(e.time_s, e.pin, e.rising) for e in buffer[:got.value]]
                        if not got.value and not self._status().running:
                            break
                        if on_progress is not None:
                            on_progress(len(taken), max(0.0, deadline - time.monotonic()))
                except KeyboardInterrupt:
                    interrupt.caught = True
                interrupted = interrupt.caught
            self._stop()
            while len(taken) < count:  # what came before the stop
                raise_for(self._lib.pilote_edges_read(self._board, buffer, min(len(buffer), count - len(taken)),
                                                      ctypes.byref(got), 0))
                if not got.value:
                    break
                taken += [(e.time_s, e.pin, e.rising) for e in buffer[:got.value]]
            cut = bool(self._status().cut)
        finally:
            self._stop()
        times, pin_list, rising_list = zip(*taken) if taken else ((), (), ())
        return Edges(times, pin_list, rising_list, complete=len(taken) >= count, cut=cut, interrupted=interrupted)
