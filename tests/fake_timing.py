#!/usr/bin/env python3
"""Stands in for the timing harness, fibonacci_timing, in the report's tests: takes
its arguments and writes its output as the real one does, spending no time. Each
code file holds the figure it takes, "ns=2.5" (2.5 ns a call of fibonacci(N)); each
copy of a code gets an address of its own at its placement; the slices come in
whole passes over every copy, in an order drawn from SEED each pass, as many passes
as SECONDS holds; its processor is the one it was allowed to run on (-1 where it
was allowed more than one), so that a test sees where the report pinned it. A code
file holding "hang=FILE" makes it append its process id to FILE and never end, as
a code that never returns would; "die=SIGSEGV" makes it die of that signal, as a
harness given code that cannot run where it is copied does."""

import os
import random
import signal
import sys
import time

PLACEMENTS = (0, 16, 32, 48)


def main():
    out, _, seconds, slice_ms, seed = sys.argv[1:6]
    codes = sys.argv[6::2]
    figures = []
    for path in codes:
        with open(path) as file:
            kind, value = file.read().split("=")
        if kind == "hang":
            with open(value, "a") as pids:
                pids.write("%d\n" % os.getpid())
            time.sleep(600)
        if kind == "die":
            os.kill(os.getpid(), getattr(signal, value))
        figures.append(float(value))
    variants = [(code, placement) for code in range(len(codes)) for placement in PLACEMENTS]
    passes = max(1, round(float(seconds) * 1000 / (float(slice_ms) * len(variants))))
    draw = random.Random(int(seed))
    lines = ["entry %d %d 0x%x" % (code, placement, 0x10000 * (code * 4 + index + 1) + placement)
             for code in range(len(codes)) for index, placement in enumerate(PLACEMENTS)]
    order, start = 0, 0.0
    for _ in range(passes):
        draw.shuffle(variants)
        for code, placement in variants:
            calls = 1000
            taken = figures[code] * 1e-9 * calls
            lines.append("slice %d %.9f %d %d %d %.9f %.9f" % (order, start, code, placement,
                                                               calls, taken, taken))
            order, start = order + 1, start + taken
    allowed = sorted(os.sched_getaffinity(0))
    lines.append("processor %d" % (allowed[0] if len(allowed) == 1 else -1))
    with open(out, "w") as file:
        file.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()
