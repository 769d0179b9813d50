#!/usr/bin/env python3
"""Stands in for a benchmark program in the runner's tests: prints F(0) .. F(50)
(or a wrong value where asked), pausing before the line of one index, then the
time line. It refuses to run unless its standard output is a terminal.

    fake_benchmark.py PAUSED_INDEX SECONDS [WRONG_INDEX]

FAKE_PAUSED_INDEX and FAKE_SECONDS may stand for the first two arguments.
Where FAKE_RUN_LOG names a file, each run appends its own name to it and
reports as its figure how many runs the file then lists: 1, 2, 3, ...
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tools"))
import fibonacci_output  # noqa: E402

if not os.isatty(1):
    sys.exit("fake_benchmark: standard output is not a terminal")
paused = int(os.environ.get("FAKE_PAUSED_INDEX", sys.argv[1] if len(sys.argv) > 1 else "0"))
seconds = float(os.environ.get("FAKE_SECONDS", sys.argv[2] if len(sys.argv) > 2 else "0"))
wrong = int(sys.argv[3]) if len(sys.argv) > 3 else -1
figure = seconds
if "FAKE_RUN_LOG" in os.environ:
    with open(os.environ["FAKE_RUN_LOG"], "a+") as log:
        log.write(os.path.basename(sys.argv[0]) + "\n")
        log.seek(0)
        figure = len(log.readlines())
for index, value in enumerate(fibonacci_output.reference_values()):
    if index == paused:
        time.sleep(seconds)
    print(value + 1 if index == wrong else value)  # line buffered on a terminal
print("It took %f seconds to finish the program from 0 to 50." % figure)
