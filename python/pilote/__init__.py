"""pilote: an Arduino board running the pilote firmware, from Python.

    import pilote
    with pilote.Board() as board:
        print(board.volts("A0"))
        rec = board.record(["A0", "A1"], rate=1000, seconds=2.0)
        rec.to_csv("run.csv"); rec.plot("run.png")

Built on libpilote.so.1 (the environment's PILOTE_LIBRARY names another
file, such as a build tree's)."""

from .board import BINARY_INPUTS, Board, Trigger, falling, rising
from .errors import (ArgumentError, BusyError, Error, LibraryError, LimitsError, NoAnswerError, NoDeviceError,
                     NoRecordingError, PermissionDeniedError, StateError, TimedOutError)
from .recording import Edges, Recording

__all__ = ["BINARY_INPUTS", "Board", "Trigger", "rising", "falling", "Recording", "Edges", "Error", "NoDeviceError",
           "BusyError", "PermissionDeniedError", "NoAnswerError", "NoRecordingError", "LimitsError", "ArgumentError",
           "StateError", "TimedOutError", "LibraryError"]
