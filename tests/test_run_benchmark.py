#!/usr/bin/env python3
"""The runner: line timing, the progress line, repeated runs, the growth check,
the summary and its JSON, and the counts after the runs.

    test_run_benchmark.py [HARNESS_OPT HARNESS_NOOPT]

With the two counting harnesses, the summary's counts are checked too.
"""

import io
import json
import os
import pty
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import fibonacci_output  # noqa: E402
import program_run  # noqa: E402
import run_statistics  # noqa: E402
import run_summary  # noqa: E402

FAKE = [sys.executable, os.path.join(HERE, "fake_benchmark.py")]
RUNNER = [sys.executable, os.path.join(HERE, "..", "tools", "run_benchmark.py")]
PAUSE = 0.3
HARNESSES = sys.argv[1:3]
del sys.argv[1:3]


def synthetic_run(name, times, figure="1.000000"):
    """A finished run whose index i took times[i] seconds."""
    run = program_run.Run(name)
    total = 0.0
    for t in times:
        total += t
        run.arrivals.append(total)
    run.arrivals.append(total)  # the time line
    run.figure, run.wall, run.status = figure, total, 0
    return run


def growing(ratio, last=50):
    return [1e-3 * ratio ** i for i in range(last + 1)]


def fake_programs(folder, names=("fake_opt", "fake_noopt")):
    """The fake program under the names given, as the runner takes programs: paths."""
    paths = []
    for name in names:
        path = os.path.join(folder, name)
        os.symlink(os.path.join(HERE, "fake_benchmark.py"), path)
        paths.append(path)
    return paths


def run_runner(arguments, env, on_terminal):
    """Runs the runner with its standard output on a terminal or a pipe; returns its output."""
    env = dict(os.environ, **env)
    if not on_terminal:
        return subprocess.run(RUNNER + arguments, env=env, stdout=subprocess.PIPE,
                              check=True).stdout.decode()
    controller, terminal = pty.openpty()
    process = subprocess.Popen(RUNNER + arguments, env=env, stdout=terminal, stdin=subprocess.DEVNULL)
    os.close(terminal)
    output = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    os.close(controller)
    process.wait()
    return output.decode().replace("\r\n", "\n")  # the terminal's own line ends


class LineTiming(unittest.TestCase):
    def test_each_line_is_timed_as_it_arrives(self):
        run = program_run.run_program(FAKE + ["45", str(PAUSE)], io.StringIO())
        self.assertIsNone(run.problem)
        self.assertEqual(len(run.arrivals), 52)
        self.assertEqual(run.arrivals, sorted(run.arrivals))
        times = run.index_times()
        self.assertEqual(len(times), 51)
        # Only a line-buffered program, seen line by line, shows the pause at index 45: a
        # block-buffered one would deliver every line at the end, all at once. (Half the pause:
        # line 44 may be read a moment after it was written.)
        self.assertGreaterEqual(times[45], PAUSE / 2)
        self.assertGreaterEqual(run.wall, PAUSE)
        self.assertEqual(run.figure, "%f" % PAUSE)

    def test_lines_are_echoed_as_received(self):
        echo = io.StringIO()
        run = program_run.run_program(FAKE + ["0", "0"], echo)
        self.assertEqual(echo.getvalue().encode(), run.output)
        self.assertTrue(echo.getvalue().startswith("0\n1\n1\n2\n3\n5\n"))

    def test_wrong_output_is_a_problem(self):
        run = program_run.run_program(FAKE + ["0", "0", "48"], io.StringIO())
        self.assertIn("line 49", run.problem)

    def test_failed_program_is_a_problem(self):
        command = [sys.executable, "-c", "import sys; sys.exit(3)"]
        run = program_run.run_program(command, io.StringIO())
        self.assertEqual(run.problem, "exit status 3")


class WineConsole(unittest.TestCase):
    def test_the_text_is_read_back_from_the_console_drawing(self):
        # As Wine 8 draws "It took 1.5" on a terminal: the cursor hidden and shown around each
        # character, each space a move to the right.
        drawn = (b"\x1b[?25lI\x1b[?25h\x1b[?25lt\x1b[?25h\x1b[?25l\x1b[K\x1b[1C\x1b[?25h"
                 b"\x1b[?25lt\x1b[?25h\x1b[?25lo\x1b[?25h\x1b[?25lo\x1b[?25h\x1b[?25lk\x1b[?25h"
                 b"\x1b[?25l\x1b[K\x1b[2C\x1b[?25h\x1b]0;title\x07\x1b[?25l1\x1b[?25h.5\r")
        self.assertEqual(program_run.console_text(drawn), b"It took  1.5\r")


