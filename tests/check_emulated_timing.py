#!/usr/bin/env python3
"""The timing harness of a cross-built tree, run under the tree's emulator on
the tree's own code, for correctness alone (an emulator's speed says nothing of
the machine's):

    check_emulated_timing.py TREE EMULATOR [EMULATOR'S ARGUMENTS...]

Each build's fibonacci is read from its binary and checked by the rules of its
architecture, as the report reads it; the distinct codes are then copied by the
harness to its four placements, each copy's fibonacci(0 .. 25) checked by the
harness itself, then called in slices for what is left of its seconds. Code that computes something else (a
lone return) must be refused by the harness, so that its check is seen to run
the copies. Prints a line for each code and FAIL lines; exit status 1 on any."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from measure import code_reach  # noqa: E402
from measure import timed_code  # noqa: E402
from measure import tree_manifest  # noqa: E402

N = "20"
SECONDS = "2"
PLACEMENTS = 4
RETURN_ALONE = bytes.fromhex("c0035fd6")  # aarch64 ret: fibonacci(n) = n


def harness(emulator, program, out, codes):
    """The harness on [(path, entry)]: (exit status, standard error, its output's lines)."""
    arguments = [argument for path, entry in codes for argument in (path, "%x" % entry)]
    result = subprocess.run(emulator + [program, out, N, SECONDS, "1", "1"] + arguments,
                            capture_output=True, text=True, timeout=600)
    lines = []
    if os.path.exists(out):
        with open(out) as file:
            lines = file.read().splitlines()
    return result.returncode, result.stderr, lines


def main():
    if len(sys.argv) < 3:
        print("usage: check_emulated_timing.py TREE EMULATOR [ARGUMENTS...]", file=sys.stderr)
        return 2
    tree = tree_manifest.read("cross", sys.argv[1])
    emulator = sys.argv[2:]
    kinds = {"native": code_reach.kind(tree.timing_harness)}
    failures, codes = [], {}
    for build in tree.builds:
        try:
            code = timed_code.of_build(tree, build, kinds)
        except code_reach.Refused as refused:
            failures.append("the code of %s is refused: %s" % (build.name, refused))
            continue
        codes.setdefault(code.id, code).builds.append(build.name)
    with tempfile.TemporaryDirectory() as scratch:
        files = []
        for code in codes.values():
            path = os.path.join(scratch, code.id)
            with open(path, "wb") as file:
                file.write(code.code)
            files.append((path, code.entry))
            print("code %s: %d bytes, entry at %d, builds %s" % (
                code.id, len(code.code), code.entry, " ".join(code.builds)))
        status, errors, lines = harness(emulator, tree.timing_harness,
                                        os.path.join(scratch, "out"), files)
        if status != 0 or errors:
            failures.append("the harness ended with status %d: %s" % (status, errors.strip()))
        entries = [line.split() for line in lines if line.startswith("entry ")]
        slices = [line.split() for line in lines if line.startswith("slice ")]
        # Every copy computed fibonacci(0 .. 25) or the harness would have said so; how many
        # slices follow in the seconds left depends on how busy the machine is.
        for index, code in enumerate(codes.values()):
            placed = {e[2] for e in entries if e[1] == str(index)}
            called = {s[4] for s in slices if s[3] == str(index) and int(s[5]) > 0}
            if len(placed) != PLACEMENTS or not called <= placed:
                failures.append("code %s: placed at %s, called at %s" % (
                    code.id, sorted(placed), sorted(called)))
        if not any(line.startswith("processor ") for line in lines):
            failures.append("the harness's output has no processor line")

        wrong = os.path.join(scratch, "return-alone")
        with open(wrong, "wb") as file:
            file.write(RETURN_ALONE)
        status, errors, _ = harness(emulator, tree.timing_harness,
                                    os.path.join(scratch, "wrong"), [(wrong, 0)])
        if status != 1 or "gives fibonacci(2) = 2, not 1" not in errors:
            failures.append("code that returns n was not refused: status %d, %r" % (
                status, errors))
    if not codes:
        failures.append("no code was read from %s" % sys.argv[1])
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
