#!/usr/bin/env python3
"""Sets many machines side by side, from their reports and the runner's results.

    machines.py INPUT... [--out FOLDER]

Each INPUT is a report's folder, its report.json, or a result the runner saved
(run_benchmark.json, say); each is one run of the machine its machine block
names, and two of one machine are two runs of it. The counts are shown once
per binary, known by the SHA-256 of its bytes: the very same bytes must count
the same on every machine. The times are never pooled: each run's own ratios
to its own reference, with their intervals, and ns per call, one column group
per machine; a conclusion ("gcc-12 -O2 over clang-14 -O2: faster on 3 of 3
machines") is each machine's own verdict from its own intervals, by the
report's rule, counted over the machines.

It writes machines.json (the view), machines.md and machines.html into FOLDER
(build/machines by default), replacing only files it made, then prints the
answer. Exit status: 0; 2 for bad input (nothing written); 3 for a fault of
machines.py itself; 4 when the very same bytes were counted differently, a
fault of the runs, said first.
"""

import argparse
import hashlib
import os
import sys

from command_line import BadInput, Parser, refuse
from files import destination
from files import lock
from files import whole_file
from model import json_file
from model import machines_view
from model import report_model
from model import result_file
from render import machines_document

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INTERNAL_FAULT = 3
COUNTS_DIFFER = 4
FILES = (("machines.json", machines_view.KIND.holds),
         ("machines.md", machines_document.MARKDOWN_MARK),
         ("machines.html", machines_document.PAGE_MARK))


def loaded(path):
    """(kind name, document) of an input: a report's folder or model, or a runner's result."""
    target = os.path.join(path, report_model.NAME) if os.path.isdir(path) else path
    if os.path.isdir(path) and not os.path.exists(target):
        raise BadInput("%s: a folder without %s, so no report's folder" % (path, report_model.NAME))
    try:
        kind, document = json_file.load(target, result_file.KIND, report_model.KIND)
    except ValueError as error:
        raise BadInput(str(error)) from None
    except MemoryError:
        raise BadInput("%s: too large to read" % target) from None
    return kind.name, document, target


def destinations(folder):
    """The files to write in folder, each checked to be new or one this tool made
    (files.destination); a folder not there yet is made, where its parent is."""
    if os.path.islink(folder):
        raise BadInput("--out %s is a symbolic link, which is never followed: give a real "
                       "folder" % folder)
    if os.path.lexists(folder) and not os.path.isdir(folder):
        raise BadInput("--out %s is not a folder" % folder)
    parent = os.path.dirname(os.path.abspath(folder))
    if not os.path.isdir(folder):
        if not os.path.isdir(parent):
            raise BadInput("--out %s: no such folder %s" % (folder, parent))
        if not os.access(parent, os.W_OK | os.X_OK):
            raise BadInput("--out %s: cannot be made in %s" % (folder, parent))
        return [os.path.join(os.path.abspath(folder), name) for name, _ in FILES]
    return [destination.check(os.path.join(folder, name), "--out", [mark], "not a file "
                              "machines.py made", "machines") for name, mark in FILES]


def shown_path(path):
    """path as typed from here: relative where it lies within the current folder."""
    relative = os.path.relpath(path)
    return os.path.abspath(path) if relative.startswith("..") else relative


def main(arguments):
    parser = Parser(prog="machines", description=__doc__,
                    formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("inputs", nargs="+", metavar="INPUT",
                        help="a report's folder or report.json, or a runner's result")
    parser.add_argument("--out", metavar="FOLDER",
                        default=os.path.join(SOURCE_DIR, "build", "machines"),
                        help="where machines.json, machines.md and machines.html go "
                        "(default: build/machines)")
    try:
        options = parser.parse_args(arguments)
        inputs, seen = [], {}
        for path in options.inputs:
            kind, document, target = loaded(path)
            with open(target, "rb") as file:
                digest = hashlib.sha256(file.read()).hexdigest()
            if digest in seen:
                raise BadInput("%s holds the very bytes of %s: one run, given twice"
                               % (path, seen[digest]))
            seen[digest] = path
            inputs.append((path, kind, document))
        paths = destinations(options.out)
    except BadInput as error:
        return refuse("machines", error)
    view = machines_view.build(inputs)
    os.makedirs(options.out, exist_ok=True)
    held = lock.Lock.beside(paths[0])
    try:
        # Saved before it is shown: the view, then its renderings.
        whole_file.write_json(paths[0], view)
        whole_file.write(paths[1], machines_document.markdown(view))
        whole_file.write(paths[2], machines_document.page(view))
    finally:
        held.release()
    sys.stdout.write(machines_document.text(view, [shown_path(p) for p in paths]))
    return COUNTS_DIFFER if view["faults"] else 0


def guarded(arguments):
    """main, whose own faults exit with INTERNAL_FAULT, never with a status of the view's."""
    try:
        return main(arguments)
    except KeyboardInterrupt:
        return 130
    except lock.Busy as busy:
        sys.stderr.write("machines: another machines.py%s is writing there\n" % (
            " (pid %d)" % busy.holder if busy.holder else ""))
        return INTERNAL_FAULT
    except Exception as error:  # noqa: BLE001: one line, and a status of its own
        sys.stderr.write("machines: internal fault: %s: %s\n" % (type(error).__name__, error))
        return INTERNAL_FAULT


if __name__ == "__main__":
    sys.exit(guarded(sys.argv[1:]))