class ProgressLine(unittest.TestCase):
    """A program that pauses 2.5 s before F(45), with the runner on a terminal and on a pipe."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        program = fake_programs(cls.folder, ["fake_opt"])
        env = {"FAKE_PAUSED_INDEX": "45", "FAKE_SECONDS": "2.5"}
        cls.terminal = run_runner(program, env, on_terminal=True)
        cls.pipe = run_runner(program, env, on_terminal=False)

    def test_on_a_terminal_it_shows_the_index_and_estimates(self):
        self.assertRegex(self.terminal, r"\rfake_opt: computing F\(45\), [0-9]+ s so far; F\(45\) in "
                                        r"about [0-9]+ s, the program in about [0-9]+ s\x1b\[K")

    def test_it_is_cleared_before_each_number_line(self):
        # Without the status lines and their clearing, the number lines stand as printed.
        cleaned = re.sub(r"\r[^\r\n]*\x1b\[K", "", self.terminal)
        self.assertNotIn("\x1b", cleaned)
        self.assertEqual(cleaned.splitlines()[:53], self.pipe.splitlines()[:53])
        self.assertEqual(cleaned.splitlines()[1:52],
                         [str(v) for v in fibonacci_output.reference_values()])

    def test_in_a_pipe_there_is_none(self):
        self.assertNotIn("\x1b", self.pipe)
        self.assertNotIn("computing", self.pipe)
        self.assertNotIn("\r", self.pipe)


class RepeatedRuns(unittest.TestCase):
    def test_runs_interleave_and_sum_up_by_medians_and_json(self):
        with tempfile.TemporaryDirectory() as folder:
            programs = fake_programs(folder)
            log, export = os.path.join(folder, "runs.log"), os.path.join(folder, "summary.json")
            text = run_runner(["--runs", "3", "--json", export] + programs,
                              {"FAKE_RUN_LOG": log}, on_terminal=False)
            with open(log) as file:
                order = file.read().split()
            with open(export) as file:
                data = json.load(file)
        self.assertEqual(order, ["fake_opt", "fake_noopt"] * 3)
        headers = [line for line in text.splitlines() if line.startswith("== fake")]
        self.assertEqual(headers[:2], ["== fake_opt, run 1 of 3 ==", "== fake_noopt, run 1 of 3 =="])
        # Figures 1, 3, 5 for the first program, 2, 4, 6 for the second.
        self.assertIn("fake_opt         median figure 3.000000 s over 3 runs "
                      "(range 1.000000 .. 5.000000 s)", text)
        self.assertIn("fake_noopt       median figure 4.000000 s over 3 runs "
                      "(range 2.000000 .. 6.000000 s)", text)
        self.assertIn("speed-up of fake_opt over fake_noopt: 1.33x by their median figures", text)
        first, second = data["programs"]
        self.assertEqual([r["figure"] for r in first["runs"]], [1.0, 3.0, 5.0])
        self.assertEqual((first["median_figure"], first["min_figure"], first["max_figure"]),
                         (3.0, 1.0, 5.0))
        self.assertEqual(second["median_figure"], 4.0)
        self.assertTrue(all(len(r["index_seconds"]) == 51 for r in first["runs"]))
        self.assertAlmostEqual(data["speed_ups"][0]["by_figures"], 4 / 3)
        self.assertEqual(set(data["provenance"]), {"compiler", "compile_commands", "emulator",
                                                   "cpu", "kernel", "date"})
        self.assertEqual(json.loads(json.dumps(data)), data)


@unittest.skipUnless(HARNESSES, "no counting harnesses given")
class Counts(unittest.TestCase):
    """The counts line of each program, with valgrind on the PATH and without it."""

    def summary(self, path):
        with tempfile.TemporaryDirectory() as folder:
            programs = fake_programs(folder)
            arguments = sum((["--counts", harness] for harness in HARNESSES), []) + programs
            return run_runner(arguments, {"PATH": path}, on_terminal=False)

    def test_with_valgrind_each_program_has_its_counts(self):
        text = self.summary(os.environ["PATH"])
        self.assertIn("fake_noopt       one call of fibonacci(25): 242,785 real calls, 100.0% of "
                      "the text's 242,785;", text)
        self.assertIn("instructions, 100.0% of fake_noopt's", text)
        opt = next(line for line in text.splitlines() if line.startswith("fake_opt         one call"))
        share = float(re.search(r"([0-9.]+)% of fake_noopt's", opt).group(1))
        self.assertLess(share, 100.0)

    def test_without_valgrind_it_says_how_to_get_them(self):
        with tempfile.TemporaryDirectory() as bare:
            os.symlink(sys.executable, os.path.join(bare, "python3"))
            text = self.summary(bare)
        self.assertIn("counts: valgrind not found; install it (Debian: apt-get install valgrind)", text)
        self.assertNotIn("one call of fibonacci", text)


class Growth(unittest.TestCase):
    def test_plain_recursion_grows_by_the_golden_ratio(self):
        times = growing(run_statistics.GOLDEN_RATIO)
        self.assertAlmostEqual(run_statistics.median_step_ratio(times), 1.618, places=3)
        self.assertAlmostEqual(run_statistics.growth_per_index(times), 1.618, places=3)

    def test_odd_and_even_costs_alternating_still_grow_by_it(self):
        # Odd indices cheaper by a fixed factor, as GCC's -O2 makes them.
        times = [t * (0.7 if i % 2 else 1.0) for i, t in enumerate(growing(run_statistics.GOLDEN_RATIO))]
        self.assertAlmostEqual(run_statistics.growth_per_index(times), 1.618, places=3)
        self.assertNotIn("FLAGGED", run_statistics.growth_verdict(run_statistics.growth_per_index(times)))

    def test_flagged_when_far_from_it(self):
        for ratio in (1.0, 1.3, 2.0):
            with self.subTest(ratio=ratio):
                growth = run_statistics.growth_per_index(growing(ratio))
                self.assertIn("FLAGGED", run_statistics.growth_verdict(growth))
        self.assertIn("FLAGGED", run_statistics.growth_verdict(
            run_statistics.growth_per_index([0.0] * 51)))

    def test_time_left_follows_the_golden_ratio_and_its_parity(self):
        phi = run_statistics.GOLDEN_RATIO
        times = [t * (0.7 if i % 2 else 1.0) for i, t in enumerate(growing(phi, 47))]
        on_index, on_program = run_statistics.time_left(times, 0.0)
        self.assertAlmostEqual(on_index, growing(phi)[48])
        self.assertAlmostEqual(on_program, sum(growing(phi)[48:51]) - 0.3 * growing(phi)[49])
        # Slower than expected: the rest is scaled alike.
        late = run_statistics.time_left(times, 2 * on_index)
        self.assertAlmostEqual(late[0], 0.0)
        self.assertAlmostEqual(late[1], 2 * (on_program - on_index))


class Summary(unittest.TestCase):
    def test_summary_reports_figures_speed_up_times_and_flags(self):
        programs = [run_summary.Program("fibonacci_opt", [synthetic_run("fibonacci_opt", growing(1.0), "2.000000")]),
                    run_summary.Program("fibonacci_noopt", [synthetic_run(
                        "fibonacci_noopt", growing(run_statistics.GOLDEN_RATIO), "10.000000")])]
        origin = run_summary.provenance(["fibonacci_opt", "fibonacci_noopt"], "GNU 12.2.0",
                                        "/nonexistent/compile_commands.json")
        text = run_summary.summary(programs, origin)
        self.assertIn("fibonacci_opt    figure 2.000000 s", text)
        self.assertIn("speed-up of fibonacci_opt over fibonacci_noopt: 5.00x by their figures", text)
        rows = [line for line in text.splitlines() if line[:5].strip().isdigit()]
        self.assertEqual([int(row.split()[0]) for row in rows], list(range(40, 51)))
        flagged = [line for line in text.splitlines() if "FLAGGED" in line]
        self.assertEqual(len(flagged), 1)
        self.assertTrue(flagged[0].startswith("fibonacci_opt"))
        for field in ("compiler: GNU 12.2.0", "fibonacci_opt: unknown", "CPU: ", "kernel: ", "date: "):
            self.assertIn(field, text)
        self.assertNotIn("emulator", text)


if __name__ == "__main__":
    unittest.main()
