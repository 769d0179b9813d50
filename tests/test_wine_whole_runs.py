#!/usr/bin/env python3
"""The programs run whole on the Windows path: a fake program that prints with
msvcrt.dll's own printf, under the emulator (Wine), its output on a pipe in CR
LF and checked exactly, under two names as the two programs; then the view of
many machines over the result, which says how they ran.

    test_wine_whole_runs.py EMULATOR FAKE_PROGRAM.exe
"""

import os
import shutil
import sys
import tempfile

import support
from model import json_file
from model import machines_view
from model import result_file
from model import run_result


def main():
    emulator, program = sys.argv[1:3]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        programs = [shutil.copy(program, os.path.join(folder, name))
                    for name in ("fake_opt.exe", "fake_noopt.exe")]
        saved = os.path.join(folder, "whole.json")
        result = support.run_tool("run_whole", ["--emulator", emulator, "--runs", "2",
                                                "--machine", "wine-box", "--json", saved]
                                  + programs, timeout=600)
        print(result.stdout)
        print(result.stderr, file=sys.stderr)
        if result.returncode != 0:
            failures.append("run_whole exit status %d" % result.returncode)
        data = result_file.load(saved)
        for entry in data["programs"]:
            for run in entry["runs"]:
                # The fake says 1.000000 s; its lines end in CR LF, as a Windows program's do.
                if run["problem"] or run["figure"] != 1.0:
                    failures.append("%s run %d: figure %s, problem %s" % (
                        entry["name"], run["run"], run["figure"], run["problem"]))
                if run["stderr"]:
                    failures.append("Wine's words reached the run's standard error: %s"
                                    % run["stderr"])
        if data["plan"]["timing"] != run_result.WHOLE_RUNS:
            failures.append("the result says it was timed by %s" % data["plan"]["timing"])
        if data["emulator_startup"] is None:
            failures.append("the emulator was not started before the first run")
        if result_file.contradiction(data):
            failures.append(result_file.contradiction(data))
        out = os.path.join(folder, "view")
        view_run = support.run_tool("machines", [saved, "--out", out])
        if view_run.returncode != 0:
            failures.append("machines.py exit status %d: %s" % (view_run.returncode,
                                                                view_run.stderr))
        else:
            view = json_file.load(os.path.join(out, "machines.json"), machines_view.KIND)[1]
            hows = {p["how"] for p in view["programs"] if p["windows"]}
            if hows != {"under wine, whole runs, no line timing"}:
                failures.append("the view says the programs ran %s" % hows)
            if "home platform" not in view_run.stdout:
                failures.append("the view's answer has no line of the home platform")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
