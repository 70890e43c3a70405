"""libpilote.so.1 through ctypes: its structures and functions, as
libpilote/pilote.h declares them."""

import ctypes
import os

LIBRARY_NAME = "libpilote.so.1"
CHANNELS_MAX = 6


class Limits(ctypes.Structure):
    _fields_ = [("version", ctypes.c_int32),
                ("burst_samples", ctypes.c_int32),
                ("continuous_min_cycles", ctypes.c_int32),
                ("burst_min_cycles", ctypes.c_int32),
                ("clock_hz", ctypes.c_int32)]


class Request(ctypes.Structure):
    _fields_ = [("channel_count", ctypes.c_int32),
                ("channels", ctypes.c_int32 * CHANNELS_MAX),
                ("rate_hz", ctypes.c_double),
                ("scans", ctypes.c_int64),
                ("mode", ctypes.c_int32),
                ("trigger", ctypes.c_int32),
                ("trigger_channel", ctypes.c_int32),
                ("trigger_pin", ctypes.c_int32),
                ("trigger_volts", ctypes.c_double),
                ("pretrigger", ctypes.c_double),
                ("trigger_timeout_s", ctypes.c_double)]


class RecordingInfo(ctypes.Structure):
    _fields_ = [("mode", ctypes.c_int32),
                ("channel_count", ctypes.c_int32),
                ("channels", ctypes.c_int32 * CHANNELS_MAX),
                ("conversion_s", ctypes.c_double),
                ("scan_s", ctypes.c_double),
                ("adc_prescaler", ctypes.c_int32)]


class RecordingStatus(ctypes.Structure):
    _fields_ = [("running", ctypes.c_int32),
                ("triggered", ctypes.c_int32),
                ("cut", ctypes.c_int32),
                ("scans", ctypes.c_int64),
                ("lost", ctypes.c_int64),
                ("corrupted", ctypes.c_int64)]


class Edge(ctypes.Structure):
    _fields_ = [("pin", ctypes.c_int32),
                ("rising", ctypes.c_int32),
                ("time_s", ctypes.c_double)]


# pilote_status
OK, NO_DEVICE, BUSY, PERMISSION, NO_ANSWER, NO_RECORDING, LIMITS, ARGUMENT, STATE, TIMEOUT = range(10)
# pilote_mode
MODE_AUTO, MODE_CONTINUOUS, MODE_BURST = range(3)
# pilote_edge_kind
TRIGGER_NONE, TRIGGER_RISING, TRIGGER_FALLING = range(3)

_board = ctypes.c_void_p
_i32, _i64, _dbl = ctypes.c_int32, ctypes.c_int64, ctypes.c_double
_P = ctypes.POINTER

# name: (result, argument types)
FUNCTIONS = {
    "pilote_message": (ctypes.c_char_p, []),
    "pilote_status_name": (ctypes.c_char_p, [_i32]),
    "pilote_open": (_i32, [ctypes.c_char_p, _P(_board)]),
    "pilote_close": (None, [_board]),
    "pilote_path": (ctypes.c_char_p, [_board]),
    "pilote_reading": (_i32, [_board, _i32, _P(_i32)]),
    "pilote_volts": (_i32, [_board, _i32, _P(_dbl)]),
    "pilote_input": (_i32, [_board, _i32, _P(_i32)]),
    "pilote_pwm": (_i32, [_board, _i32, _i32]),
    "pilote_output": (_i32, [_board, _i32, _i32]),
    "pilote_limits_of": (_i32, [_board, _P(Limits)]),
    "pilote_request_init": (None, [_P(Request)]),
    "pilote_record_start": (_i32, [_board, _P(Request), _P(RecordingInfo)]),
    "pilote_record_read": (_i32, [_board, _P(ctypes.c_int16), _i64, _P(_i64), _P(_i64), _i32]),
    "pilote_record_status": (_i32, [_board, _P(RecordingStatus)]),
    "pilote_record_stop": (_i32, [_board]),
    "pilote_edges_start": (_i32, [_board, _P(_i32), _i32, _i64]),
    "pilote_edges_read": (_i32, [_board, _P(Edge), _i64, _P(_i64), _i32]),
}

_loaded = None


class LibraryMissing(OSError):
    """libpilote.so.1 (or what PILOTE_LIBRARY names) could not be loaded."""


def library():
    """The library, loaded at the first call: PILOTE_LIBRARY's path when it
    is set (a build tree that is not installed), otherwise the installed
    libpilote.so.1 of this Python's architecture."""
    global _loaded
    if _loaded is None:
        path = os.environ.get("PILOTE_LIBRARY") or LIBRARY_NAME
        try:
            loaded = ctypes.CDLL(path)
        except OSError as error:
            raise LibraryMissing(path, str(error)) from None
        for name, (result, arguments) in FUNCTIONS.items():
            function = getattr(loaded, name)
            function.restype = result
            function.argtypes = arguments
        _loaded = loaded
    return _loaded
