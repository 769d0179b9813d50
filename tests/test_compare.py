#!/usr/bin/env python3
"""compare.py on small saved results: identical files, counts that differ (a whole run
or, for Windows programs, one call), provenance that differs, too few runs, a real
difference, the instructions gate both ways, an interrupted result, and bad input, every
field checked by the one reader that the runner's result is read back by."""

import copy
import io
import json
import math
import os
import random
import re
import tempfile
import unittest
from unittest import mock

import support
import compare
from model import comparison
from model import mann_whitney
from measure import program_run
from measure import provenance
from model import result_file
from model import run_result
from render import display_text

COMPARE = support.tool("compare")
FIXTURE = os.path.join(support.HERE, "summary_fixture.json")  # two programs, four runs each, counted


def fixture():
    with open(FIXTURE) as file:
        return json.load(file)


def unwrapped(text):
    """text with each line that goes on below, indented four more, joined up again."""
    lines = []
    for line in text.splitlines():
        lead = len(line) - len(line.lstrip())
        if lines and line.strip() and lead == lines[-1][0] + 4:
            lines[-1][1] += " " + line.strip()
        else:
            lines.append([lead, line])
    return "".join(line + "\n" for _, line in lines)


class UTest(unittest.TestCase):
    def test_the_exact_distribution_of_small_samples(self):
        # Of the 6 orderings of two against two, U = 0, 1, 2, 3, 4 come 1, 1, 2, 1, 1 times.
        self.assertEqual(mann_whitney.u_distribution(2, 2), [1, 1, 2, 1, 1])
        self.assertEqual(sum(mann_whitney.u_distribution(7, 5)), math.comb(12, 5))
        u, p, how = mann_whitney.mann_whitney([5, 6, 7, 8], [1, 2, 3, 4])
        self.assertEqual((u, how), (16, "exact"))
        self.assertAlmostEqual(p, 2 / math.comb(8, 4))
        # A tie counts a half: U = 1.5 + 2 + 2 = 5.5 of 6.
        self.assertEqual(mann_whitney.mann_whitney([2, 3, 3], [1, 2])[0], 5.5)

    def test_the_approximation_agrees_with_the_exact_p_on_a_mid_size(self):
        generator = random.Random(7)
        for shift in (0.0, 0.3, 0.6):
            with self.subTest(shift=shift):
                a = [generator.gauss(shift, 1) for _ in range(30)]
                b = [generator.gauss(0, 1) for _ in range(30)]
                u, p, how = mann_whitney.mann_whitney(a, b)
                self.assertEqual(how, "exact")
                _, ties = mann_whitney.ranks(a + b)
                self.assertAlmostEqual(mann_whitney.normal_p(u, 30, 30, ties), p, delta=0.005)
        # With ties (figures to a millisecond) the correction keeps it within reach as well.
        a, b = [round(x, 1) for x in a], [round(x, 1) for x in b]
        u, p, _ = mann_whitney.mann_whitney(a, b)
        self.assertAlmostEqual(mann_whitney.normal_p(u, 30, 30, mann_whitney.ranks(a + b)[1]), p, delta=0.01)


