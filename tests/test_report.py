#!/usr/bin/env python3
"""The report command on a short run: the folder it writes has the raw JSON,
the table and the plot for every compiler present.

    test_report.py WORK_DIR
"""

import json
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import report  # noqa: E402

WORK_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "report-test")


class QuickReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = os.path.join(WORK_DIR, "report")
        shutil.rmtree(cls.out, ignore_errors=True)
        subprocess.run([sys.executable, report.__file__, "--quick", "--out", cls.out,
                        "--build-root", os.path.join(WORK_DIR, "trees")], check=True)
        cls.compilers = [preset for preset, cxx in report.COMPILERS if shutil.which(cxx)]

    def test_raw_json_for_each_compiler_and_level(self):
        for compiler in self.compilers:
            for level in report.LEVELS:
                with self.subTest(compiler=compiler, level=level):
                    with open(os.path.join(self.out, "%s-%s.json" % (compiler, level))) as file:
                        runs = json.load(file)["benchmarks"]
                    iterations = [r for r in runs if r.get("run_type") == "iteration"]
                    self.assertTrue(iterations)
                    self.assertTrue(all(r["calls"] > 0 and r["cpu_time"] > 0 for r in iterations))
                    self.assertTrue(all(r["label"] == level for r in iterations))

    def test_table_row_for_each_compiler_and_level(self):
        with open(os.path.join(self.out, "report.md")) as file:
            text = file.read()
        rows = [line.split("|")[1:-1] for line in text.splitlines()
                if line.startswith("| ") and not line.startswith("| compiler")]
        self.assertEqual([(r[0].strip(), r[1].strip()) for r in rows],
                         [(c, level) for c in self.compilers for level in report.LEVELS])
        for row in rows:
            self.assertGreater(float(row[2]), 0)
            self.assertRegex(row[4].strip(), r"^[0-9.]+%$")
            self.assertRegex(row[5].strip(), r"^[0-9.]+% at n = [0-9]+( \(noisy\))?$")
            if row[1].strip() == "opt":
                self.assertRegex(row[6].strip(), r"^[0-9.]+x$")
        self.assertIn("fibonacci_per_call.png", text)

    def test_plot_is_a_png(self):
        with open(os.path.join(self.out, "fibonacci_per_call.png"), "rb") as file:
            self.assertEqual(file.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
