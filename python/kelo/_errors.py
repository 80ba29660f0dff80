"""The exception of the package kelo."""


class KeloError(Exception):
    """A failure reported by the kelo or vif library.

    Attributes:
        status: the status code of the kelo library (100, ExternalErrorReport,
            for failures inside the vif library).
        name: the name of the status, or of the vif error value when the vif
            library failed ("CouldNotOpenFile", "NoFloatNumber", ...).
        message: what was being done, with the file and image concerned.
        error_value: the vif error value, or None.
    """

    def __init__(self, status, name, message, error_value=None):
        super().__init__(f"{name}: {message}")
        self.status = status
        self.name = name
        self.message = message
        self.error_value = error_value

    def __reduce__(self):
        # Rebuilt from its fields, so that it crosses process boundaries
        # (multiprocessing, concurrent.futures) whole.
        return (type(self), (self.status, self.name, self.message, self.error_value))