class Compare(support.ToolTestCase):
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
        """(status, the text with its lines that went on below joined up again, stderr)."""
        result = self.run_compare(new, *options, old=old)
        for line in result.stdout.splitlines():
            self.assertLessEqual(len(line), 80, line)
        return result.returncode, unwrapped(result.stdout), result.stderr

    def run_compare(self, new, *options, old=None):
        return support.run_tool("compare", [self.saved("old.json", old or fixture()),
                                            self.saved("new.json", new)] + list(options))

    def test_identical_files(self):
        status, out, err = self.compare(fixture())
        self.assertEqual((status, err), (0, ""))
        self.assertIn("the same: compiler, compile commands, CPU, kernel, emulator, valgrind", out)
        self.assertIn("fibonacci_opt: median figure 1.051861 s over 4 runs -> 1.051861 s over 4 runs: "
                      "new/old 1.000 (the same)", out)
        self.assertIn("p = 1.000 (exact, two-sided): not distinguishable at the 5% level", out)
        self.assertIn("instructions, whole run: the same, 697,163,545,672", out)
        self.assertIn("F(50) 1.000", out)

    def test_a_result_of_the_older_version_compares_with_this_ones(self):
        # The fixture is of version 3, which held its version alone as "schema": read, it is
        # of this version, what it lacks derived from its runs.
        new = result_file.load(FIXTURE)
        self.assertEqual((new["schema"], new["schema_version"]),
                         (run_result.SCHEMA, run_result.SCHEMA_VERSION))
        saved = os.path.join(self.folder.name, "difference.json")
        status, out, err = self.compare(new, "--json", saved)
        self.assertEqual((status, err), (0, ""))
        self.assertIn("the same: compiler, compile commands, CPU, kernel, emulator, valgrind", out)
        with open(saved) as file:
            self.assertEqual(list(json.load(file))[:3], ["schema", "schema_version", "kind"])

    def test_counts_that_differ_are_real_and_gate_the_instructions(self):
        new = fixture()
        new["counts"]["fibonacci_opt"]["instructions"] = 697163545672 + 6971635457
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
            data["counts"] = {name: {"kind": "function", "name": name, "n": 25, "calls": 12771,
                                     "text_calls": 242785, "instructions": instructions,
                                     "growth": 1.618, "counted": [],
                                     "main_runs_recursion": True}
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

    def test_counts_missing_from_one_file_or_both(self):
        def without_counts():
            data = fixture()
            data["counts"] = None
            return data
        cases = [("the old file", without_counts(), fixture()),
                 ("the new file", fixture(), without_counts()),
                 ("either file", without_counts(), without_counts())]
        for where, old, new in cases:
            with self.subTest(where):
                status, out, _ = self.compare(new, old=old)
                self.assertEqual(status, 0)
                self.assertEqual(out.count("  counts: not in %s" % where), 2, out)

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
        self.assertIn("  the same: CPU, kernel, emulator, valgrind, machine", lines)

    def test_what_is_not_known_is_no_difference_and_other_settings_are_named(self):
        # A hand run without --compiler records "unknown": the same binaries, no other compiler.
        new = fixture()
        new["provenance"]["compiler"] = "unknown"
        new["plan"]["runs"] = 1
        for program in new["programs"]:
            program["runs"] = program["runs"][:1]
        status, out, err = self.compare(new)
        self.assertEqual((status, err), (0, ""))
        self.assertNotIn("compiler differs", out)
        self.assertIn("  compiler: not known in the new file", out)
        self.assertIn("  the same: compile commands, CPU, kernel, emulator, valgrind", out)
        self.assertEqual(out.splitlines()[0], "measured otherwise: runs 4 -> 1")
        self.assertIn("-> 1.044991 s over 1 run: new/old 0.993 (0.7% faster)", out)
        self.assertIn("with 4 runs and 1 run (4 each can); run with --runs 4 or more", out)

    def test_runs_made_whole_are_measured_otherwise(self):
        # The same runs as run_whole.py keeps them: figures and wall times, no index timed.
        old = result_file.load(FIXTURE)
        runs = {p["name"]: [dict(run, index_seconds=[], index_cpu_seconds=None,
                                 index_cpu_late_seconds=None, machine=None)
                            for run in p["runs"]] for p in old["programs"]}
        new = run_result.build(dict(old["plan"], timing=run_result.WHOLE_RUNS), runs,
                               old["provenance"], old["counts"], complete=True)
        status, out, err = self.compare(new)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines()[0],
                         "measured otherwise: timing lines -> whole runs")
        self.assertIn("new/old 1.000", out)

    def test_every_line_within_80_cells_and_its_numbers_agreeing_with_their_nouns(self):
        def renamed(data, name_of):
            for program in data["programs"]:
                program["name"] = name_of(program["name"])
            data["plan"]["programs"] = [program["name"] for program in data["programs"]]
            data["counts"] = {name_of(name): counts for name, counts in data["counts"].items()}
            data["provenance"]["compile_commands"] = {
                name_of(name): command
                for name, command in data["provenance"]["compile_commands"].items()}
            return data

        def one_run(data):
            data["plan"]["runs"] = 1
            for program in data["programs"]:
                program["runs"] = program["runs"][:1]
            return data
        wide = "\u30d5\u30a3\u30dc\u30ca\u30c3\u30c1" * 6  # 72 cells of East Asian width
        cases = [
            ("one run a side", one_run(fixture()), one_run(fixture()),
             ["over 1 run -> ", "with 1 run each (4 each can)"], None),
            ("a long wide name", renamed(fixture(), lambda name: wide + name),
             renamed(fixture(), lambda name: wide + name), ["over 4 runs"], None),
            ("Windows programs against native ones", fixture(),
             renamed(fixture(), lambda name: name + ".exe"), [],
             "programs differ: fibonacci_opt only in the old file; 3 more unmatched"),
        ]
        for title, old, new, words, refusal in cases:
            with self.subTest(title):
                result = self.run_compare(new, old=old)
                for line in (result.stdout + result.stderr).splitlines():
                    self.assertLessEqual(display_text.cells(line), 80, line)
                if refusal:
                    self.assert_refused(result, "compare", refusal)
                    continue
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                text = unwrapped(result.stdout)
                for expected in words:
                    self.assertIn(expected, text)
                self.assertNotRegex(text, r"\b1 (runs|rounds)\b|\b1 and 1\b")

    def test_a_gate_names_each_program_it_cannot_check(self):
        new = fixture()
        del new["counts"]["fibonacci_noopt"]
        result = self.run_compare(new, "--fail-if-instructions-grow", "1")
        self.assert_refused(result, "compare", "cannot check fibonacci_noopt (no counts in the new "
                            "file): leave it out with --skip-gate NAME")
        status, out, err = self.compare(new, "--fail-if-instructions-grow", "1",
                                        "--skip-gate", "fibonacci_noopt")
        self.assertEqual((status, err), (0, ""))
        self.assertIn("no program's instructions grew by more than 1%\nnot gated: fibonacci_noopt",
                      out)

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
                      "with 4 runs and 3 runs", out)

    def test_many_runs_are_compared_by_the_normal_approximation(self):
        # 1,000 runs each: the exact distribution would need memory growing like runs^4.
        def many(scale):
            data = fixture()
            for program in data["programs"]:
                model = program["runs"][0]
                program["runs"] = [dict(model, run=number, figure=scale * (1 + number % 97 / 1000))
                                   for number in range(1, 1001)]
            return data
        status, out, err = self.compare(many(1.001), old=many(1.0))
        self.assertEqual((status, err), (0, ""))
        self.assertIn("p = 0.", out)
        self.assertIn("(normal approximation, ties corrected, two-sided)", out)

    def test_an_interrupted_result_is_compared_and_marked(self):
        interrupted = fixture()
        interrupted["complete"] = False
        interrupted["stopped"] = {"reason": "interrupted", "signal": "SIGINT", "stage": "runs",
                                  "program": "fibonacci_noopt", "run": 4, "of": 4, "index": 47}
        unfinished = fixture()
        unfinished["complete"] = False
        status, out, err = self.compare(interrupted, old=unfinished)
        self.assertEqual((status, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(lines[0], "the old file is incomplete: its runner had not finished when "
                                   "it was saved; compared as it stands")
        self.assertEqual(lines[1], "the new file is incomplete: INTERRUPTED by SIGINT during "
                                   "fibonacci_noopt, run 4 of 4, at F(47); compared as it stands")
        self.assertIn("fibonacci_opt: median figure", out)

    def test_bad_input_is_one_line_and_status_2(self):
        def changed(change):
            data = fixture()
            change(data)
            return data
        cases = [
            ("not JSON", "{ not json", (), "new.json: not JSON: "),
            ("not a result", [1, 2, 3], (), "not a result of the runner or a report's model: the file "
             "is not an object"),
            ("an older runner's summary", {"programs": [], "provenance": {}}, (),
             "a result of the runner of no version (an older one); this reads versions 3, 4, 5, 6 and 7"),
            ("a missing field", changed(lambda d: d["programs"][1]["runs"][2].pop("figure")), (),
             "programs[1].runs[2] has no field 'figure'"),
            ("a missing nested field", changed(lambda d: d["counts"]["fibonacci_opt"].pop("kind")),
             (), "counts.fibonacci_opt has no field 'kind'"),
            ("a wrong type", changed(lambda d: d["provenance"].update(compile_commands=[])), (),
             "provenance.compile_commands is not an object"),
            ("a count that is text", changed(lambda d: d["counts"]["fibonacci_noopt"].update(
                instructions="many")), (), "counts.fibonacci_noopt.instructions is not a whole number"),
            ("not a number", '{"schema": 3, "complete": NaN}', (), "NaN is no number of strict JSON"),
            ("an infinite figure", re.sub(r'"figure": [0-9.]+', '"figure": 1e999',
                                          json.dumps(fixture()), count=1), (),
             "programs[0].runs[0].figure is not a finite number"),
            ("a series too short", changed(lambda d: d["programs"][0].update(
                index_seconds=[0.1] * 49)), (),
             "programs[0].index_seconds holds 49 numbers, not 51 (F(0) .. F(50))"),
            ("a sound run without its times", changed(lambda d: d["programs"][0]["runs"][1].update(
                index_seconds=[])), (), "programs[0].runs[1] is a sound run without its figure"),
            ("different programs", changed(lambda d: d["programs"][1].update(name="fibonacci_O3")),
             (), "programs differ: fibonacci_noopt only in the old file; 1 more unmatched"),
            ("nested 100,000 deep", "[" * 100000 + "]" * 100000, (),
             "new.json: not a result of the runner or a report's model: nested too deep to read"),
            ("a figure of 400 digits", re.sub(r'"figure": [0-9.]+', '"figure": ' + "9" * 400,
                                              json.dumps(fixture()), count=1), (),
             "programs[0].runs[0].figure is not a finite number"),
            ("a count beyond 2^63", changed(lambda d: d["counts"]["fibonacci_opt"].update(
                instructions=10 ** 30)), (), "counts.fibonacci_opt.instructions is a whole number "
             "beyond 2^63"),
            ("not text at all", "\xff\xfe{}", (), "new.json: not JSON: "),
        ] + [  # a list of numbers is checked at once; the first that is wrong is still named
            ("a list's number that is %s" % title, changed(
                lambda d, bad=bad: d["speed_ups"][0].update(paired_ratios=[1.0, 2.0, bad])), (),
             "speed_ups[0].paired_ratios[2] is not a %s" % words)
            for title, bad, words in (("true", True, "number"), ("text", "1", "number"),
                                      ("of 400 digits", 10 ** 400, "finite number"),
                                      ("beyond 2^63", 2 ** 64, "finite number"))] + [
            ("a count of 0", changed(lambda d: d["counts"]["fibonacci_opt"].update(
                instructions=0)), ("--fail-if-instructions-grow", "5"),
             "counts.fibonacci_opt.instructions is 0, not a whole number of at least 1"),
            ("a negative count", changed(lambda d: d["counts"]["fibonacci_opt"].update(
                calls=-5)), (), "counts.fibonacci_opt.calls is -5, not a whole number of at least 1"),
            ("a count that is true", changed(lambda d: d["counts"]["fibonacci_opt"].update(
                instructions=True)), (), "counts.fibonacci_opt.instructions is not a whole number"),
            ("/dev/zero", None, (), "/dev/zero: not a regular file"),
            ("a sound run's negative figure", changed(lambda d: d["programs"][0]["runs"][0].update(
                figure=-5.0)), (), "programs[0].runs[0].figure is -5.0: a sound run's figure is at "
             "least 0"),
            ("a gate without counts", changed(lambda d: d.update(counts=None)),
             ("--fail-if-instructions-grow", "1"),
             "--fail-if-instructions-grow cannot check fibonacci_opt, fibonacci_noopt (no counts in "
             "the new file): leave each out with --skip-gate NAME"),
        ] + [("a gate of %s" % gate, fixture(), ("--fail-if-instructions-grow", gate),
              "must be a finite percentage of at least 0") for gate in ("nan", "inf", "-1")] + [
            ("a gate that is no number", fixture(), ("--fail-if-instructions-grow", "x"),
             "not a percentage: 'x'")]
        for title, new, options, words in cases:
            with self.subTest(title):
                if new is None:
                    result = support.run_tool("compare", [FIXTURE, "/dev/zero"])
                else:
                    result = self.run_compare(new, *options)
                self.assert_refused(result, "compare", words)
        result = support.run_tool("compare", [FIXTURE, os.path.join(self.folder.name, "none.json")])
        self.assert_refused(result, "compare", "none.json: No such file or directory")

    def test_a_fault_of_its_own_is_never_read_as_a_regression(self):
        def broken(*_):
            raise ZeroDivisionError("float division by zero")
        errors = io.StringIO()
        with mock.patch.object(comparison, "difference", broken), mock.patch("sys.stderr", errors):
            status = compare.guarded([FIXTURE, FIXTURE])
        self.assertEqual(status, compare.INTERNAL_FAULT)
        self.assertEqual(errors.getvalue(), "compare: internal fault: ZeroDivisionError: float "
                                            "division by zero\n")

    def test_the_json_is_the_structure_the_text_shows(self):
        new = fixture()
        new["counts"]["fibonacci_opt"]["instructions"] = 697163545672 + 6971635457
        saved = os.path.join(self.folder.name, "difference.json")
        for attempt in ("new", "its own, again"):
            with self.subTest(attempt):
                status, out, err = self.compare(new, "--fail-if-instructions-grow", "0.5",
                                                "--json", saved)
                self.assertEqual((status, err), (1, ""))
                with open(saved) as file:
                    diff = json.load(file)
                self.assertEqual(diff["kind"], "results")
                opt = diff["programs"][0]
                self.assertEqual(opt["name"], "fibonacci_opt")
                self.assertEqual(opt["counts"]["instructions"]["change"], 6971635457)
                self.assertIn("changed by %+d" % opt["counts"]["instructions"]["change"], out)
                self.assertEqual(opt["figures"]["test"]["outcome"], "not_distinguishable")
                self.assertIn("p = %.3f" % opt["figures"]["test"]["p"], out)
                self.assertEqual(diff["gate"]["grown"][0]["program"], "fibonacci_opt")
        mine = self.saved("mine.json", {"notes": "mine"})
        self.assert_refused(self.run_compare(new, "--json", mine), "compare",
                            "is not a comparison that compare wrote")
        with open(mine) as file:
            self.assertEqual(json.load(file), {"notes": "mine"})

    def test_the_runners_result_reads_back(self):
        run = program_run.Run("fibonacci_opt")
        run.arrivals = [0.01 * i for i in range(52)]
        run.cpu_arrivals = list(run.arrivals)
        run.figure, run.wall, run.status = "0.500000", 0.51, 0
        plan = {"programs": ["fibonacci_opt"], "runs": 1, "counts": False, "timeout": None,
                "timing": run_result.BY_LINES}
        data = run_result.build(plan, {"fibonacci_opt": [run.record(1)]},
                                provenance.gather([], "GNU", "none"), complete=True)
        path = os.path.join(self.folder.name, "result.json")
        result_file.save(path, data)
        loaded = result_file.load(path)
        self.assertEqual(loaded, json.loads(json.dumps(data)))
        self.assertEqual(loaded["programs"][0]["runs"][0]["figure"], 0.5)


if __name__ == "__main__":
    support.main()
