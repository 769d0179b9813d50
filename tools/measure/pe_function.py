"""A Windows program's own fibonacci, counted by callgrind on Linux.

The very bytes that the linker put into the .exe are read from it (the
symbol's address and the next symbol's, and where .text lies in the file),
checked, and run by a small 32-bit Linux program, fibonacci_pe_runner,
which maps them at their own address and calls them for each n; valgrind's
x86 tools count them as harness_counts counts a native build. The check,
code_reach's as for native code, refuses code that calls or jumps out of
itself, or refers to an absolute address or a segment, since such code would
behave differently where it came from: only code that uses its stack alone
runs unchanged.
"""

import os
import subprocess
import tempfile

from measure import code_reach
from measure import harness_counts
from measure import objdump
import project_facts

SYMBOL = "__Z9fibonaccii"  # fibonacci(int), with the leading underscore of 32-bit Windows
RUNNER_STEP = "count_one"  # one dump when it returns: one n
RUNNER_KIND = "i386"  # the code fibonacci_pe_runner runs


class Tools:
    """The binutils that read PE files: MinGW-w64's unless a tree names its own."""

    def __init__(self, objdump_path=None, nm_path=None):
        self.objdump_path, self.nm_path = objdump_path, nm_path

    # MinGW-w64's names are CMake's, asked for when first used, never on import.
    @property
    def objdump(self):
        return self.objdump_path or project_facts.home_tool("objdump")

    @property
    def nm(self):
        return self.nm_path or project_facts.home_tool("nm")


MINGW = Tools()


def _output(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def sections(exe, tools=MINGW):
    """[(name, address, size, file offset)] of the PE's sections."""
    found = []
    for line in _output([tools.objdump, "-h", exe]).splitlines():
        fields = line.split()
        if len(fields) >= 6 and fields[0].isdigit():
            found.append((fields[1], int(fields[3], 16), int(fields[2], 16), int(fields[5], 16)))
    return found


def locate(exe, symbol=SYMBOL, tools=MINGW):
    """(address, end, bytes) of the function: from its symbol to the next one above it."""
    addresses = []
    start = None
    for line in _output([tools.nm, "-n", exe]).splitlines():
        fields = line.split()
        if len(fields) == 3:
            addresses.append(int(fields[0], 16))
            if fields[2] == symbol:
                start = int(fields[0], 16)
    if start is None:
        raise code_reach.Refused("%s: no symbol %s" % (exe, symbol))
    text = [s for s in sections(exe, tools) if s[1] <= start < s[1] + s[2]]
    if not text:
        raise code_reach.Refused("%s: %s lies in no section" % (exe, symbol))
    _, base, size, offset = text[0]
    end = min([a for a in addresses if a > start] + [base + size])
    with open(exe, "rb") as file:
        file.seek(offset + start - base)
        code = file.read(end - start)
    return start, end, code


def instructions(exe, start, end, name=harness_counts.FUNCTION, tools=MINGW):
    """The instructions of the function called name (as objdump names it) between start and end."""
    return [i for i in objdump.disassemble(tools.objdump, exe, name) if start <= i.address < end]


def check(exe, start, end, tools=MINGW, kind=RUNNER_KIND):
    """Raises code_reach.Refused, naming the instruction, unless the code between start and end is of
    the kind its runner runs and reaches nothing but itself (code_reach)."""
    code_kind = code_reach.kind(exe)
    code_reach.require_kind(exe, code_kind, kind)
    code_reach.check(exe, code_kind, instructions(exe, start, end, tools=tools),
                     lambda address: start <= address < end, code_reach.bounds(sections(exe, tools)))


def function_name(start):
    """How callgrind names code that has no symbol: by its address."""
    return "0x%08x" % start


def profiles(exe, runner, first, last, options=(), tools=MINGW, timeout=None):
    """callgrind's profile of the .exe's fibonacci for each n = first .. last, each value
    checked against F(n) modulo 2^32; (profiles, start address)."""
    start, end, code = locate(exe, tools=tools)
    check(exe, start, end, tools)
    with tempfile.TemporaryDirectory(prefix="pe-function-") as scratch:
        code_file = os.path.join(scratch, "code.bin")
        with open(code_file, "wb") as file:
            file.write(code)
        found = harness_counts.profile_each_n(
            "%s's code" % exe, [runner, code_file, "%x" % start], RUNNER_STEP, RUNNER_STEP,
            first, last, scratch, options, timeout)
        return found, start


def count(exe, runner, first, last, tools=MINGW, timeout=None):
    """The counts of the .exe's fibonacci for n = first .. last, as harness_counts.count gives
    them."""
    found, start = profiles(exe, runner, first, last, tools=tools, timeout=timeout)
    return harness_counts.records(found, first, function_name(start))


def main_runs_recursion(exe, tools=MINGW):
    """Whether main has taken part of the recursion in itself: it calls fibonacci from more
    than its one loop over the indices (a loop inside a loop), or from no call site at all."""
    fibonacci = locate(exe, tools=tools)[0]
    start, end, _ = locate(exe, "_main", tools)
    code = instructions(exe, start, end, "main", tools)
    calls = [i.address for i in code if i.is_call() and i.target() == fibonacci]
    loops = [(i.target(), i.address) for i in code
             if i.is_jump() and i.target() is not None and start <= i.target() < i.address]
    around = [loop for loop in loops if any(loop[0] <= call <= loop[1] for call in calls)]
    return len(calls) != 1 or len(around) > 1


# A Windows program's summary counts one call of fibonacci(n), CMake's exe_counted_n.


class FunctionCount:
    """A Windows program's own fibonacci, counted for one call of fibonacci(n) and of the two
    n before it, so that its growth per index is counted too."""

    def __init__(self, exe, runner, n=None, timeout=None):
        n = project_facts.value("exe_counted_n") if n is None else n
        self.name = os.path.basename(exe)
        self.counted = count(exe, runner, n - 2, n, timeout=timeout)
        self.record = self.counted[-1]
        self.main_runs_recursion = main_runs_recursion(exe)

    def growth(self):
        """The growth per index of its instructions, over two indices: GCC's -O2 makes odd
        and even indices cost differently."""
        first, last = self.counted[0]["instructions"], self.record["instructions"]
        return (last / first) ** 0.5 if first > 0 else None

    def export(self):
        """The counts as the result keeps them, in the shape of a native program's."""
        return {"kind": "function", "name": self.name, "n": self.record["n"],
                "calls": self.record["calls"], "instructions": self.record["instructions"],
                "text_calls": self.record["text_calls"], "growth": self.growth(),
                "counted": self.counted, "main_runs_recursion": self.main_runs_recursion}
