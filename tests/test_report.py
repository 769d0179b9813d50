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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import report  # noqa: E402

WORK_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "report-test")
BUILD_ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(WORK_DIR, "trees")


class QuickReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = os.path.join(WORK_DIR, "report")
        shutil.rmtree(cls.out, ignore_errors=True)
        subprocess.run([sys.executable, report.__file__, "--quick", "--out", cls.out,
                        "--build-root", BUILD_ROOT], check=True)
        cls.compilers = [preset for preset, cxx in report.COMPILERS if shutil.which(cxx)]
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
        for compiler, flag in self.builds:
            with self.subTest(compiler=compiler, level=flag):
                with open(os.path.join(self.out, "%s%s.json" % (compiler, flag))) as file:
                    runs = json.load(file)["benchmarks"]
                iterations = [r for r in runs if r.get("run_type") == "iteration"]
                self.assertTrue(iterations)
                self.assertTrue(all(r["calls"] > 0 and r["cpu_time"] > 0 for r in iterations))
                self.assertTrue(all(r["label"] == levels[flag] for r in iterations))

    def test_timing_table_row_for_each_compiler_and_level(self):
        rows = self.rows("| compiler | level | ns per call, n =")
        self.assertEqual([(r[0], r[1].split()[0]) for r in rows], self.builds)
        for row in rows:
            self.assertGreater(float(row[2]), 0)
            self.assertRegex(row[4], r"^[0-9.]+%$")
            self.assertRegex(row[5], r"^[0-9.]+% at n = [0-9]+( \(noisy\))?$")
            self.assertRegex(row[6], r"^$" if row[1] == "-O0 (fibonacci_noopt)" else r"^[0-9.]+x$")
        self.assertIn("fibonacci_per_call.png", self.text)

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
        self.assertEqual(sum("(fibonacci_opt)" in r[1] for r in rows), len(self.compilers))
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

    def test_plots_are_pngs(self):
        for name in ("fibonacci_per_call.png", "fibonacci_calls.png"):
            with self.subTest(name):
                with open(os.path.join(self.out, name), "rb") as file:
                    self.assertEqual(file.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
