#!/usr/bin/env python3
"""The runner: line timing by wall and processor time, the progress line,
repeated runs, the growth verdict, the speed-up's interval, the summary and its
JSON, the counts after the runs, and the runner under bad input, failures and
signals.

    test_run_benchmark.py [FIBONACCI_OPT FIBONACCI_NOOPT]

With the two real programs, their counts under callgrind are checked too.
"""

import contextlib
import fcntl
import io
import json
import os
import pty
import re
import shutil
import signal
import subprocess
import struct
import sys
import tempfile
import termios
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import fibonacci_output  # noqa: E402
import program_counts  # noqa: E402
import program_run  # noqa: E402
import run_statistics  # noqa: E402
import run_summary  # noqa: E402

FAKE = [sys.executable, os.path.join(HERE, "fake_benchmark.py")]
RUNNER = [sys.executable, os.path.join(HERE, "..", "tools", "run_benchmark.py")]
PAUSE = 0.3
REAL_PROGRAMS = sys.argv[1:3]
del sys.argv[1:3]


def synthetic_run(name, times, figure="1.000000", number=1, of=1):
    """A finished run (number of of) whose index i took times[i] seconds."""
    run = program_run.Run(name)
    total = 0.0
    for t in times:
        total += t
        run.arrivals.append(total)
    run.arrivals.append(total)  # the time line
    run.figure, run.wall, run.status = figure, total, 0
    run.number, run.of = number, of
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


def run_runner(arguments, env, on_terminal, columns=None, status=0):
    """Runs the runner with its standard output on a terminal (columns wide) or a pipe;
    checks its exit status and returns its output."""
    env = dict(os.environ, **env)
    if not on_terminal:
        result = subprocess.run(RUNNER + arguments, env=env, stdout=subprocess.PIPE)
        assert result.returncode == status, (result.returncode, result.stdout.decode()[-2000:])
        return result.stdout.decode()
    controller, terminal = pty.openpty()
    if columns:
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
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
    assert process.wait() == status, (process.returncode, output.decode()[-2000:])
    return output.decode().replace("\r\n", "\n")  # the terminal's own line ends


@contextlib.contextmanager
def environment(**variables):
    """The process's environment with variables set, for a program started in it."""
    saved = os.environ.copy()
    os.environ.update(variables)
    try:
        yield
    finally:
        os.environ.clear()
        os.environ.update(saved)


