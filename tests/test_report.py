#!/usr/bin/env python3
"""The report command on a short run: the folder it writes has the raw JSON,
the counts, both tables and both plots for every compiler and level.

    test_report.py WORK_DIR [BUILD_ROOT]
"""

import json
import os
import re
import shutil
import subprocess
import sys
import unittest

import support
from support import HERE
import report

WORK_DIR, BUILD_ROOT = (support.take_arguments(2) + [None, None])[:2]
WORK_DIR = WORK_DIR or os.path.join(HERE, "..", "build", "report-test")
BUILD_ROOT = BUILD_ROOT or os.path.join(WORK_DIR, "trees")


def quick_report():
    """The report folder of one short run, made once for all the tests here."""
    out = os.path.join(WORK_DIR, "report")
    if not getattr(quick_report, "made", False):
        # An earlier report there, with a file that this one does not write.
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        for stale in ("report.md", "gcc-O9.json"):
            with open(os.path.join(out, stale), "w") as file:
                file.write("from an earlier report\n")
        subprocess.run([sys.executable, report.__file__, "--quick", "--out", out,
                        "--build-root", BUILD_ROOT], check=True)
        quick_report.made = True
    return out


class QuickReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = quick_report()
        with open(os.path.join(cls.out, "report.md")) as file:
            left_out = re.search(r"^- left out: (.*?), whose", file.read(), re.M)
        left_out = left_out.group(1).split(", ") if left_out else []
        present = [(preset, windows) for preset, _, windows in report.present_compilers()
                   if preset not in left_out]
        # The native builds are timed and counted, the Windows ones counted.
        cls.native = [preset for preset, windows in present if not windows]
        cls.compilers = [preset for preset, _ in present]
        cls.timed = [(c, flag) for c in cls.native for _, flag in report.LEVELS]
        cls.builds = [(c, flag) for c in cls.compilers for _, flag in report.LEVELS]
        with open(os.path.join(cls.out, "report.md")) as file:
            cls.text = file.read()

    def rows(self, header):
        """The rows of the table whose header starts with header, as lists of cells."""
        lines = self.text.splitlines()
        start = next(i for i, line in enumerate(lines) if line.startswith(header))
        rows = []
        for line in lines[start + 2:]:
            if not line.startswith("| "):
                break
            rows.append([cell.strip() for cell in line.split("|")[1:-1]])
        return rows

    def test_raw_json_for_each_compiler_and_level(self):
        levels = dict((flag, level) for level, flag in report.LEVELS)
        for compiler, flag in self.timed:
            with self.subTest(compiler=compiler, level=flag):
                with open(os.path.join(self.out, "%s%s.json" % (compiler, flag))) as file:
                    runs = json.load(file)["benchmarks"]
                iterations = [r for r in runs if r.get("run_type") == "iteration"]
                self.assertTrue(iterations)
                self.assertTrue(all(r["calls"] > 0 and r["cpu_time"] > 0 for r in iterations))
                self.assertTrue(all(r["label"] == levels[flag] for r in iterations))

    def test_timing_table_row_for_each_compiler_and_level(self):
        rows = self.rows("| compiler | level | ns per call, n =")
        self.assertEqual([(r[0], r[1].split()[0]) for r in rows], self.timed)
        for row in rows:
            self.assertGreater(float(row[2]), 0)
            low, high = map(float, re.fullmatch(r"([0-9.]+) \.\. ([0-9.]+) \([0-9]+%\)", row[4]).groups())
            self.assertTrue(low <= float(row[3]) <= high)
            self.assertRegex(row[5], r"^[0-9.]+%$")
            self.assertRegex(row[6], r"^[0-9.]+% at n = [0-9]+( \(noisy\))?$")
            self.assertRegex(row[7], r"^$" if row[1] == "-O0 (fibonacci_noopt)" else r"^[0-9.]+x$")
            self.assertRegex(row[8], r"^$" if row[1] == "-O0 (fibonacci_noopt)" else r"^[0-9.]+x \.\. [0-9.]+x$")
        self.assertIn("fibonacci_per_call.png", self.text)

    def test_the_very_same_code_is_named_and_timed_as_one(self):
        rows = {(r[0], r[1].split()[0]): r for r in self.rows("| compiler | level | ns per call, n =")}
        if "clang" in self.compilers:  # Clang 14 makes the same code at -O2, -O3 and -Os
            for flag in ("-O3", "-Os"):
                self.assertEqual(rows[("clang", flag)][1], "%s (same code as clang -O2)" % flag)
                self.assertEqual(rows[("clang", flag)][2:], rows[("clang", "-O2")][2:])
        for compiler in self.native:
            self.assertNotIn("same code", rows[(compiler, "-O0")][1])

    def test_every_build_timed_in_each_round(self):
        for compiler, flag in self.timed:
            with open(os.path.join(self.out, "%s%s.json" % (compiler, flag))) as file:
                rounds = {r["round"] for r in json.load(file)["benchmarks"]}
            self.assertEqual(rounds, {1, 2})

    def test_counts_for_each_compiler_level_and_n(self):
        with open(os.path.join(self.out, "anatomy.json")) as file:
            records = json.load(file)
        self.assertEqual(sorted({(r["compiler"], r["level"]) for r in records}), sorted(self.builds))
        for record in records:
            self.assertEqual(set(record), {"compiler", "level", "n", "calls", "text_calls",
                                           "instructions"})
            self.assertLessEqual(record["calls"], record["text_calls"])
            self.assertGreater(record["instructions"], 0)
        self.assertEqual(len(records), len(self.builds) * (report.LAST_COUNTED + 1))

    def test_counts_table_marks_the_programs_and_projects_the_runs(self):
        rows = self.rows("| compiler | level | real calls")
        self.assertEqual([(r[0], r[1].split()[0]) for r in rows], self.builds)
        for row in rows:
            with self.subTest(build=row[:2]):
                self.assertRegex(row[3], r"^[0-9.]+%$")
                self.assertRegex(row[10], r"^[0-9,]+$")  # a recurrence was found and checked
                self.assertRegex(row[11], r"^[0-9,]+$")
                if row[1] == "-O0 (fibonacci_noopt)":
                    self.assertEqual((row[3], row[6]), ("100.00%", "1.000"))
                    self.assertEqual(row[10], "106,632,582,293")  # 2 F(53) - 53
        self.assertEqual(sum("(fibonacci_opt" in r[1] for r in rows), len(self.compilers))
        self.assertIn("valgrind-", self.text)
        self.assertIn("fibonacci_calls.png", self.text)

    def test_code_files_add_up_to_the_counts(self):
        with open(os.path.join(self.out, "anatomy.json")) as file:
            counted = {(r["compiler"], r["level"]): r for r in json.load(file)
                       if r["n"] == report.ANNOTATED_N}
        for compiler, flag in self.builds:
            with self.subTest(compiler=compiler, level=flag):
                name = "%s-%s.txt" % (compiler, flag.lstrip("-"))
                self.assertIn("(code/%s)" % name, self.text)
                with open(os.path.join(self.out, "code", name)) as file:
                    lines = file.read().splitlines()
                header = [line for line in lines if line.startswith("# ")]
                self.assertTrue(header[0].startswith("# fibonacci(int), %s %s" % (compiler, flag)))
                self.assertRegex(header[2], r"^# options: .* %s .*fibonacci\.cpp$" % flag)
                rows = [line.split(None, 2) for line in lines
                        if line and not line.startswith(("#", "fibonacci.cpp:"))]
                self.assertTrue(all(re.fullmatch(r"[0-9]+", count) for count, _, _ in rows))
                addresses = [int(address, 16) for _, address, _ in rows]
                self.assertEqual(addresses, sorted(set(addresses)))
                record = counted[(compiler, flag)]
                self.assertEqual(sum(int(count) for count, _, _ in rows), record["instructions"])
                calls = [int(count) for count, _, text in rows if text.endswith("<== calls fibonacci")]
                self.assertEqual(sum(calls), record["calls"] - 1)
                if flag == "-O0":
                    self.assertEqual(len(calls), 2)
        self.assertIn("| line | source | ", self.text)

    def test_the_folder_is_made_anew(self):
        self.assertFalse(os.path.exists(os.path.join(self.out, "gcc-O9.json")))
        self.assertNotIn("from an earlier report", self.text)

    def test_plots_are_pngs(self):
        for name in ("fibonacci_per_call.png", "fibonacci_calls.png"):
            with self.subTest(name):
                with open(os.path.join(self.out, name), "rb") as file:
                    self.assertEqual(file.read(8), b"\x89PNG\r\n\x1a\n")


