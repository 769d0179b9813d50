#!/usr/bin/env python3
"""The Windows program's own code, counted on Linux: the unoptimised .exe's
fibonacci, its very bytes, makes exactly the text's 2 F(n + 1) - 1 calls for
each n from 0 to 25 under callgrind; and code that calls out of itself is
refused with a clear error, never counted.

    check_pe_counts.py RUNNER FIBONACCI_NOOPT_EXE CALLS_OUT_EXE
"""

import sys

import support  # noqa: F401: the tools' import path
from measure import code_reach
from measure import pe_function

LAST = 25


def main():
    runner, noopt, calls_out = sys.argv[1:4]
    failures = []
    records = pe_function.count(noopt, runner, 0, LAST)
    wrong = [r for r in records if r["calls"] != r["text_calls"]]
    if len(records) != LAST + 1 or wrong:
        failures.append("not every call of the text is a real call: %s" % wrong[:3])
    print("%s: %d real calls for n = %d, as the text makes" % (noopt, records[-1]["calls"], LAST))
    try:
        pe_function.count(calls_out, runner, 0, 3)
        failures.append("the code that calls puts was counted")
    except code_reach.Refused as refused:
        print("refused, as it must be:", refused)
        if "calls out of" not in str(refused):
            failures.append("refused for the wrong reason: %s" % refused)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
