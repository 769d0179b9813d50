"""What the tools share on their command lines: bad input stops a tool before any
work, with one line on standard error and exit status 2."""

import argparse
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
