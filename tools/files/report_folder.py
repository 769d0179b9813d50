"""The report's folder. A new report is written beside the old one, in
<out>.partial, and swapped in only when complete, so that a failed or
interrupted run leaves the old one as it was. The marker lists every file the
report made; the report removes those alone, follows no link, refuses a folder
holding anything else, an empty folder included, and holds a lock for the whole
run so that two reports never write into one folder; the build root of their
trees is locked by the same lock. The folder keeps its mode."""

import ctypes
import errno
import os
import stat

from command_line import BadInput
from files import destination
from files.lock import Busy, Lock

MARKER = ".fibonacci_report"
LOCK = ".lock"  # inside the folder being written; never listed, since it moves with the report
HEADER = "Written by tools/report.py; the files it made here, which its next run replaces:"
LOG = "report.log"
RENAME_EXCHANGE = 2
try:
    _LIBC = ctypes.CDLL(None, use_errno=True)
except OSError:
    _LIBC = None


def partial_path(out):
    return out.rstrip(os.sep) + ".partial"


def _listed(path):
    """The names path's marker lists, each checked to be a plain file's place inside path;
    [] without a marker. Raises BadInput on any other entry, before anything is removed."""
    marker = os.path.join(path, MARKER)
    if not os.path.lexists(marker):
        return []
    if not stat.S_ISREG(os.lstat(marker).st_mode):
        raise BadInput("%s is not a file the report wrote; nothing removed" % marker)
    with open(marker, errors="replace") as file:
        lines = file.read().splitlines()
    if not lines or not destination.made(marker, HEADER + "\n"):
        raise BadInput("%s is not the report's marker; nothing removed" % marker)
    names = []
    for name in lines[1:]:
        parts = name.split("/")
        place = os.path.join(path, name)
        within = (name and not os.path.isabs(name) and all(p not in ("", ".", "..") for p in parts)
                  and all(not os.path.islink(os.path.join(path, *parts[:i]))
                          for i in range(1, len(parts) + 1)))
        if not within or (os.path.lexists(place) and not stat.S_ISREG(os.lstat(place).st_mode)):
            raise BadInput("%s lists %r, which is not a plain file inside %s; nothing removed"
                           % (marker, name, path))
        names.append(name)
    return names


def _check(path, kept=(MARKER,)):
    """The files the marker of path lists. Raises BadInput where path is a link or holds a link
    or anything the report did not write."""
    if os.path.islink(path):
        raise BadInput("%s is a symbolic link, which the report never follows: give --out a "
                       "real folder" % path)
    if not os.path.lexists(path):
        return []
    if not os.path.isdir(path):
        raise BadInput("%s is not a folder" % path)
    listed = _listed(path)
    present, links, folders_present = [], [], []
    for folder, folders, files in os.walk(path):
        for name in folders + files:
            place = os.path.join(folder, name)
            if os.path.islink(place):
                links.append(os.path.relpath(place, path))
            elif name in files:
                present.append(os.path.relpath(place, path))
            else:
                folders_present.append(os.path.relpath(place, path))
    foreign = sorted(set(present) - set(listed) - set(kept))
    if foreign:
        raise BadInput("%s holds files that the report did not write (%s%s): give --out a new "
                       "or empty folder" % (path, ", ".join(foreign[:3]),
                                            ", ..." if len(foreign) > 3 else ""))
    # The report's own folders hold files it listed; any other is the user's, if empty.
    ours = {os.path.join(*name.split("/")[:i]) for name in listed
            for i in range(1, name.count("/") + 1)}
    foreign = sorted(set(folders_present) - ours)
    if foreign:
        raise BadInput("%s holds folders that the report did not make (%s%s): give --out a new "
                       "or empty folder" % (path, ", ".join(name + os.sep for name in foreign[:3]),
                                            ", ..." if len(foreign) > 3 else ""))
    if links:
        raise BadInput("%s is a symbolic link, which the report never follows: remove it or give "
                       "--out another folder" % os.path.join(path, links[0]))
    return listed


def _remove(path, names):
    """Removes the files named, then whatever folders under path they alone filled."""
    for name in names:
        try:
            os.remove(os.path.join(path, name))
        except FileNotFoundError:
            pass
    for folder, _, _ in os.walk(path, topdown=False):
        if folder != path:
            try:
                os.rmdir(folder)
            except OSError:
                pass


def _holder(busy):
    """Who holds a lock, in words."""
    return ("pid %d, since %s" % (busy.holder, busy.since) if busy.holder and busy.since
            else "pid %d" % busy.holder if busy.holder else "another process")


def _lock(partial):
    """The lock of partial, held; BadInput naming the holder where another report holds it."""
    try:
        return Lock(os.path.join(partial, LOCK))
    except Busy as busy:
        raise BadInput("another report is being written into %s (%s): wait for it to end" % (
            partial, _holder(busy))) from None


class BuildRootLock:
    """The lock of the folder that every compiler's tree is built in, made where it is not,
    held for the whole run by the same lock as the report's folder: two reports that built
    one tree at once would break each other's configuring, training and builds. BadInput
    naming the holder where another report holds it."""

    def __init__(self, build_root, option="--build-root"):
        self.made = not os.path.lexists(build_root)
        self.path = build_root
        try:
            os.makedirs(build_root, exist_ok=True)
            self.lock = Lock(os.path.join(build_root, LOCK))
        except Busy as busy:
            raise BadInput("%s %s: another report is building its trees there (%s): wait for "
                           "it to end, or give this one a --build-root of its own" % (
                               option, build_root, _holder(busy))) from None
        except OSError as error:
            raise BadInput("%s %s: cannot be made or locked: %s" % (
                option, build_root, error.strerror or error)) from None

    def withdraw(self):
        """Lets the lock go and takes away what it made, for a report refused before it
        built anything."""
        self.lock.release()
        if self.made:
            try:
                os.rmdir(self.path)
            except OSError:
                pass


