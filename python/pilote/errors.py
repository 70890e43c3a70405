"""The library's errors as exceptions: pilote.Error, and one subclass per
kind of pilote_status, each with the library's message."""

from . import _library as lib


class Error(Exception):
    """Anything the board or the library refused; str() is the message."""
    status = None


class NoDeviceError(Error):
    """No such device, or no board (or several) found."""
    status = lib.NO_DEVICE


class BusyError(Error):
    """Another program holds the board."""
    status = lib.BUSY


class PermissionDeniedError(Error):
    """Not allowed to open the device; the message gives the fix."""
    status = lib.PERMISSION


class NoAnswerError(Error):
    """The board did not answer (unplugged, not flashed)."""
    status = lib.NO_ANSWER


class NoRecordingError(Error):
    """The board's firmware has no recordings: pilote-diag --flash."""
    status = lib.NO_RECORDING


class LimitsError(Error):
    """A request beyond the board's limits, which the message names."""
    status = lib.LIMITS


class ArgumentError(Error, ValueError):
    """An argument out of range: a channel, a pin, a rate..."""
    status = lib.ARGUMENT


class StateError(Error):
    """A recording runs already, or none runs."""
    status = lib.STATE


class TimedOutError(Error):
    """Nothing came within the time asked (a trigger that never came)."""
    status = lib.TIMEOUT


class LibraryError(Error):
    """libpilote.so.1 could not be loaded."""


BY_STATUS = {kind.status: kind for kind in (NoDeviceError, BusyError, PermissionDeniedError, NoAnswerError,
                                            NoRecordingError, LimitsError, ArgumentError, StateError,
                                            TimedOutError)}


def raise_for(status):
    """Raises the exception of a status other than PILOTE_OK, with the
    library's message of it."""
    if status == lib.OK:
        return
    message = (lib.library().pilote_message() or b"").decode("utf-8", "replace")
    kind = BY_STATUS.get(status, Error)
    if not message:
        name = lib.library().pilote_status_name(status)
        message = name.decode("ascii", "replace") if name else str(status)
    raise kind(message)
