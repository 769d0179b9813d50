"""What a whole benchmark program does for each index, counted by callgrind.

The program itself runs under callgrind, which writes one profile after each
printf: one for each index. Each holds the instructions run in main and in
fibonacci for that index (an optimiser may have moved part of the recursion
into main) and the real calls of fibonacci. Counting is slow, so the program
is stopped once the indices up to last_counted() are counted; a recurrence
found in those counts, and checked on the highest of them, which it was not
fitted on, gives the rest up to index 50.
"""

import os
import shutil
import subprocess
import tempfile

from measure import harness_counts
from model import recurrence_fit
from fibonacci_output import LAST_INDEX
from measure import callgrind
from model import report_counts
import project_facts
from model import run_statistics

# callgrind counts the indices 0 .. LAST_COUNTED: seconds, not minutes


def last_counted():
    return project_facts.value("program_counted_last")
OWN_CODE = ("main", harness_counts.FUNCTION)
TIMEOUT = 600.0  # seconds for the counted indices, unless the run's own timeout is given


class ProgramCounts:
    """The counted and projected work of one program, index by index."""

    def __init__(self, name, counted):
        self.name = name
        self.counted = counted  # [{"index", "calls", "instructions"}] for 0 .. last_counted()
        projection = report_counts.program_projection(counted)
        self.recurrences = projection.recurrences
        self.per_index = projection.per_index  # key: 0 .. 50, counted then projected, or None
        self.whole_run = projection.whole_run

    def total(self, key):
        return self.whole_run[key]

    def predicted_growth(self):
        """The growth per index over the last indices that the instructions predict, fitted as
        the times are; None where no recurrence was found."""
        series = self.per_index["instructions"]
        if not series:
            return None
        return run_statistics.Growth([float(v) for v in series]).value

    def export(self):
        """The counts as the result keeps them, in the shape that a Windows program's
        function counts share (kind, calls, instructions, text_calls, growth)."""
        recurrences = {key: {"recurrence": r.describe(key[0]), "fitted": list(r.fitted),
                             "checked": list(r.checked)} if r else None
                       for key, r in self.recurrences.items()}
        return {"kind": "program", "name": self.name,
                "calls": self.total("calls"), "instructions": self.total("instructions"),
                "text_calls": sum(recurrence_fit.text_calls(n) for n in range(LAST_INDEX + 1)),
                "growth": self.predicted_growth(),
                "counted": self.counted, "last_counted": self.counted[-1]["index"],
                "per_index": dict(self.per_index), "recurrences": recurrences}


def count(command, last=None, timeout=TIMEOUT):
    """Runs command (a program, or an emulator and its program) under callgrind until the
    profiles of the indices 0 .. last are written, then stops it. Returns
    [{"index", "calls", "instructions"}]."""
    last = last_counted() if last is None else last
    with tempfile.TemporaryDirectory(prefix="program-counts-") as scratch:
        _, profiles = callgrind.run(command, scratch, last + 1, ["--dump-after=printf"], stop=True,
                                    timeout=timeout)
    records = []
    for index, profile in enumerate(profiles):
        functions = profile.functions
        fibonacci = functions.get(harness_counts.FUNCTION,
                                  callgrind.Function(harness_counts.FUNCTION))
        records.append({"index": index, "calls": fibonacci.calls,
                        "instructions": sum(functions[name].self_cost.get("Ir", 0)
                                            for name in OWN_CODE if name in functions)})
    return records


def count_program(program, timeout=TIMEOUT):
    """count of the program file, run from a copy without its debug information, which
    Valgrind 3.19 cannot read in the DWARF 5 that Clang 14 writes; the code is the same, byte
    for byte."""
    with tempfile.TemporaryDirectory(prefix="program-copy-") as scratch:
        copy = os.path.join(scratch, os.path.basename(program))
        if shutil.which("objcopy"):
            subprocess.run(["objcopy", "--strip-debug", program, copy], check=True)
        else:
            shutil.copy2(program, copy)
        return count([copy], timeout=timeout)
