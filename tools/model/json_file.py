"""Every JSON file the tools write: one envelope, {"schema": its kind,
"schema_version": n}, first in the file; one reader, which reads a file of
bounded size as strict JSON, tells its kind and version by the envelope (or by
the older forms found in the wild) and hands it to that kind's check; one
writer, whole or not at all; one lock; and one rule for which files a tool may
replace: those that begin with the tools' own mark."""

import datetime
import fcntl
import gzip
import json
import os
import re
import stat
import tempfile

from model.json_shape import Invalid

MAX_BYTES = 64 * 2 ** 20  # far above any report or result; a device or a runaway file stops here


class Kind:
    """A kind of file: its name in the envelope, the words for it, the version written, and
    check(document, version) for each version read, which returns the document as the current
    version holds it or raises Invalid naming the field."""

    def __init__(self, name, words, version, check, older=()):
        self.name, self.words, self.version, self.check = name, words, version, check
        self.versions = tuple(older) + (version,)

    def envelope(self, body):
        """body, its envelope first."""
        return dict({"schema": self.name, "schema_version": self.version}, **body)


def identify(document):
    """(kind name, version) of a parsed file, or None. The older forms: the runner's result
    held its version alone as "schema" (3), and before that no envelope at all; the first
    comparisons held "schema" with no version (0)."""
    if not isinstance(document, dict):
        return None
    schema, version = document.get("schema"), document.get("schema_version")
    if isinstance(schema, str) and schema.startswith("fibonacci-"):
        if version is None and "schema_version" not in document:
            return schema, 0
        return schema, version
    if (isinstance(document.get("programs"), list) and isinstance(document.get("provenance"), dict)
            and (type(schema) is int or "schema" not in document)):
        return "fibonacci-result", schema if "schema" in document else 0
    return None


class TooDeep(ValueError):
    pass


def _no_constant(name):
    raise ValueError("%s is no number of strict JSON" % name)


def parse(path):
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


def load(path, *kinds):
    """The file at path, of one of kinds, checked in full; ValueError, in one line naming the
    file and the field, for anything wrong with it."""
    names = {kind.name: kind for kind in kinds}
    wanted = " or ".join(kind.words for kind in kinds)
    try:
        document = parse(path)
    except TooDeep:
        raise ValueError("%s: not %s: nested too deep to read" % (path, wanted)) from None
    found = identify(document)
    if found is None or found[0] not in names:
        raise ValueError("%s: not %s%s" % (path, wanted, "" if isinstance(document, dict)
                                           else ": the file is not an object"))
    kind = names[found[0]]
    if type(found[1]) is not int or found[1] not in kind.versions:  # true is no version 1
        read = [str(version) for version in kind.versions]
        raise ValueError("%s: %s of %s; this reads version%s %s" % (
            path, kind.words, "no version (an older one)" if found[1] == 0
            else "version %r" % (found[1],), "s" if len(read) > 1 else "",
            ", ".join(read[:-1]) + " and " + read[-1] if len(read) > 1 else read[0]))
    try:
        return kind, kind.check(document, found[1])
    except Invalid as error:
        raise ValueError("%s: %s" % (path, error)) from None
    except RecursionError:
        raise ValueError("%s: not %s: nested too deep to read" % (path, wanted)) from None


def mine(path, *marks):
    """Whether the file at path is one a tool made, which it may replace: one that begins with
    one of marks, each the text that begins a tool's page, Markdown or marker, or a Kind,
    whose envelope (of any version) begins a JSON file of that kind."""
    try:
        with open(path, "rb") as file:
            if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
                return False
            head = file.read(4096)
    except OSError:
        return False
    for mark in marks:
        if isinstance(mark, str) and head.startswith(mark.encode()):
            return True
    kinds = {mark.name for mark in marks if isinstance(mark, Kind)}
    if not kinds:
        return False
    try:
        found = identify(parse(path))
    except ValueError:
        return False
    return found is not None and found[0] in kinds


def save(path, document, compact=False, compressed=False):
    """Writes document, as strict JSON, whole in path's place (write_whole); compact, on one
    line, which C's encoder makes fast for many records; compressed, by gzip, the same bytes
    for the same document (no time in its header)."""
    text = json.dumps(document, allow_nan=False, **({} if compact else {"indent": 1})) + "\n"
    write_whole(path, gzip.compress(text.encode(), mtime=0) if compressed else text)


def write_whole(path, text):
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


class Busy(Exception):
    """Another tool holds a lock; holder: its process id, or None; since: when it took it,
    as written, or None."""

    def __init__(self, holder, since):
        super().__init__(holder)
        self.holder, self.since = holder, since


HOLDER = re.compile(rb"(?:pid )?([0-9]+)(?:, since ([^\n]*))?\s*")


class Lock:
    """A lock file, held by the process that writes what it guards for as long as it runs,
    holding "pid N, since DATE"; a second tool is told who. Ended with the process, even by
    SIGKILL; a lock file left then is taken over. beside(path) locks the file path."""

    def __init__(self, path):
        self.path = path
        while True:
            fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o644)
            try:
                held = self._take(fd)
            except BaseException:
                os.close(fd)
                raise
            if held:
                self.fd = fd
                break
            os.close(fd)  # its holder removed it as it ended: a new one is made
        os.ftruncate(self.fd, 0)
        os.write(self.fd, b"pid %d, since %s\n" % (os.getpid(), datetime.datetime.now(
            datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC").encode()))

    @classmethod
    def beside(cls, path):
        """The lock of the file path: ".NAME.lock" beside it."""
        folder, name = os.path.split(os.path.abspath(path))
        return cls(os.path.join(folder, ".%s.lock" % name))

    def _take(self, fd):
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError("%s is not a regular file" % self.path)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            holder = HOLDER.fullmatch(os.pread(fd, 200, 0))
            raise Busy(int(holder.group(1)) if holder else None,
                       holder.group(2).decode(errors="replace") if holder and holder.group(2)
                       else None) from None
        text = os.pread(fd, 200, 0)
        if text.strip() and not HOLDER.fullmatch(text):
            raise OSError("%s is not a lock of the tools'; not touched" % self.path)
        try:
            return os.stat(self.path, follow_symlinks=False).st_ino == os.fstat(fd).st_ino
        except FileNotFoundError:
            return False

    def close(self):
        """Lets the lock go, leaving its file (which may have moved with what it guards)."""
        os.close(self.fd)

    def release(self):
        """Removes the lock file, still holding it, so that no one takes a file on its way out."""
        try:
            os.unlink(self.path)
        except OSError:
            pass
        self.close()
