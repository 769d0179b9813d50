#!/usr/bin/env python3
"""The runner's line timing, growth check and summary."""

import io
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import run_benchmark  # noqa: E402

FAKE = [sys.executable, os.path.join(HERE, "fake_benchmark.py")]
PAUSE = 0.3


def synthetic_run(name, times, figure="1.000000"):
    """A finished run whose index i took times[i] seconds."""
    run = run_benchmark.Run(name)
    total = 0.0
    for t in times:
        total += t
        run.arrivals.append(total)
    run.arrivals.append(total)  # the time line
    run.figure, run.wall, run.status = figure, total, 0
    return run


def growing(ratio, last=50):
    return [1e-3 * ratio ** i for i in range(last + 1)]


class LineTiming(unittest.TestCase):
    def test_each_line_is_timed_as_it_arrives(self):
        run = run_benchmark.run_on_terminal(FAKE + ["45", str(PAUSE)], io.StringIO())
        self.assertIsNone(run.problem)
        self.assertEqual(len(run.arrivals), 52)
        self.assertEqual(run.arrivals, sorted(run.arrivals))
        times = run.index_times()
        self.assertEqual(len(times), 51)
        # Only a line-buffered program, seen line by line, shows the pause at index 45: a
        # block-buffered one would deliver every line at the end, all at once.
        self.assertGreaterEqual(times[45], PAUSE)
        self.assertGreaterEqual(run.wall, PAUSE)
        self.assertEqual(run.figure, "%f" % PAUSE)

    def test_lines_are_echoed_as_received(self):
        echo = io.StringIO()
        run = run_benchmark.run_on_terminal(FAKE + ["0", "0"], echo)
        self.assertEqual(echo.getvalue().encode(), run.output)
        self.assertTrue(echo.getvalue().startswith("0\n1\n1\n2\n3\n5\n"))

    def test_wrong_output_is_a_problem(self):
        run = run_benchmark.run_on_terminal(FAKE + ["0", "0", "48"], io.StringIO())
        self.assertIn("line 49", run.problem)

    def test_failed_program_is_a_problem(self):
        command = [sys.executable, "-c", "import sys; sys.exit(3)"]
        run = run_benchmark.run_on_terminal(command, io.StringIO())
        self.assertEqual(run.problem, "exit status 3")


class Growth(unittest.TestCase):
    def test_plain_recursion_grows_by_the_golden_ratio(self):
        times = growing(run_benchmark.GOLDEN_RATIO)
        self.assertAlmostEqual(run_benchmark.median_step_ratio(times), 1.618, places=3)
        self.assertAlmostEqual(run_benchmark.growth_per_index(times), 1.618, places=3)

    def test_odd_and_even_costs_alternating_still_grow_by_it(self):
        # Odd indices cheaper by a fixed factor, as GCC's -O2 makes them.
        times = [t * (0.7 if i % 2 else 1.0) for i, t in enumerate(growing(run_benchmark.GOLDEN_RATIO))]
        self.assertAlmostEqual(run_benchmark.growth_per_index(times), 1.618, places=3)
        self.assertNotIn("FLAGGED", run_benchmark.growth_verdict(run_benchmark.growth_per_index(times)))

    def test_flagged_when_far_from_it(self):
        for ratio in (1.0, 1.3, 2.0):
            with self.subTest(ratio=ratio):
                growth = run_benchmark.growth_per_index(growing(ratio))
                self.assertIn("FLAGGED", run_benchmark.growth_verdict(growth))
        self.assertIn("FLAGGED", run_benchmark.growth_verdict(
            run_benchmark.growth_per_index([0.0] * 51)))


class Summary(unittest.TestCase):
    def test_summary_reports_figures_speed_up_times_and_flags(self):
        runs = [synthetic_run("fibonacci_opt", growing(1.0), "2.000000"),
                synthetic_run("fibonacci_noopt", growing(run_benchmark.GOLDEN_RATIO), "10.000000")]
        text = run_benchmark.summary(runs, "GNU 12.2.0", "/nonexistent/compile_commands.json")
        self.assertIn("fibonacci_opt    figure 2.000000 s", text)
        self.assertIn("speed-up of fibonacci_opt over fibonacci_noopt: 5.00x by their figures", text)
        rows = [line for line in text.splitlines() if line[:5].strip().isdigit()]
        self.assertEqual([int(row.split()[0]) for row in rows], list(range(40, 51)))
        flagged = [line for line in text.splitlines() if "FLAGGED" in line]
        self.assertEqual(len(flagged), 1)
        self.assertTrue(flagged[0].startswith("fibonacci_opt"))
        for field in ("compiler: GNU 12.2.0", "fibonacci_opt: unknown", "CPU: ", "kernel: ", "date: "):
            self.assertIn(field, text)


if __name__ == "__main__":
    unittest.main()