def wait_for(predicate, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting")
        time.sleep(0.05)


def logged(log):
    """The runs that FAKE_RUN_LOG lists so far."""
    try:
        with open(log) as file:
            return file.read().split()
    except FileNotFoundError:
        return []


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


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
        # Asleep, the program used next to no processor time on it.
        self.assertLess(run.index_cpu_times()[45], PAUSE / 3)

    def test_processor_time_of_each_index_adds_up_to_the_figure(self):
        with environment(FAKE_BURN="geometric:0.02:1.4"):
            run = program_run.run_program(FAKE, io.StringIO())
        self.assertIsNone(run.problem)
        cpu = run.index_cpu_times()
        self.assertAlmostEqual(sum(cpu), float(run.figure), delta=0.01 * float(run.figure))
        for index in (45, 50):
            self.assertAlmostEqual(cpu[index], 0.02 * 1.4 ** (index - 40), delta=0.01)

    def test_lines_are_echoed_as_received(self):
        echo = io.StringIO()
        run = program_run.run_program(FAKE + ["0", "0"], echo)
        self.assertEqual(echo.getvalue().encode(), run.output)
        self.assertTrue(echo.getvalue().startswith("0\n1\n1\n2\n3\n5\n"))

    def test_what_went_wrong_in_plain_words(self):
        cases = [({}, ["0", "0", "48"], "wrong output: line 49 is "),
                 ({"FAKE_STATUS": "3"}, [], "exited with status 3"),
                 ({"FAKE_CRASH_AT": "30"}, [], "ended by SIGSEGV (Segmentation fault) after 30 number lines"),
                 ({"FAKE_SILENT": "1"}, [], "printed nothing")]
        for env, arguments, words in cases:
            with self.subTest(words=words):
                with environment(**env):
                    run = program_run.run_program(FAKE + arguments, io.StringIO())
                self.assertTrue(run.problem.startswith(words), run.problem)


class WineConsole(unittest.TestCase):
    def test_the_text_is_read_back_from_the_console_drawing(self):
        # As Wine 8 draws "It took 1.5" on a terminal: the cursor hidden and shown around each
        # character, each space a move to the right.
        drawn = (b"\x1b[?25lI\x1b[?25h\x1b[?25lt\x1b[?25h\x1b[?25l\x1b[K\x1b[1C\x1b[?25h"
                 b"\x1b[?25lt\x1b[?25h\x1b[?25lo\x1b[?25h\x1b[?25lo\x1b[?25h\x1b[?25lk\x1b[?25h"
                 b"\x1b[?25l\x1b[K\x1b[2C\x1b[?25h\x1b]0;title\x07\x1b[?25l1\x1b[?25h.5\r")
        self.assertEqual(program_run.console_text(drawn), b"It took  1.5\r")


class ProgressLine(unittest.TestCase):
    """A program that pauses 2.5 s before F(45), far over what its fast indices before
    predict, with the runner on a terminal 60 columns wide and on a pipe."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        program = fake_programs(cls.folder, ["fibonacci_noopt"])
        env = {"FAKE_PAUSED_INDEX": "45", "FAKE_SECONDS": "2.5"}
        cls.terminal = run_runner(program, env, on_terminal=True, columns=60)
        cls.pipe = run_runner(program, env, on_terminal=False)

    def test_an_overrun_says_so_and_the_line_fits_the_terminal(self):
        # "fibonacci_noopt: F(45) is taking longer than expected: 2 s so far", cut to 59 columns.
        self.assertRegex(self.terminal, r"\rfibonacci_noopt: F\(45\) is taking longer than expected: "
                                        r"[0-9] s \x1b\[K")
        drawn = [segment for line in self.terminal.split("\n") for segment in line.split("\r")
                 if segment.endswith("\x1b[K")]
        self.assertTrue(drawn)
        self.assertLessEqual(max(len(segment) - len("\x1b[K") for segment in drawn), 60)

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

    def test_within_its_estimate_it_says_what_is_left(self):
        phi = run_statistics.GOLDEN_RATIO
        run = synthetic_run("fibonacci_opt", [1e-9 * phi ** i for i in range(47)])
        run.arrivals.pop()  # no time line yet: index 47 is being computed
        text = program_run.Progress(io.StringIO()).text(run, 3.0)
        self.assertEqual(text, "fibonacci_opt: computing F(47), 3 s so far; F(47) in about 4 s, "
                               "the program in about 1 min 00 s")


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
        # Paired ratios 2, 4/3, 6/5: all above 1.
        self.assertRegex(text, r"speed-up of fake_opt over fake_noopt: 1.33x by their median figures, "
                               r".*; 95% interval 1.20x .. 2.00x \(bootstrap of the median of the 3 paired")
        first, second = data["programs"]
        self.assertEqual([r["figure"] for r in first["runs"]], [1.0, 3.0, 5.0])
        self.assertEqual([r["run"] for r in first["runs"]], [1, 2, 3])
        self.assertEqual((first["median_figure"], first["min_figure"], first["max_figure"]),
                         (3.0, 1.0, 5.0))
        self.assertEqual(second["median_figure"], 4.0)
        self.assertTrue(all(len(r["index_seconds"]) == 51 and len(r["index_cpu_seconds"]) == 51
                            for r in first["runs"]))
        self.assertEqual(first["timed_by"], "processor")
        self.assertEqual(len(first["growth_per_run"]), 3)
        speed_up = data["speed_ups"][0]
        self.assertAlmostEqual(speed_up["by_figures"], 4 / 3)
        self.assertEqual([round(r, 3) for r in speed_up["paired_ratios"]], [2.0, 1.333, 1.2])
        self.assertTrue(speed_up["distinguishable"])
        self.assertEqual(set(data["provenance"]), {"compiler", "compile_commands", "emulator",
                                                   "valgrind", "cpu", "kernel", "date"})
        self.assertIsNone(data["interrupted"])
        self.assertEqual(data["failures"], [])
        self.assertEqual(json.loads(json.dumps(data)), data)


class BadInput(unittest.TestCase):
    def test_each_mistake_is_one_line_and_status_2_before_anything_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            opt, noopt = fake_programs(folder)
            plain = os.path.join(folder, "not_executable")
            open(plain, "w").close()
            log = os.path.join(folder, "runs.log")
            cases = [
                ([opt, os.path.join(folder, "missing")], "no such program: "),
                ([opt, plain], "not_executable is not executable"),
                ([opt, folder], "is a folder, not a program"),
                (["--json", os.path.join(folder, "no", "x.json"), opt], "no such folder"),
                (["--json", folder, opt], "that is a folder"),
                (["--json", "/proc/x.json", opt], "--json /proc/x.json: cannot be written: "),
                (["--counts", "--emulator", sys.executable, opt], "--counts under --emulator needs --pe-runner"),
                (["--pe-runner", os.path.join(folder, "missing"), opt], "no such runner of Windows code: "),
                (["--runs", "0", opt], "--runs must be 1 or more"),
                (["--runs", "many", opt], "invalid int value"),
                (["--emulator", "no-such-emulator", opt], "no such emulator: no-such-emulator"),
            ]
            for arguments, words in cases:
                with self.subTest(words=words):
                    result = subprocess.run(RUNNER + arguments, capture_output=True, text=True,
                                            env=dict(os.environ, FAKE_RUN_LOG=log))
                    self.assertEqual(result.returncode, 2)
                    self.assertEqual(result.stdout, "")
                    lines = result.stderr.splitlines()
                    self.assertEqual(len(lines), 1, result.stderr)
                    self.assertTrue(lines[0].startswith("run_benchmark: "))
                    self.assertIn(words, lines[0])
                    self.assertFalse(os.path.exists(log), "a program ran")
            self.assertFalse(os.path.exists(os.path.join(folder, "x.json")))

    def test_a_bare_name_is_a_program_of_the_current_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            fake_programs(folder, ["fake_opt"])
            result = subprocess.run(RUNNER + ["fake_opt"], cwd=folder, capture_output=True, text=True,
                                    env=dict(os.environ, PATH="/nonexistent:" + os.environ["PATH"]))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("fake_opt         figure 0.000000 s", result.stdout)


class Faults(unittest.TestCase):
    """Whatever ends the runs early, the runs that completed are still summed up and saved,
    and no program is left running."""

    def start(self, folder, arguments, env):
        """The runner, started on a pipe: (process, pid file, JSON path)."""
        pid_file, export = os.path.join(folder, "pid"), os.path.join(folder, "summary.json")
        env = dict(os.environ, FAKE_PID_FILE=pid_file, **env)
        process = subprocess.Popen(RUNNER + ["--json", export] + arguments, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        return process, pid_file, export

    def test_sigterm_ends_a_program_that_ignores_sigint(self):
        with tempfile.TemporaryDirectory() as folder:
            process, pid_file, export = self.start(
                folder, fake_programs(folder, ["fake_opt"]),
                {"FAKE_IGNORE_SIGINT": "1", "FAKE_PAUSED_INDEX": "45", "FAKE_SECONDS": "60"})
            wait_for(lambda: os.path.exists(pid_file) and os.path.getsize(pid_file))
            with open(pid_file) as file:
                child = int(file.read())
            time.sleep(0.3)
            process.send_signal(signal.SIGTERM)
            out, err = process.communicate(timeout=30)
            self.assertFalse(alive(child), "the program outlived the runner")
            with open(export) as file:
                data = json.load(file)
        self.assertEqual(process.returncode, 128 + signal.SIGTERM)
        self.assertIn("INTERRUPTED by SIGTERM during fake_opt, at F(45)", out)
        self.assertNotIn("Traceback", err)
        self.assertEqual(data["interrupted"]["signal"], "SIGTERM")
        self.assertEqual(data["programs"][0]["runs"], [])

    def test_an_interrupt_after_one_complete_run_keeps_it(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "runs.log")
            # The second run, fake_noopt's first, pauses long before F(45).
            process, _, export = self.start(folder, ["--runs", "2"] + fake_programs(folder),
                                            {"FAKE_RUN_LOG": log, "FAKE_SLOW_RUN": "2",
                                             "FAKE_PAUSED_INDEX": "45", "FAKE_SECONDS": "60"})
            wait_for(lambda: len(logged(log)) == 2)
            time.sleep(0.5)
            process.send_signal(signal.SIGINT)
            out, err = process.communicate(timeout=30)
            with open(export) as file:
                data = json.load(file)
        self.assertEqual(process.returncode, 130)
        self.assertNotIn("Traceback", err)
        self.assertIn("INTERRUPTED by SIGINT during fake_noopt, run 1 of 2, at F(45)", out)
        self.assertIn("fake_opt         median figure 1.000000 s over 1 runs", out)
        self.assertIn("fake_noopt       no run completed", out)
        self.assertEqual(data["interrupted"], {"signal": "SIGINT", "program": "fake_noopt", "run": 1,
                                               "of": 2, "index": 45})
        self.assertEqual([[r["figure"] for r in p["runs"]] for p in data["programs"]], [[1.0], []])

    def test_a_failing_count_after_the_runs_keeps_the_summary(self):
        with tempfile.TemporaryDirectory() as folder:
            programs = fake_programs(folder)
            bin_folder = os.path.join(folder, "bin")
            os.mkdir(bin_folder)
            broken = os.path.join(bin_folder, "valgrind")
            with open(broken, "w") as file:  # found, but it counts nothing
                file.write('#!/bin/sh\n[ "$1" = --version ] && echo valgrind-3.19.0 && exit 0\n'
                           'echo "valgrind: broken" >&2\nexit 1\n')
            os.chmod(broken, 0o755)
            process, _, export = self.start(folder, ["--counts"] + programs,
                                            {"PATH": bin_folder + os.pathsep + os.environ["PATH"]})
            out, err = process.communicate(timeout=60)
            with open(export) as file:
                data = json.load(file)
        self.assertEqual(process.returncode, 1)
        self.assertNotIn("Traceback", err)
        failed = [line for line in out.splitlines() if line.startswith("FAILED: counts: ")]
        self.assertEqual(len(failed), 1, out)
        self.assertIn("valgrind: broken", failed[0])
        self.assertIn("fake_opt         figure 0.000000 s", out)
        self.assertEqual([p["complete"] for p in data["programs"]], [True, True])
        self.assertEqual(len(data["failures"]), 1)
        self.assertIsNone(data["counts"])

    def test_a_failed_run_of_several_is_named_and_the_rest_still_count(self):
        with tempfile.TemporaryDirectory() as folder:
            programs = fake_programs(folder)
            log = os.path.join(folder, "runs.log")
            # Runs are logged 1, 2, 3, ...: the fourth is fake_noopt's second.
            status_of_fourth = os.path.join(folder, "fourth_fails")
            with open(status_of_fourth, "w") as file:
                file.write("#!/bin/sh\nexport FAKE_STATUS=0\n"
                           "[ \"$(wc -l < %s 2>/dev/null)\" = 3 ] && export FAKE_STATUS=3\n"
                           "exec %s %s\n" % (log, sys.executable, os.path.join(HERE, "fake_benchmark.py")))
            os.chmod(status_of_fourth, 0o755)
            text = run_runner(["--runs", "3", programs[0], status_of_fourth],
                              {"FAKE_RUN_LOG": log}, on_terminal=False, status=1)
        self.assertIn("fourth_fails     run 2 of 3 exited with status 3", text)
        self.assertIn("fourth_fails     median figure 4.000000 s over 2 runs", text)
        self.assertIn("speed-up of fake_opt over fourth_fails", text)


@unittest.skipUnless(REAL_PROGRAMS and shutil.which("valgrind"), "no real programs given, or no valgrind")
class Counts(unittest.TestCase):
    """The real programs, counted under callgrind index by index and projected to index 50."""

    @classmethod
    def setUpClass(cls):
        cls.counted = {}
        for program in REAL_PROGRAMS:
            name = os.path.basename(program)
            cls.counted[name] = program_counts.ProgramCounts(name, program_counts.count([program]))

    def test_the_unoptimised_program_makes_every_call_of_the_text(self):
        noopt = self.counted["fibonacci_noopt"]
        last = program_counts.LAST_COUNTED
        self.assertEqual([r["calls"] for r in noopt.counted],
                         [program_counts.anatomy.text_calls(i) for i in range(last + 1)])
        self.assertEqual(noopt.total("calls"), 2 * fibonacci_output.fibonacci_numbers(53)[53] - 53)
        self.assertEqual(noopt.recurrences["instructions"].checked, (last - 3, last))
        self.assertAlmostEqual(noopt.predicted_growth(), run_statistics.GOLDEN_RATIO, places=3)

    def test_the_optimised_program_is_counted_and_projected(self):
        opt, noopt = self.counted["fibonacci_opt"], self.counted["fibonacci_noopt"]
        self.assertIsNotNone(opt.recurrences["calls"])
        self.assertIsNotNone(opt.recurrences["instructions"])
        self.assertLess(opt.total("calls"), noopt.total("calls"))
        self.assertLess(opt.total("instructions"), noopt.total("instructions"))
        self.assertTrue(1.5 < opt.predicted_growth() < 1.7, opt.predicted_growth())

    def test_the_summary_speaks_of_the_programs_themselves(self):
        phi = run_statistics.GOLDEN_RATIO
        programs = [run_summary.Program(name, [synthetic_run(name, [1e-9 * phi ** i for i in range(51)])])
                    for name in ("fibonacci_opt", "fibonacci_noopt")]
        origin = run_summary.provenance(REAL_PROGRAMS, "GNU", "/nonexistent/compile_commands.json")
        text = run_summary.summary(programs, origin, self.counted)
        self.assertIn("fibonacci_noopt: the whole run, indices 0..50: 106,632,582,293 real calls of "
                      "fibonacci, 100.0% of the text's 106,632,582,293;", text)
        self.assertRegex(text, r"fibonacci_opt: .* instructions in main and fibonacci, [0-9.]+% of "
                               r"fibonacci_noopt's; counted to index 32, the rest by recurrences")
        row = next(line for line in text.splitlines() if line.startswith("   50 "))
        self.assertIn("{:,}".format(self.counted["fibonacci_noopt"].per_index["instructions"][50]), row)
        self.assertIn("(its counted instructions)", text)
        data = run_summary.export(programs, origin, self.counted)
        self.assertEqual(len(data["counts"]["fibonacci_opt"]["instructions"]["per_index"]), 51)
        self.assertEqual(data["programs"][1]["growth_expected_from"], "its counted instructions")
        self.assertEqual(json.loads(json.dumps(data)), data)


class CountsWithoutValgrind(unittest.TestCase):
    def test_it_says_how_to_get_them(self):
        with tempfile.TemporaryDirectory() as folder:
            programs = fake_programs(folder)
            bare = os.path.join(folder, "bin")
            os.mkdir(bare)
            os.symlink(sys.executable, os.path.join(bare, "python3"))
            text = run_runner(["--counts"] + programs, {"PATH": bare}, on_terminal=False)
        self.assertIn("counts: valgrind not found; install it (Debian: apt-get install valgrind)", text)
        self.assertNotIn("the whole run", text)


# A sound fibonacci_opt (GCC -O2) run, indices 40..50 in seconds, whose early indices the
# machine slowed: it grows by less than the golden ratio over the span, and is no fault.
RECORDED_SOUND_OPT = [0.388, 0.508, 0.958, 1.367, 1.622, 1.944, 3.190, 5.257, 8.028, 12.229, 20.067]


class Growth(unittest.TestCase):
    def verdict(self, times, *expected):
        return run_statistics.growth_verdict(run_statistics.Growth(times), *expected)

    def test_verdicts_on_recorded_and_made_series(self):
        phi = run_statistics.GOLDEN_RATIO
        one_slow = growing(phi)
        one_slow[44] *= 20  # one index slowed by the machine moves a robust fit but little
        alternating = [t * (0.7 if i % 2 else 1.0) for i, t in enumerate(growing(phi))]
        noisy = [t * (4.0 if i % 2 else 0.25) for i, t in enumerate(growing(phi))]
        cases = [("recorded sound -O2 run", [0.0] * 40 + RECORDED_SOUND_OPT, "consistent"),
                 ("the golden ratio", growing(phi), "consistent"),
                 ("odd and even alternating, as GCC's -O2", alternating, "consistent"),
                 ("one index slowed 20 times", one_slow, "consistent"),
                 ("every index the same", [0.01] * 51, "flagged"),
                 ("growing linearly", [0.01 * (i + 1) for i in range(51)], "flagged"),
                 ("all zero (a closed formula)", [0.0] * 51, "flagged"),
                 ("far too noisy to tell", noisy, "inconclusive"),
                 ("between none and the recursion", growing(1.3), "inconclusive")]
        for title, times, outcome in cases:
            with self.subTest(title):
                found, words = self.verdict(times)
                self.assertEqual(found, outcome, words)
                self.assertIn("95% interval", words)
        self.assertIn("FLAGGED", self.verdict([0.01] * 51)[1])
        self.assertIn("run it more times", self.verdict(noisy)[1])

    def test_measured_against_what_the_counts_predict(self):
        # A build whose counts predict 1.5 per index is sound at 1.5, not at 1.0.
        self.assertEqual(self.verdict(growing(1.5), 1.5, "its counts")[0], "consistent")
        self.assertIn("against 1.500 (its counts)", self.verdict(growing(1.5), 1.5, "its counts")[1])
        self.assertEqual(self.verdict([0.5] * 51, 1.5, "its counts")[0], "flagged")

    def test_theil_sen_ignores_a_wild_point(self):
        xs = list(range(11))
        ys = [2.0 * x for x in xs]
        ys[3] = 100.0
        slope, low, high = run_statistics.theil_sen(xs, ys)
        self.assertEqual(slope, 2.0)
        self.assertLessEqual(low, 2.0)
        self.assertGreaterEqual(high, 2.0)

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


class SpeedUp(unittest.TestCase):
    def speed_up(self, first_figures, other_figures):
        def program(name, figures):
            return run_summary.Program(name, [
                synthetic_run(name, growing(1.6), "%f" % figure, number, len(figures))
                for number, figure in enumerate(figures, start=1)])
        return run_summary.SpeedUp(program("a", first_figures), program("b", other_figures))

    def test_interval_from_the_paired_runs(self):
        cases = [("clear", [1.0, 1.1, 0.9, 1.0, 1.05], [5.0, 5.4, 4.6, 5.1, 5.2], True),
                 ("drift hits both alike", [1.0, 2.0, 4.0], [1.5, 3.0, 6.1], True),
                 ("around 1", [1.0, 1.0, 1.0, 1.0], [0.9, 1.1, 0.95, 1.08], False)]
        for title, first, other, distinguishable in cases:
            with self.subTest(title):
                speed_up = self.speed_up(first, other)
                low, high = speed_up.interval
                self.assertLessEqual(low, speed_up.by_figures)
                self.assertGreaterEqual(high, speed_up.by_figures)
                self.assertEqual(speed_up.distinguishable(), distinguishable)
                words = speed_up.words(repeated=True)
                self.assertEqual("not distinguishable" in words, not distinguishable)
        # Unpaired figures would overlap (1..4 against 1.5..6.1); their pairs do not.
        self.assertGreater(self.speed_up([1.0, 2.0, 4.0], [1.5, 3.0, 6.1]).interval[0], 1.4)

    def test_too_few_pairs_for_an_interval(self):
        speed_up = self.speed_up([1.0, 1.1], [5.0, 5.5])
        self.assertIsNone(speed_up.interval)
        self.assertIn("too few paired runs for an interval (2; 3 needed)", speed_up.words(True))


class Summary(unittest.TestCase):
    def test_summary_reports_figures_speed_up_times_and_flags(self):
        programs = [run_summary.Program("fibonacci_opt", [synthetic_run("fibonacci_opt", growing(1.0), "2.000000")]),
                    run_summary.Program("fibonacci_noopt", [synthetic_run(
                        "fibonacci_noopt", growing(run_statistics.GOLDEN_RATIO), "10.000000")])]
        origin = run_summary.provenance(["build/fibonacci_opt", "build/fibonacci_noopt"], "GNU 12.2.0",
                                        "/nonexistent/compile_commands.json")
        text = run_summary.summary(programs, origin)
        self.assertIn("fibonacci_opt    figure 2.000000 s", text)
        self.assertIn("speed-up of fibonacci_opt over fibonacci_noopt: 5.00x by their figures", text)
        rows = [line for line in text.splitlines() if line[:5].strip().isdigit()]
        self.assertEqual([int(row.split()[0]) for row in rows], list(range(40, 51)))
        self.assertIn("seconds per index, wall time, between one number line and the next:", text)
        flagged = [line for line in text.splitlines() if "FLAGGED" in line]
        self.assertEqual(len(flagged), 1)
        self.assertTrue(flagged[0].startswith("fibonacci_opt"))
        for field in ("compiler: GNU 12.2.0", "fibonacci_opt: unknown", "CPU: ", "kernel: ", "date: "):
            self.assertIn(field, text)
        self.assertNotIn("emulator", text)

    def test_compile_commands_only_for_programs_of_their_build(self):
        with tempfile.TemporaryDirectory() as tree:
            commands = os.path.join(tree, "compile_commands.json")
            with open(commands, "w") as file:
                json.dump([{"directory": tree, "command": "g++ -O2 -c fibonacci.cpp",
                            "output": "CMakeFiles/fibonacci_opt.dir/fibonacci.cpp.o"}], file)
            here = run_summary.compile_flags(commands, "fibonacci_opt", os.path.join(tree, "fibonacci_opt"))
            elsewhere = run_summary.compile_flags(commands, "fibonacci_opt", "/elsewhere/fibonacci_opt")
        self.assertEqual(here, "g++ -O2 -c fibonacci.cpp")
        self.assertTrue(elsewhere.startswith("unknown (not built in "))


if __name__ == "__main__":
    unittest.main()
