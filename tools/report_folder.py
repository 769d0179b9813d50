"""The report's folder: made anew on each run without touching what the report
did not write. Its marker lists every file the report made there; the next
run removes those alone, and refuses a folder that holds anything else."""

import os

from command_line import BadInput

MARKER = ".fibonacci_report"
HEADER = "Written by tools/report.py; the files it made here, which its next run replaces:"


class Folder:
    def __init__(self, path):
        self.path = path
        self.made = []  # the files written, relative to path

    def file(self, name):
        """The path of a file the report writes, noted for the marker."""
        self.made.append(name)
        folder = os.path.dirname(os.path.join(self.path, name))
        os.makedirs(folder, exist_ok=True)
        return os.path.join(self.path, name)

    def finish(self):
        """Writes the marker, with the list of the files made."""
        with open(os.path.join(self.path, MARKER), "w") as file:
            file.write("\n".join([HEADER] + sorted(set(self.made))) + "\n")


def _present(path):
    """Every file under path, relative to it."""
    found = []
    for folder, _, files in os.walk(path):
        found += [os.path.relpath(os.path.join(folder, name), path) for name in files]
    return found


def prepare(path):
    """A Folder at path, empty of the report's earlier files. Raises BadInput, touching
    nothing, where path holds anything the report did not write."""
    marker = os.path.join(path, MARKER)
    listed = []
    if os.path.isfile(marker):
        with open(marker) as file:
            lines = file.read().splitlines()
        listed = lines[1:] if lines and lines[0] == HEADER else []
    if os.path.isdir(path):
        foreign = sorted(set(_present(path)) - set(listed) - {MARKER})
        if foreign:
            raise BadInput("%s holds files that the report did not write (%s%s): give --out a new "
                           "or empty folder" % (path, ", ".join(foreign[:3]),
                                                ", ..." if len(foreign) > 3 else ""))
    try:
        os.makedirs(path, exist_ok=True)
        for name in listed:
            try:
                os.remove(os.path.join(path, name))
            except FileNotFoundError:
                pass
        for folder, _, _ in os.walk(path, topdown=False):
            if folder != path:
                try:
                    os.rmdir(folder)  # only where the report's files were all it held
                except OSError:
                    pass
        if os.path.exists(marker):
            os.remove(marker)
        probe = os.path.join(path, MARKER)
        with open(probe, "w") as file:
            file.write(HEADER + "\n")
    except OSError as error:
        raise BadInput("cannot make the report folder %s: %s" % (path, error.strerror or error))
    return Folder(path)
