"""The package's exception and warning."""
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
