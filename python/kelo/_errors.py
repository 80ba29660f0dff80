"""The exception and the warning of the package kelo."""
import errno as _errno
import os as _os
import sys as _sys
import warnings as _warnings

_PACKAGE_DIR = _os.path.dirname(_os.path.abspath(__file__))


class KeloError(OSError):
    """A failure reported by the kelo or vif library.

    An OSError: where a system call failed, errno, strerror and filename are
    set as for any OSError, and the exception is also an instance of the
    matching subclass (a missing file raises an error that is both a
    KeloError and a FileNotFoundError).

    Attributes:
        status: the status code of the kelo library (100, ExternalErrorReport,
            for failures inside the vif library).
        name: the name of the status, or of the vif error value when the vif
            library failed ("CouldNotOpenFile", "NoFloatNumber", ...).
        message: what was being done, with the file and image concerned.
        error_value: the vif error value, or None.
        details: what the libraries reported on the way ("" when nothing).
    """

    def __init__(self, status, name, message, error_value=None, errno=None, filename=None,
                 details=""):
        if errno is None:
            super().__init__(f"{name}: {message}")
        else:
            super().__init__(errno, message, filename)
        self.status = status
        self.name = name
        self.message = message
        self.error_value = error_value
        self.details = details or ""

    def __str__(self):
        text = f"{self.name}: {self.message}"
        return text + "\n" + self.details if self.details else text

    def __reduce__(self):
        # Rebuilt from its fields, so that it crosses process boundaries
        # (multiprocessing, concurrent.futures) whole.
        return (_make_error, (self.status, self.name, self.message, self.error_value, self.errno,
                              self.filename, self.details))


class KeloWarning(UserWarning):
    """A warning of the kelo or vif library (a damaged block skipped, a header
    value that does not convert, ...), issued with warnings.warn."""


def _warn(text):
    """Issues a message of the libraries as a KeloWarning attributed to the
    first caller outside the package."""
    level, frame = 2, _sys._getframe(1)
    while frame is not None and _os.path.dirname(_os.path.abspath(frame.f_code.co_filename)) == _PACKAGE_DIR:
        level, frame = level + 1, frame.f_back
    _warnings.warn(text, KeloWarning, stacklevel=level)


def _subclass(base):
    return type(f"Kelo{base.__name__}", (KeloError, base),
                {"__doc__": f"A KeloError that is also a {base.__name__}.", "__module__": __name__})


KeloFileNotFoundError = _subclass(FileNotFoundError)
KeloFileExistsError = _subclass(FileExistsError)
KeloPermissionError = _subclass(PermissionError)
KeloIsADirectoryError = _subclass(IsADirectoryError)
KeloNotADirectoryError = _subclass(NotADirectoryError)

_BY_ERRNO = {
    _errno.ENOENT: KeloFileNotFoundError,
    _errno.EEXIST: KeloFileExistsError,
    _errno.EACCES: KeloPermissionError,
    _errno.EPERM: KeloPermissionError,
    _errno.EISDIR: KeloIsADirectoryError,
    _errno.ENOTDIR: KeloNotADirectoryError,
}


def _make_error(status, name, message, error_value=None, errno=None, filename=None, details=""):
    """The KeloError (or the subclass of its errno) of a failure."""
    cls = _BY_ERRNO.get(errno, KeloError)
    return cls(status, name, message, error_value, errno, filename, details)
