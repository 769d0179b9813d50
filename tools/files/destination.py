"""May a tool write here? The one answer, for a file given on a command line:
never over a file the tool did not make (made: one that begins with one of its
marks), over a program it runs or among the tools' own files, never into a
FIFO or a device, never through a symbolic link, and only where a file can be
made beside it."""

import os
import stat
import tempfile

from command_line import BadInput
from files import whole_file

TOOLS = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))


def made(path, *marks):
    """Whether the file at path is one a tool made, which it may replace: one that begins with
    one of marks, each the text that begins a tool's page, Markdown or marker, or a test of a
    parsed JSON file (a kind's holds), true of the file."""
    try:
        with open(path, "rb") as file:
            if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
                return False
            head = file.read(4096)
    except OSError:
        return False
    if any(isinstance(mark, str) and head.startswith(mark.encode()) for mark in marks):
        return True
    tests = [mark for mark in marks if callable(mark)]
    if not tests:
        return False
    try:
        document = whole_file.read_json(path)
    except ValueError:
        return False
    return any(test(document) for test in tests)


def check(path, option, marks, what, tool, programs=()):
    """The real path where tool may write a file given as option path; BadInput, leaving
    nothing behind, where it may not: a file there not made (by marks; what says what it is
    then), a program of programs, a folder, a link, a FIFO or a device, or a folder where
    nothing can be made."""
    real = os.path.realpath(path)
    folder = os.path.dirname(real)
    if os.path.isdir(real):
        raise BadInput("%s %s: that is a folder" % (option, path))
    if not os.path.isdir(folder):
        raise BadInput("%s %s: no such folder %s" % (option, path, folder))
    if real in {os.path.realpath(program) for program in programs}:
        raise BadInput("%s %s: that is one of the programs; not overwritten" % (option, path))
    if os.path.islink(path):  # dangling or not: what it points to is not the tool's
        raise BadInput("%s %s: a symbolic link (to %s); not written through" % (
            option, path, os.readlink(path)))
    if os.path.commonpath([TOOLS, real]) == TOOLS:
        raise BadInput("%s %s: that lies among the %s's own files; not written"
                       % (option, path, tool))
    if os.path.lexists(real):
        mode = os.stat(real).st_mode
        if not stat.S_ISREG(mode):
            raise BadInput("%s %s: not a regular file (%s); not written" % (
                option, path, "a FIFO" if stat.S_ISFIFO(mode) else "a device or socket"))
        if not made(real, *marks):
            raise BadInput("%s %s: exists and is %s; not overwritten" % (option, path, what))
    try:
        fd, trial = tempfile.mkstemp(prefix=".%s." % tool, dir=folder)
        os.close(fd)
        os.unlink(trial)
    except OSError as error:
        raise BadInput("%s %s: cannot be written: %s" % (option, path, error.strerror or error))
    return real
