"""What a program is, on disk: its size, its modification time and the SHA-256 of its
bytes, recorded before the first run and checked before each, so that the runs of
one result are all of the same program."""

import hashlib
import os

CHUNK = 1 << 20


class ProgramChanged(Exception):
    """A program's bytes are not those recorded before the first run."""


def identity(path):
    """The program's identity; OSError where it cannot be read."""
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        status = os.fstat(file.fileno())
        for chunk in iter(lambda: file.read(CHUNK), b""):
            digest.update(chunk)
    return {"size": status.st_size, "mtime": status.st_mtime_ns / 1e9,
            "sha256": digest.hexdigest()}


def change(path, recorded):
    """How the program at path differs from its recorded identity, in words, or None. Only
    its bytes count: a file touched but unchanged is the same program."""
    try:
        now = identity(path)
    except OSError as error:
        return "it can no longer be read: %s" % (error.strerror or error)
    if now["size"] != recorded["size"]:
        return "its size went from %d to %d bytes" % (recorded["size"], now["size"])
    if now["sha256"] != recorded["sha256"]:
        return "its bytes changed (SHA-256 %s, was %s)" % (now["sha256"][:16],
                                                            recorded["sha256"][:16])
    return None


def check_before_run(path, recorded, number):
    """Raises ProgramChanged where the program at path is not the one recorded before run
    number."""
    found = change(path, recorded)
    if found:
        raise ProgramChanged("%s changed before its run %d: %s" % (path, number, found))
