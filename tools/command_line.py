"""What the tools share on their command lines: bad input stops a tool before any
work, with one line on standard error and exit status 2."""

import argparse
import math
import re
import sys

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


MACHINE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+-]{0,63}")


def machine_name(text):
    """An argparse type: a machine's name, as a file name and a CI job's name may hold it."""
    if not MACHINE_NAME.fullmatch(text):
        raise argparse.ArgumentTypeError(
            "%r is no machine's name: 1 to 64 letters, digits, '.', '_', '+' or '-', the first "
            "a letter or digit" % text)
    return text
