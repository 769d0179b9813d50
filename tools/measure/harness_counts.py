"""What fibonacci really does at one optimisation level, counted by callgrind.

The counting harness (counting_harness/fibonacci_counting_harness.cpp) calls
the programs' own fibonacci once for each n; callgrind counts, for each n, the
real calls of fibonacci (the outermost included) and the instructions executed
inside it. The counts are exact and the same on every run of the same build,
whatever the machine is doing; the recurrence they follow in n is found in
recurrence_fit.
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


def wrong_value(printed, first, last):
    """Where printed, a harness's "n F(n) mod 2^32" lines for n = first .. last, first goes
    wrong, in words ("fibonacci(20) gave 6766, not 6765"); None where every line is right."""
    expected = fibonacci_numbers(last)
    lines = printed.splitlines()
    for n in range(first, last + 1):
        wanted = "%d %d" % (n, expected[n] % 2**32)
        index = n - first
        got = lines[index].split() if index < len(lines) else []
        if got != wanted.split():
            if len(got) == 2 and got[0] == str(n):
                return "fibonacci(%d) gave %s, not %d" % (n, got[1], expected[n] % 2**32)
            if index >= len(lines):
                return "it printed nothing for fibonacci(%d) and on" % n
            return "fibonacci(%d) printed %r, not %r" % (n, lines[index][:60], wanted)
    if len(lines) > last - first + 1:
        return "it printed more than the %d lines of n = %d .. %d" % (last - first + 1, first,
                                                                      last)
    return None


def profile_each_n(name, command, collect, step, first, last, scratch, options=(),
                   timeout=None):
    """Runs command n = first .. last under callgrind, collecting only inside the function
    collect and writing one profile each time step returns; checks that it printed
    "n F(n) mod 2^32" for each n and returns the profiles, one per n. name: the code counted,
    for the errors; options: callgrind's own, more; timeout: seconds callgrind may take."""
    printed, found = callgrind.run(
        list(command) + [str(first), str(last)], scratch, last - first + 1,
        ["--toggle-collect=" + collect, "--dump-after=" + step] + list(options),
        timeout=timeout, name=name)
    wrong = wrong_value(printed, first, last)
    if wrong:
        raise RuntimeError("%s is wrong: %s" % (name, wrong))
    return found


def profiles(harness, first, last, options=(), timeout=None):
    """callgrind's profile of fibonacci in harness for each n = first .. last, each value
    checked against F(n) modulo 2^32."""
    with tempfile.TemporaryDirectory(prefix="counting-harness-") as scratch:
        # Without its debug information, which Valgrind 3.19 cannot read in
        # the DWARF 5 that Clang 14 writes; the code is the same, byte for byte.
        program = os.path.join(scratch, os.path.basename(harness))
        subprocess.run(["objcopy", "--strip-debug", harness, program], check=True)
        return profile_each_n(harness, [program], FUNCTION, HARNESS_STEP, first, last, scratch,
                              options, timeout)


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


def count(harness, first, last, timeout=None):
    """The counts of fibonacci in harness for n = first .. last, one record per n."""
    return records(profiles(harness, first, last, timeout=timeout), first)
