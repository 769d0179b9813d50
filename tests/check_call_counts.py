#!/usr/bin/env python3
"""Under callgrind, the unoptimised fibonacci of every compiler version here,
natively and for the home platform (the .exe's own code), makes every call of the text: exactly 2 F(n + 1) - 1 for each n from 0 to 25.
And the counts of a build come out the same on two runs.

    check_call_counts.py BUILD_ROOT

BUILD_ROOT holds a tree for each compiler version present, as tools/report.py builds them.
"""

import os
import sys

import support  # noqa: F401: the tools' import path
from measure import build_counting
from measure import tree_manifest

LAST = 25


def main():
    build_root = sys.argv[1]
    failures = []
    trees = [tree_manifest.read(name, os.path.join(build_root, name))
             for name in sorted(os.listdir(build_root))]
    trees = [tree for tree in trees if tree is not None]
    for tree in trees:
        for build in (tree.baseline(), tree.build("opt")):
            first, second = (build_counting.count(tree, build, 0, LAST) for _ in range(2))
            if first != second:
                failures.append("%s %s: two runs counted differently" % (tree.name, build.label))
            if build is tree.baseline():
                wrong = [r for r in first if r["calls"] != r["text_calls"]]
                failures += ["%s -O0: fibonacci(%d) made %d calls, the text %d"
                             % (tree.name, r["n"], r["calls"], r["text_calls"]) for r in wrong]
                if not wrong:
                    print("%s -O0: every call of the text made, n = 0..%d (%d calls for %d)"
                          % (tree.name, LAST, first[-1]["calls"], LAST))
    if not any(not tree.windows for tree in trees):
        failures.append("no native tree in %s" % build_root)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