SNAPSHOT = os.path.join(HERE, "..", "docs", "report")


class Snapshot(unittest.TestCase):
    """The committed report in docs/report cannot drift from fibonacci.cpp unnoticed: where
    the compilers here are the snapshot's, its counts, code files and source view must be
    this tree's."""

    @classmethod
    def setUpClass(cls):
        cls.fresh = quick_report()
        with open(os.path.join(SNAPSHOT, "report.md")) as file:
            cls.snapshot_text = file.read()
        with open(os.path.join(cls.fresh, "report.md")) as file:
            cls.fresh_text = file.read()

    @staticmethod
    def compilers(text):
        return re.findall(r"^- (.*)$", text.split("\nCompilers:\n", 1)[1], re.M)

    @staticmethod
    def source_view(text):
        return [line for line in text.split("## The code", 1)[1].splitlines()
                if re.match(r"\| ([0-9]+ |)\| ", line)]

    def setUp(self):
        if self.compilers(self.snapshot_text) != self.compilers(self.fresh_text):
            self.skipTest("skipped: the snapshot was made with %s, this tree has %s"
                          % (self.compilers(self.snapshot_text), self.compilers(self.fresh_text)))

    def test_counts_code_and_source_view_are_this_trees(self):
        with open(os.path.join(SNAPSHOT, "anatomy.json")) as file:
            snapshot = json.load(file)
        with open(os.path.join(self.fresh, "anatomy.json")) as file:
            fresh = json.load(file)
        self.assertEqual(snapshot, fresh)
        names = sorted(os.listdir(os.path.join(self.fresh, "code")))
        self.assertEqual(sorted(os.listdir(os.path.join(SNAPSHOT, "code"))), names)
        for name in names:
            with self.subTest(code=name):
                with open(os.path.join(SNAPSHOT, "code", name)) as file:
                    old = file.read()
                with open(os.path.join(self.fresh, "code", name)) as file:
                    self.assertEqual(old, file.read())
        self.assertEqual(self.source_view(self.snapshot_text), self.source_view(self.fresh_text))


class BadFolder(unittest.TestCase):
    def test_a_folder_that_cannot_be_the_report_is_refused_before_any_work(self):
        foreign = os.path.join(WORK_DIR, "not_a_report")
        os.makedirs(foreign, exist_ok=True)
        with open(os.path.join(foreign, "notes.txt"), "w") as file:
            file.write("mine\n")
        cases = [("/proc/no/such/folder", "report: cannot make the report folder /proc/no/such/folder: "),
                 (foreign, "report: %s is not empty and holds no earlier report" % foreign)]
        for out, words in cases:
            with self.subTest(out=out):
                result = subprocess.run([sys.executable, report.__file__, "--quick", "--out", out,
                                         "--build-root", os.path.join(WORK_DIR, "never-built")],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertTrue(result.stderr.startswith(words), result.stderr)
                self.assertFalse(os.path.exists(os.path.join(WORK_DIR, "never-built")))
        self.assertTrue(os.path.exists(os.path.join(foreign, "notes.txt")))


if __name__ == "__main__":
    unittest.main()
