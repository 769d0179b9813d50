"""What the project's CMake says the tools must agree with it on: the programs'
roles and targets, the home platform's tool names and the ranges of n that are
measured. CMake is their one home (cmake/FibonacciFacts.cmake); this runs it
once and reads its JSON."""

import functools
import json
import os
import subprocess
import sys

FACTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "cmake",
                     "FibonacciFacts.cmake")


@functools.lru_cache(maxsize=None)
def facts():
    """The facts, as cmake -P prints them. Without them no tool can start: one line on standard
    error and exit status 1, before any work."""
    try:
        result = subprocess.run(["cmake", "-P", FACTS], capture_output=True, text=True)
        if result.returncode == 0:
            return json.loads(result.stdout)
        why = "cmake -P %s failed: %s" % (FACTS, " ".join(result.stderr.split())[:200])
    except OSError as error:
        why = "cmake cannot run (%s)" % (error.strerror or error)
    except ValueError:
        why = "cmake -P %s printed no JSON" % FACTS
    sys.stderr.write("%s: the project's facts are CMake's, and %s\n"
                     % (os.path.basename(sys.argv[0] or "tools"), why))
    raise SystemExit(1)


def span(name):
    """(first, last) of one of the ranges of n: timed_n, quick_timed_n, counted_n, training_n."""
    first, last = facts()["ranges"][name]
    return first, last


def value(name):
    """One of the single figures among the ranges: annotated_n, program_counted_last,
    fitted_first, exe_counted_n."""
    return facts()["ranges"][name]


def home_tool(name):
    """The home platform's tool: cxx, cc, objdump, nm, or the triplet."""
    return facts()["home_platform"][name]
