#!/usr/bin/env python3
"""The runner on the Windows path: a fake program that prints with msvcrt.dll's
own printf, under the emulator (Wine), its output drawn by Wine's console on a
terminal and read back, each line timed as it arrives.

    test_wine_runner.py EMULATOR FAKE_PROGRAM.exe
"""

import os
import sys
import tempfile

import support
from model import result_file


def main():
    emulator, program = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as folder:
        export = os.path.join(folder, "summary.json")
        result = support.run_tool("run_benchmark", ["--emulator", emulator, "--details",
                                                    "--json", export, program])
        print(result.stdout)
        print(result.stderr, file=sys.stderr)
        data = result_file.load(export)
    failures = []
    if result.returncode != 0:
        failures.append("runner exit status %d" % result.returncode)
    run = data["programs"][0]["runs"][0]
    if run["problem"] or run["figure"] != 1.0:
        failures.append("run: figure %s, problem %s" % (run["figure"], run["problem"]))
    times = run["index_seconds"]
    # The pause before F(45) shows at index 45 alone only if each line arrived as printed.
    if times[45] < 0.5 or max(times[46:]) > 0.5:
        failures.append("lines not timed as they were printed: %s" % times[40:])
    # Wine's own processes and diagnostics are not the program's.
    if run["stderr"] or run["left_running"]:
        failures.append("run: standard error %s, %d processes left" % (run["stderr"], run["left_running"]))
    if data["emulator_startup"] is None:
        failures.append("the emulator was not started before the timed run")
    if "\r" in result.stdout:
        failures.append("the echo kept the CR of the line ends")
    if emulator not in result.stdout:
        failures.append("the provenance does not name the emulator")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