class Folder:
    """The report being written, in path (<out>.partial) until finish swaps it into out."""

    def __init__(self, out, path, lock):
        self.out, self.path, self.lock = out, path, lock
        self.made = []  # the files written, relative to path
        self.log = self.file(LOG)

    def file(self, name):
        """The path of a file the report writes, listed in the marker before it is made."""
        self.made.append(name)
        with open(os.path.join(self.path, MARKER), "a") as marker:
            marker.write(name + "\n")
        os.makedirs(os.path.dirname(os.path.join(self.path, name)), exist_ok=True)
        return os.path.join(self.path, name)

    def _write_marker(self, names):
        with open(os.path.join(self.path, MARKER), "w") as file:
            file.write("\n".join([HEADER] + names) + "\n")

    def finish(self):
        """Swaps the complete report in for the old one, then removes the old one's files;
        returns where the report now is."""
        self._write_marker(sorted(n for n in set(self.made)
                                  if os.path.isfile(os.path.join(self.path, n))))
        if os.path.isdir(self.out):  # the new folder takes the place, and the mode, of the old
            os.chmod(self.path, stat.S_IMODE(os.stat(self.out).st_mode))
        if os.path.isdir(self.out) and _exchange(self.path, self.out):
            _remove(self.path, _listed(self.path) + [MARKER])
            try:
                os.rmdir(self.path)
            except OSError:
                pass  # a report started since has it already
            os.remove(os.path.join(self.out, LOCK))
        else:
            if os.path.isdir(self.out):  # no exchange here: an empty or marked-only folder
                _remove(self.out, _listed(self.out) + [MARKER])
                os.rmdir(self.out)
            os.remove(os.path.join(self.path, LOCK))
            os.rename(self.path, self.out)
        self.path = self.out
        self.log = os.path.join(self.out, LOG)
        self.lock.close()
        return self.out

    def abandon(self):
        """After a failure: the unfinished report removed but for its log, which stays for the
        message to name; the old report is untouched."""
        keep = [LOG] if os.path.exists(self.log) else []
        _remove(self.path, [n for n in set(self.made) if n not in keep])
        try:
            self._write_marker(keep)
        except OSError:
            pass
        self.lock.close()
        return self.log


def _exchange(first, second):
    """Swaps two folders in one step where the kernel can."""
    if _LIBC is None or not hasattr(_LIBC, "renameat2"):
        return False
    at_cwd = -100
    if _LIBC.renameat2(at_cwd, os.fsencode(first), at_cwd, os.fsencode(second),
                       RENAME_EXCHANGE) == 0:
        return True
    if ctypes.get_errno() in (errno.EINVAL, errno.ENOSYS):
        return False
    raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()), second)


def check(out, apart=()):
    """Raises BadInput, touching nothing, where out or its partial folder holds anything the
    report did not write, a link, or a marker naming anything but its own files, or where one
    of apart, (option, path), lies inside them."""
    out = os.path.abspath(out)
    partial = partial_path(out)
    try:
        _check(out)
        if os.path.lexists(partial) and (os.path.islink(partial) or not os.path.lexists(
                os.path.join(partial, MARKER))):
            _check(partial)  # a link or another's files: refused before anything is made there
    except OSError as error:
        raise BadInput("cannot read the report folder %s: %s" % (out, error.strerror or error))
    for option, path in apart:
        _refuse_inside(out, path, option)


def prepare(out, apart=()):
    """The Folder of a new report into out, locked. Raises BadInput, touching nothing, where
    check does, or where another report is being written there."""
    check(out, apart)
    out = os.path.abspath(out)
    partial = partial_path(out)
    try:
        os.makedirs(partial, exist_ok=True)
        if os.path.isdir(out):  # a folder kept from others is kept so while it is written
            os.chmod(partial, stat.S_IMODE(os.stat(out).st_mode))
        lock = _lock(partial)
    except OSError as error:
        raise BadInput("cannot make %s, where the report is written before it becomes %s: %s"
                       % (partial, out, error.strerror or error))
    try:
        # Checked under the lock: what a run that ended badly left is ours to reuse.
        _remove(partial, _check(partial, kept=(MARKER, LOCK)))
        with open(os.path.join(partial, MARKER), "w") as file:
            file.write(HEADER + "\n")
    except (BadInput, OSError) as error:
        lock.close()
        if isinstance(error, BadInput):
            raise
        raise BadInput("cannot make %s: %s" % (partial, error.strerror or error))
    return Folder(out, partial, lock)


def _refuse_inside(out, path, option):
    """BadInput where path, given to option, is the report folder out or lies inside it or its
    partial folder: the report would swap it in, or refuse it as not its own."""
    out = os.path.realpath(out)
    place = os.path.realpath(path)
    for folder in (out, partial_path(out)):
        if place == folder or place.startswith(folder + os.sep):
            raise BadInput("%s %s is inside the report folder %s: give it a folder of its own"
                           % (option, path, folder))
