#!/usr/bin/env python3
"""Stands in for a build's Google Benchmark of fibonacci in the report's tests:
writes --benchmark_out as the real one does, one run for each n that
--benchmark_filter selects, at the time per call that its own name ends in
(fake-2.5 takes 2.5 ns a call), and beside each run the processors it was
allowed to run on, so that a test sees where the report pinned it. It spends
no time at all."""

import json
import os
import re
import sys


def main():
    options = dict(argument[2:].split("=", 1) for argument in sys.argv[1:] if "=" in argument)
    ns = float(os.path.basename(sys.argv[0]).rsplit("-", 1)[1])
    wanted = re.compile(options.get("benchmark_filter", "."))
    runs = []
    for n in range(20, 33):
        name = "fibonacci_calls/%d" % n
        if wanted.search(name):
            calls = 1000.0 * n
            runs.append({"name": name, "run_type": "iteration", "iterations": 10,
                         "cpu_time": ns * calls / 1000, "real_time": ns * calls / 1000,
                         "time_unit": "us", "calls": calls, "label": "fake",
                         "allowed": sorted(os.sched_getaffinity(0))})
    with open(options["benchmark_out"], "w") as file:
        json.dump({"context": {}, "benchmarks": runs}, file)


if __name__ == "__main__":
    main()
