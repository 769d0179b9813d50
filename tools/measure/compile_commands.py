"""A build tree's compile_commands.json, read and checked in one place: a list
of objects, each with its "command" text or "arguments" list of text, and an
"output" text where there is one; and the compile command of one target."""

import json
import os


def read(path):
    """The entries of the compile_commands.json at path; ValueError, in one line naming the
    file and the entry, for anything else. OSError where it cannot be read."""
    with open(path, "rb") as file:
        data = file.read(64 * 2 ** 20 + 1)
    try:
        entries = json.loads(data.decode("utf-8"))
    except (ValueError, RecursionError):
        entries = None
    if not isinstance(entries, list):
        raise ValueError("%s: not a compile_commands.json (a JSON list of compile commands)"
                         % path)
    for index, entry in enumerate(entries):
        where = "%s: entry %d" % (path, index)
        if not isinstance(entry, dict):
            raise ValueError("%s is not an object" % where)
        for field in ("output", "command", "file", "directory"):
            if field in entry and not isinstance(entry[field], str):
                raise ValueError("%s: its %r is not text" % (where, field))
        arguments = entry.get("arguments", [])
        if not isinstance(arguments, list) or not all(isinstance(a, str) for a in arguments):
            raise ValueError("%s: its 'arguments' is not a list of text" % where)
    return entries


def command_of(entries, name):
    """The compile command of target name, or None."""
    for entry in entries:
        if "/%s.dir/" % name in entry.get("output", entry.get("command", "")):
            return entry.get("command", " ".join(entry.get("arguments", [])))
    return None


def flags(path, name, program=None):
    """The compile command of target name, from the compile_commands.json at path, in words
    where it is not known; with program (its path), only if the program was built in that
    file's tree. The file is checked by read beforehand: here a fault is "unknown"."""
    try:
        entries = read(path)
    except (OSError, ValueError):
        return "unknown"
    if program is not None:
        tree = os.path.realpath(os.path.dirname(os.path.abspath(path)))
        if os.path.commonpath([tree, os.path.realpath(program)]) != tree:
            return "unknown (not built in %s)" % tree
    return command_of(entries, name) or "unknown"
