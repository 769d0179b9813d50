"""What the project's CMake says the tools must agree with it on: the programs'
roles and targets, the home platform's tool names and the ranges of n that are
measured. CMake is their one home (cmake/FibonacciFacts.cmake); this runs it
once and reads its JSON."""

import functools
import json
import os
import subprocess

FACTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "cmake",
                     "FibonacciFacts.cmake")


@functools.lru_cache(maxsize=None)
def facts():
    """The facts, as cmake -P prints them. Raises RuntimeError where cmake cannot say them."""
    try:
        result = subprocess.run(["cmake", "-P", FACTS], capture_output=True, text=True)
    except OSError as error:
        raise RuntimeError("cmake, which holds the project's facts, cannot run: %s"
                           % (error.strerror or error)) from None
    if result.returncode:
        raise RuntimeError("cmake -P %s failed: %s" % (FACTS, result.stderr.strip()[:200]))
    return json.loads(result.stdout)


def span(name):
    """(first, last) of one of the ranges of n: timed_n, quick_timed_n, counted_n, training_n."""
    first, last = facts()["ranges"][name]
    return first, last


def value(name):
    """One of the single figures among the ranges: annotated_n, program_counted_last."""
    return facts()["ranges"][name]


def home_tool(name):
    """The home platform's tool: cxx, cc, objdump, nm, or the triplet."""
    return facts()["home_platform"][name]
