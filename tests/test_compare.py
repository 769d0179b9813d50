#!/usr/bin/env python3
"""compare.py on small saved summaries: identical files, counts that differ (a whole run
or, for Windows programs, one call), provenance that differs, too few runs, a real difference, the instructions gate both ways, and bad
input; and the runner's export read back by the reader that compare.py uses."""

import copy
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import program_run  # noqa: E402
import run_summary  # noqa: E402

COMPARE = [sys.executable, os.path.join(HERE, "..", "tools", "compare.py")]
FIXTURE = os.path.join(HERE, "summary_fixture.json")  # two programs, four runs each, with counts


def fixture():
    with open(FIXTURE) as file:
        return json.load(file)


class Compare(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def saved(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "w") as file:
            if isinstance(data, str):
                file.write(data)
            else:
                json.dump(data, file)
        return path

    def compare(self, new, *options, old=None):
        result = subprocess.run(COMPARE + [self.saved("old.json", old or fixture()),
                                           self.saved("new.json", new)] + list(options),
                                capture_output=True, text=True)
        return result.returncode, result.stdout, result.stderr

    def test_identical_files(self):
        status, out, err = self.compare(fixture())
        self.assertEqual((status, err), (0, ""))
        self.assertIn("the same: compiler, compile commands, CPU, kernel, emulator, valgrind", out)
        self.assertIn("fibonacci_opt: median figure 1.051861 s over 4 runs -> 1.051861 s over 4 runs: "
                      "new/old 1.000 (the same)", out)
        self.assertIn("p = 1.000 (exact, two-sided): not distinguishable at the 5% level", out)
        self.assertIn("instructions, whole run: the same, 697,163,545,672", out)
        self.assertIn("F(50) 1.000", out)

    def test_counts_that_differ_are_real_and_gate_the_instructions(self):
        new = fixture()
        new["counts"]["fibonacci_opt"]["instructions"]["whole_run"] = 697163545672 + 6971635457
        status, out, _ = self.compare(new)
        self.assertEqual(status, 0)
        self.assertIn("instructions, whole run: 697,163,545,672 -> 704,135,181,129, changed by "
                      "+6971635457 (+1.00%): a change in the build, not noise", out)
        self.assertIn("real calls, whole run: the same", out)
        cases = [("2", 0, "no program's instructions grew by more than 2%"),
                 ("0.5", 1, "instructions grew by more than 0.5%: fibonacci_opt by 1.00%")]
        for gate, expected, words in cases:
            with self.subTest(gate=gate):
                status, out, _ = self.compare(new, "--fail-if-instructions-grow", gate)
                self.assertEqual(status, expected)
                self.assertIn(words, out)

    def test_windows_programs_counts_of_one_call(self):
        # The Windows runner saves each .exe's own fibonacci for one call, not a whole run.
        def windows(instructions):
            data = fixture()
            data["counts"] = {name: {"n": 25, "calls": 12771, "text_calls": 242785,
                                     "instructions": instructions, "main_runs_recursion": True}
                              for name in ("fibonacci_opt", "fibonacci_noopt")}
            return data
        status, out, err = self.compare(windows(1559369), "--fail-if-instructions-grow", "0.5",
                                        old=windows(1543930))
        self.assertEqual((status, err), (1, ""))
        self.assertIn("instructions, one call of fibonacci(25): 1,543,930 -> 1,559,369, changed by "
                      "+15439 (+1.00%)", out)
        self.assertIn("real calls, one call of fibonacci(25): the same, 12,771", out)
        status, out, err = self.compare(windows(1543930))
        self.assertEqual((status, err), (0, ""))
        self.assertIn("instructions: not comparable: the old file counts the whole run, the new "
                      "one the one call of fibonacci(25)", out)

    def test_provenance_that_differs_comes_first(self):
        new = fixture()
        new["provenance"]["compiler"] = "Clang 14.0.6 (/usr/bin/clang++)"
        new["provenance"]["compile_commands"]["fibonacci_opt"] = "/usr/bin/clang++ -O2 -c fibonacci.cpp"
        _, out, _ = self.compare(new)
        lines = out.splitlines()
        self.assertEqual(lines[0], "provenance (old -> new):")
        self.assertEqual(lines[1], "  compiler differs: GNU 12.2.0 (/usr/bin/c++) -> Clang 14.0.6 (/usr/bin/clang++)")
        self.assertEqual(lines[2], "  compile commands of fibonacci_opt differ:")
        self.assertIn("    new: /usr/bin/clang++ -O2 -c fibonacci.cpp", lines)
        self.assertIn("  the same: CPU, kernel, emulator, valgrind", lines)

    def test_a_verdict_only_with_the_runs_the_test_needs(self):
        slower = fixture()
        for run in slower["programs"][0]["runs"]:
            run["figure"] *= 1.2
        _, out, _ = self.compare(slower)
        self.assertIn("new/old 1.200 (20.0% slower)", out)
        self.assertIn("Mann-Whitney U = 16, p = 0.029 (exact, two-sided): a real difference at the 5% level", out)
        few = copy.deepcopy(slower)
        few["programs"][0]["runs"] = few["programs"][0]["runs"][:3]
        _, out, _ = self.compare(few)
        self.assertIn("new/old", out)
        self.assertIn("too few runs for a verdict: the Mann-Whitney U test cannot reach p < 0.05 "
                      "with 4 and 3 runs", out)

    def test_bad_input_is_one_line_and_status_2(self):
        missing_field = fixture()
        del missing_field["programs"][1]["runs"][2]["figure"]
        other_programs = fixture()
        other_programs["programs"][1]["name"] = "fibonacci_O3"
        no_counts = fixture()
        no_counts["counts"] = None
        cases = [("not JSON", "{ not json", (), "new.json: not JSON: "),
                 ("not a summary", [1, 2, 3], (), "not a summary of the runner: the file is not an object"),
                 ("a missing field", missing_field, (), "run 3 of fibonacci_noopt has no field 'figure'"),
                 ("different programs", other_programs, (), "the two files hold different programs"),
                 ("a gate without counts", no_counts, ("--fail-if-instructions-grow", "1"),
                  "--fail-if-instructions-grow needs the counted instructions of fibonacci_opt"),
                 ("a gate that is no number", fixture(), ("--fail-if-instructions-grow", "x"),
                  "invalid float value")]
        for title, new, options, words in cases:
            with self.subTest(title):
                status, out, err = self.compare(new, *options)
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith("compare: "), err)
                self.assertIn(words, err)
        result = subprocess.run(COMPARE + [FIXTURE, os.path.join(self.folder.name, "none.json")],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn("none.json: No such file or directory", result.stderr)

    def test_the_runners_export_reads_back(self):
        run = program_run.Run("fibonacci_opt")
        run.arrivals = [0.01 * i for i in range(52)]
        run.cpu_arrivals = list(run.arrivals)
        run.figure, run.wall, run.status, run.number, run.of = "0.500000", 0.51, 0, 1, 1
        data = run_summary.export([run_summary.Program("fibonacci_opt", [run])],
                                  run_summary.provenance([], "GNU", "none"))
        loaded = run_summary.load(self.saved("export.json", data))
        self.assertEqual(loaded["programs"][0]["runs"][0]["figure"], 0.5)


if __name__ == "__main__":
    unittest.main()
