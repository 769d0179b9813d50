"""What fibonacci really does at one optimisation level, counted by callgrind.

A harness (anatomy/fibonacci_anatomy.cpp) calls the programs' own fibonacci
once for each n; callgrind counts, for each n, the real calls of fibonacci
(the outermost included) and the instructions executed inside it. The counts
are exact and the same on every run of the same build, whatever the machine
is doing; the recurrence they follow in n is found in recurrence_fit.
"""

import os
import subprocess
import tempfile

from measure import callgrind
from fibonacci_output import fibonacci_numbers
from model import recurrence_fit

FUNCTION = "fibonacci(int)"
HARNESS_STEP = "count_one(int)"  # one dump when it returns: one n


def valgrind_version():
    try:
        result = subprocess.run(["valgrind", "--version"], capture_output=True, text=True)
    except OSError:
        return None
    return result.stdout.strip() or None


def profile_each_n(name, command, collect, step, first, last, scratch, options=(), timeout=None):
    """Runs command n = first .. last under callgrind, collecting only inside the function
    collect and writing one profile each time step returns; checks that it printed
    "n F(n) mod 2^32" for each n and returns the profiles, one per n. name: the code counted,
    for the errors; options: callgrind's own, more; timeout: the seconds it may take."""
    printed, found = callgrind.run(
        list(command) + [str(first), str(last)], scratch, last - first + 1,
        ["--toggle-collect=" + collect, "--dump-after=" + step] + list(options), name=name,
        timeout=timeout)
    expected = fibonacci_numbers(last)
    wanted = [[str(n), str(expected[n] % 2**32)] for n in range(first, last + 1)]
    if [line.split() for line in printed.splitlines()] != wanted:
        raise RuntimeError("%s printed wrong values: %s" % (name, printed[:200]))
    return found


def profiles(harness, first, last, options=()):
    """callgrind's profile of fibonacci in harness for each n = first .. last, each value
    checked against F(n) modulo 2^32."""
    with tempfile.TemporaryDirectory(prefix="anatomy-") as scratch:
        # Without its debug information, which Valgrind 3.19 cannot read in
        # the DWARF 5 that Clang 14 writes; the code is the same, byte for byte.
        program = os.path.join(scratch, os.path.basename(harness))
        subprocess.run(["objcopy", "--strip-debug", harness, program], check=True)
        return profile_each_n(harness, [program], FUNCTION, HARNESS_STEP, first, last, scratch,
                              options)


def records(found, first, name=FUNCTION):
    """[{"n", "calls", "text_calls", "instructions"}] of the function callgrind names name,
    from found, the profiles of n = first, first + 1, ..."""
    result = []
    for n, profile in enumerate(found, start=first):
        function = profile.functions.get(name, callgrind.Function(name))
        result.append({"n": n, "calls": function.calls,
                       "text_calls": recurrence_fit.text_calls(n),
                       "instructions": function.self_cost.get("Ir", 0)})
    return result


def count(harness, first, last):
    """The counts of fibonacci in harness for n = first .. last, one record per n."""
    return records(profiles(harness, first, last), first)
