#!/usr/bin/env python3
"""Under callgrind, the unoptimised fibonacci of each compiler here makes every
call of the text: exactly 2 F(n + 1) - 1 for each n from 0 to 25. And the
counts of a build come out the same on two runs.

    check_call_counts.py BUILD_ROOT

BUILD_ROOT holds a tree for each compiler present, as tools/report.py builds them.
"""

import os
import shutil
import sys

import support  # noqa: F401: the tools' import path
import anatomy
import report

LAST = 25


def main():
    build_root = sys.argv[1]
    failures = []
    present = [preset for preset, cxx in report.COMPILERS if shutil.which(cxx)]
    for preset in present:
        for level in ("noopt", "opt"):
            harness = os.path.join(build_root, preset, "anatomy", "fibonacci_anatomy_" + level)
            first, second = (anatomy.count(harness, 0, LAST) for _ in range(2))
            if first != second:
                failures.append("%s %s: two runs counted differently" % (preset, level))
            if level == "noopt":
                wrong = [r for r in first if r["calls"] != r["text_calls"]]
                failures += ["%s noopt: fibonacci(%d) made %d calls, the text %d"
                             % (preset, r["n"], r["calls"], r["text_calls"]) for r in wrong]
                if not wrong:
                    print("%s noopt: every call of the text made, n = 0..%d (%d calls for %d)"
                          % (preset, LAST, first[-1]["calls"], LAST))
    if not present:
        failures.append("no compiler found")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
