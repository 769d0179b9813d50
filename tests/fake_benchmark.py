#!/usr/bin/env python3
"""Stands in for a benchmark program in the runner's tests: prints F(0) .. F(50)
(or a wrong value where asked), pausing before the line of one index, then the
time line. It refuses to run unless its standard output is a terminal.

    fake_benchmark.py PAUSED_INDEX SECONDS [WRONG_INDEX]
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import fibonacci_output  # noqa: E402

if not os.isatty(1):
    sys.exit("fake_benchmark: standard output is not a terminal")
paused, seconds = int(sys.argv[1]), float(sys.argv[2])
wrong = int(sys.argv[3]) if len(sys.argv) > 3 else -1
for index, value in enumerate(fibonacci_output.reference_values()):
    if index == paused:
        time.sleep(seconds)
    print(value + 1 if index == wrong else value)  # line buffered on a terminal
print("It took %f seconds to finish the program from 0 to 50." % seconds)
