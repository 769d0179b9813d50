"""What the tools share on their command lines: bad input stops a tool before any
work, with one line on standard error and exit status 2."""

import argparse
import math
import os
import re
import shutil
import sys
import tempfile

from printable import shown

BAD_INPUT = 2


class BadInput(Exception):
    """Input that stops a tool before any work is spent."""


class Parser(argparse.ArgumentParser):
    """argparse, whose errors are BadInput rather than a usage text and an exit."""

    def error(self, message):
        raise BadInput(message)


def refuse(tool, error):
    """Says what is wrong in one line; returns the exit status for it."""
    sys.stderr.write("%s: %s\n" % (tool, error))
    return BAD_INPUT


def finite_number(what, low, low_allowed=True):
    """An argparse type: a finite number of at least low (above low, without low_allowed);
    what names it in the errors ("a percentage", "a number of seconds")."""
    def parse(text):
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError("not %s: %r" % (what, text)) from None
        if not math.isfinite(value) or value < low or (value == low and not low_allowed):
            raise argparse.ArgumentTypeError("must be a finite %s %s %g, not %s" % (
                what.split(" ", 1)[1], "of at least" if low_allowed else "above", low, text))
        return value
    return parse


def check_temporary_folder():
    """BadInput where TMPDIR names no folder this process may write in: valgrind and the
    compilers make their files there and fail late, after work, where it does not."""
    folder = os.environ.get("TMPDIR")
    if not folder:
        return
    if not os.path.isdir(folder):
        raise BadInput("TMPDIR %s: %s, where the programs run make their temporary "
                       "files: give TMPDIR a folder, or unset it" % (
                           folder, "not a folder" if os.path.exists(folder) else "no such folder"))
    try:  # as root, access() says yes to nearly anything: a file made there says for sure
        tempfile.TemporaryFile(dir=folder).close()
    except OSError as error:
        raise BadInput("TMPDIR %s: cannot make a file there (%s), where the programs run make "
                       "their temporary files: give TMPDIR a folder, or unset it" % (
                           folder, error.strerror or error)) from None


MACHINE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+-]{0,63}")


def machine_name(text):
    """An argparse type: a machine's name, as a file name and a CI job's name may hold it."""
    if not MACHINE_NAME.fullmatch(text):
        raise argparse.ArgumentTypeError(
            "%r is no machine's name: 1 to 64 letters, digits, '.', '_', '+' or '-', the first "
            "a letter or digit" % text)
    return text


def program_path(path, emulator):
    """The program's path, checked; a bare name is a file of the current folder, as ./name."""
    path = os.path.abspath(path)
    if not os.path.exists(path):
        raise BadInput("no such program: %s" % path)
    if os.path.isdir(path):
        raise BadInput("%s is a folder, not a program" % path)
    # Under an emulator the program is the emulator's input, not run by this system itself.
    if not emulator and not os.access(path, os.X_OK):
        raise BadInput("%s is not executable" % path)
    # Read natively too: its bytes are what is checked between runs.
    if not os.access(path, os.R_OK):
        raise BadInput("%s cannot be read" % path)
    return path


def check_programs(options):
    """options.emulator found on the PATH, options.programs each checked (program_path), and
    options.names their names, which must differ."""
    if options.emulator:
        found = shutil.which(options.emulator)
        if not found:
            raise BadInput("no such emulator: %s" % options.emulator)
        options.emulator = found
    options.programs = [program_path(path, options.emulator) for path in options.programs]
    # A program's name is shown, never obeyed, wherever it goes: a terminal, a page, the result.
    options.names = names = [shown(os.path.basename(path)) for path in options.programs]
    if len(set(names)) != len(names):
        raise BadInput("two programs share the name %s" % next(
            name for name in names if names.count(name) > 1))
