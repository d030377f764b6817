"""The package's exception and warning."""
import threading
import warnings
from contextlib import contextmanager

from . import _capi


class AirError(Exception):
    """A failure of the ambience or of a file. `status` is the C interface's
    code and the message begins with the interface's own sentence for it;
    a file that cannot be read or written has status None and `path` names it."""

    def __init__(self, status, detail="", path=None):
        self.status = status
        self.path = path
        if status is None:
            super().__init__(detail)
            return
        text = _capi.lib().air_status_text(status).decode()
        super().__init__(f"{text}: {detail}" if detail else text)


class AirWarning(UserWarning):
    """Something the render did to keep going: input samples that were not
    finite replaced by silence, samples clipped in a fixed-point file."""


_collecting = threading.local()


def warn(message, stacklevel):
    """An AirWarning, or, inside collected_warnings() on this thread, a line of its list."""
    notes = getattr(_collecting, "notes", None)
    if notes is not None:
        notes.append(message)
    else:
        warnings.warn(message, AirWarning, stacklevel=stacklevel + 1)


@contextmanager
def collected_warnings():
    """The AirWarnings of this thread's calls inside it, as a list of messages
    (the warnings module's own catching is not safe across threads)."""
    outer = getattr(_collecting, "notes", None)
    _collecting.notes = []
    try:
        yield _collecting.notes
    finally:
        _collecting.notes = outer
