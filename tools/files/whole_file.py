"""A file written whole or not at all, and JSON read within bounds: a reader never
sees half a file, a crash leaves the last whole one, and no device or runaway
file is read without end."""

import gzip
import json
import os
import stat
import tempfile

MAX_BYTES = 64 * 2 ** 20  # far above any report or result; a device or a runaway file stops here


class TooDeep(ValueError):
    pass


def _no_constant(name):
    raise ValueError("%s is no number of strict JSON" % name)


def read_json(path):
    """The JSON in path: a regular file of at most MAX_BYTES, strict (no NaN or Infinity).
    ValueError, in one line naming the file, for whatever stops it."""
    try:
        with open(path, "rb") as file:
            if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
                raise ValueError("%s: not a regular file" % path)
            data = file.read(MAX_BYTES + 1)
    except OSError as error:
        raise ValueError("%s: %s" % (path, error.strerror or error)) from None
    if len(data) > MAX_BYTES:
        raise ValueError("%s: too large to read: over %d MiB" % (path, MAX_BYTES // 2 ** 20))
    try:
        return json.loads(data.decode("utf-8"), parse_constant=_no_constant)
    except UnicodeDecodeError:
        raise ValueError("%s: not JSON: its bytes are not UTF-8 text" % path) from None
    except RecursionError:
        raise TooDeep("%s: nested too deep to read" % path) from None
    except ValueError as error:
        raise ValueError("%s: not JSON: %s" % (path, str(error).splitlines()[0])) from None


def write_json(path, document, compact=False, compressed=False):
    """Writes document, as strict JSON, whole in path's place (write); compact, on one
    line, which C's encoder makes fast for many records; compressed, by gzip, the same bytes
    for the same document (no time in its header)."""
    text = json.dumps(document, allow_nan=False, **({} if compact else {"indent": 1})) + "\n"
    write(path, gzip.compress(text.encode(), mtime=0) if compressed else text)


def write(path, text):
    """Writes text (or bytes) to a temporary file beside path, then puts it in path's place: a reader
    never sees half a file, and a crash leaves the last whole one. A file replaced keeps its
    mode."""
    folder, name = os.path.split(os.path.abspath(path))
    try:
        mode = stat.S_IMODE(os.lstat(path).st_mode)
    except FileNotFoundError:
        mask = os.umask(0)
        os.umask(mask)
        mode = 0o666 & ~mask
    fd, temporary = tempfile.mkstemp(prefix=".%s." % name, suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb" if isinstance(text, bytes) else "w") as file:
            file.write(text)
            file.flush()
            os.fsync(file.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
