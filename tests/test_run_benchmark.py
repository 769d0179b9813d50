#!/usr/bin/env python3
"""The runner: line timing by wall and processor time, what a program does
wrong, the status line, repeated runs, the result and its JSON saved as it
grows, the verdicts, the summary at 80 columns, bad input, and every fault
that ends the runs early, on a pipe and on a terminal.

    test_run_benchmark.py [FIBONACCI_OPT FIBONACCI_NOOPT]

With the two real programs, their counts under callgrind are checked too.
"""

import io
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import support
from support import flat
import fibonacci_output
import program_counts
import program_run
import result_file
import run_result
import run_statistics
import run_summary
import status_line

FAKE = [sys.executable, support.FAKE_PROGRAM]
RUNNER = support.tool("run_benchmark")
PAUSE = 0.3
PHI = run_statistics.GOLDEN_RATIO
REAL_PROGRAMS = support.take_arguments(2)


def fake_run(env=None, arguments=(), **options):
    """The fake program run in-process by run_program, with env in its environment."""
    return program_run.run_program(FAKE + list(arguments), io.StringIO(),
                                   env=dict(os.environ, **(env or {})), **options)


def run_record(times, figure=1.0, number=1, problem=None):
    """A finished run's record whose index i took times[i] seconds, by processor time too."""
    return {"run": number, "figure": figure, "wall": sum(times), "status": 0, "problem": problem,
            "stderr": [], "left_running": 0, "index_seconds": list(times),
            "index_cpu_seconds": list(times), "index_cpu_late_seconds": [0.0] * len(times)}


def growing(ratio, last=50):
    return [1e-3 * ratio ** i for i in range(last + 1)]


def document(series, counts=None, runs=1, names=("fibonacci_opt", "fibonacci_noopt")):
    """The result of runs runs of each program, its index times from series[name]."""
    runs_of = {name: [run_record(series[name], sum(series[name]), number)
                      for number in range(1, runs + 1)] for name in names}
    origin = {"compiler": "GNU 12.2.0", "compile_commands": {}, "emulator": None,
              "valgrind": "valgrind-3.19.0" if counts else None, "cpu": "test", "kernel": "Linux",
              "date": "2026-12-24 00:00 UTC"}
    plan = {"programs": list(names), "runs": runs, "counts": counts is not None, "timeout": None}
    return run_result.build(plan, runs_of, origin, counts, complete=True)


def program_counts_record(name, growth, calls, instructions):
    """A native program's counts as the result keeps them, growing by growth per index."""
    per_index = [int(instructions * (growth - 1) / growth ** (51 - i)) + 1 for i in range(51)]
    recurrence = {"recurrence": "i(n) = ...", "fitted": [20, 28], "checked": [29, 32]}
    return {"kind": "program", "name": name, "calls": calls, "instructions": sum(per_index),
            "text_calls": 106632582293, "growth": growth, "last_counted": 32,
            "counted": [{"index": 0, "calls": 1, "instructions": per_index[0]}],
            "per_index": {"calls": None, "instructions": per_index},
            "recurrences": {"calls": recurrence, "instructions": recurrence}}


def load(path):
    with open(path) as file:
        return json.load(file)


def contents(path):
    with open(path, "rb") as file:
        return file.read()


class LineTiming(unittest.TestCase):
    def test_each_line_is_timed_as_it_arrives(self):
        run = fake_run(arguments=["45", str(PAUSE)])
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

    def test_processor_time_is_the_sessions_a_wrapper_included(self):
        with tempfile.TemporaryDirectory() as folder:
            wrapper = os.path.join(folder, "wrapped")
            with open(wrapper, "w") as file:  # not exec: the program runs as the shell's child
                file.write("#!/bin/sh\n%s %s \"$@\"\necho done >/dev/null\n"
                           % (sys.executable, support.FAKE_PROGRAM))
            os.chmod(wrapper, 0o755)
            env = {"FAKE_BURN": "geometric:0.02:1.4"}
            for title, command in (("the program itself", FAKE), ("through a shell script", [wrapper])):
                with self.subTest(title):
                    run = program_run.run_program(command, io.StringIO(),
                                                  env=dict(os.environ, **env))
                    self.assertIsNone(run.problem)
                    cpu = run.index_cpu_times()
                    self.assertAlmostEqual(sum(cpu), float(run.figure), delta=0.02 * float(run.figure))
                    # A busy machine may keep the runner from reading /proc the moment a line
                    # arrives; the run says how late each reading could have been, and meanwhile
                    # the program burns at most that much more.
                    late = run.index_cpu_lateness()
                    self.assertEqual(len(late), 51)
                    for index in (45, 50):
                        self.assertAlmostEqual(cpu[index], 0.02 * 1.4 ** (index - 40),
                                               delta=0.01 + late[index] + late[index - 1])

    def test_lines_are_echoed_as_received_and_standard_error_apart(self):
        echo = io.StringIO()
        run = program_run.run_program(FAKE + ["0", "0"], echo,
                                      env=dict(os.environ, FAKE_STDERR="warning: low battery"))
        self.assertEqual(echo.getvalue().encode(), bytes(run.output))
        self.assertTrue(echo.getvalue().startswith("0\n1\n1\n2\n3\n5\n"))
        self.assertNotIn("warning", echo.getvalue())
        self.assertEqual(run.error_lines(), ["warning: low battery"])
        self.assertEqual(run.problem, "wrote to standard error: warning: low battery")

    def test_what_went_wrong_in_plain_words(self):
        cases = [({}, ["0", "0", "48"], {}, "wrong output: line 49 is "),
                 ({"FAKE_STATUS": "3"}, [], {}, "exited with status 3"),
                 ({"FAKE_CRASH_AT": "30"}, [], {}, "ended by SIGSEGV (Segmentation fault) after 30 number lines"),
                 ({"FAKE_SILENT": "1"}, [], {}, "printed nothing"),
                 ({"FAKE_FIGURE": "-0.001"}, [], {}, "a negative figure, -0.001000 s"),
                 # Output without end is cut where the benchmark's could never reach.
                 ({"FAKE_FLOOD": "1"}, [], {}, "wrong output: more than 64 KiB"),
                 ({"FAKE_PAUSED_INDEX": "45", "FAKE_SECONDS": "60"}, [], {"timeout": 1.0},
                  "timed out after 1 s, at F(45)")]
        for env, arguments, options, words in cases:
            with self.subTest(words=words):
                run = fake_run(env, arguments, **options)
                self.assertTrue(run.problem.startswith(words), run.problem)
                self.assertLessEqual(len(run.output), program_run.MAX_OUTPUT)

    def test_what_it_leaves_running_is_ended(self):
        with tempfile.TemporaryDirectory() as folder:
            pid_file = os.path.join(folder, "left")
            run = fake_run({"FAKE_BACKGROUND": pid_file})
            self.assertEqual(run.left_running, 1)
            self.assertFalse(support.alive(support.read_pid(pid_file)))
        self.assertIsNone(run.problem)
        self.assertIn("left a background process running; ended it",
                      flat("\n".join(run_summary.run_notes(run.record(1)))))

    def test_a_quiet_stretch_is_said_on_the_heartbeat_stream(self):
        beats = io.StringIO()
        run = fake_run({"FAKE_PAUSED_INDEX": "45", "FAKE_SECONDS": "1.6"},
                       heartbeat=(beats, 0.5), name="fake")
        self.assertIsNone(run.problem)
        lines = beats.getvalue().splitlines()
        self.assertGreaterEqual(len(lines), 2, lines)
        for line in lines:
            self.assertRegex(line, r"^fake: F\(45\) for [0-9]+ s so far$")


class WineConsole(unittest.TestCase):
    def test_the_text_is_read_back_from_the_console_drawing(self):
        # As Wine 8 draws "It took 1.5" on a terminal: the cursor hidden and shown around each
        # character, each space a move to the right.
        drawn = (b"\x1b[?25lI\x1b[?25h\x1b[?25lt\x1b[?25h\x1b[?25l\x1b[K\x1b[1C\x1b[?25h"
                 b"\x1b[?25lt\x1b[?25h\x1b[?25lo\x1b[?25h\x1b[?25lo\x1b[?25h\x1b[?25lk\x1b[?25h"
                 b"\x1b[?25l\x1b[K\x1b[2C\x1b[?25h\x1b]0;title\x07\x1b[?25l1\x1b[?25h.5\r")
        self.assertEqual(program_run.console_text(drawn), b"It took  1.5\r")


class StatusLine(unittest.TestCase):
    """A program that pauses 2.5 s before F(45), far over what its fast indices before
    predict, with the runner on a terminal 62 columns wide, on one that takes no escape
    sequences (TERM=dumb) and on a pipe."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        program = support.fake_programs(cls.folder, ["fibonacci_noopt"])
        env = {"FAKE_PAUSED_INDEX": "45", "FAKE_SECONDS": "2.5", "TERM": "xterm"}
        status, cls.terminal, _ = support.Terminal(RUNNER + program, env, columns=62).finish()
        assert status == 0, cls.terminal
        status, cls.dumb, _ = support.Terminal(RUNNER + program, dict(env, TERM="dumb")).finish()
        assert status == 0, cls.dumb
        result = subprocess.run(RUNNER + program, env=dict(os.environ, **env), capture_output=True,
                                text=True)
        assert result.returncode == 0, result.stderr
        cls.pipe = result.stdout

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_an_overrun_says_so_and_the_line_leaves_room_for_an_echoed_interrupt(self):
        # "fibonacci_noopt: F(45) is taking longer than expected: 2 s so far", cut to 59 columns.
        self.assertRegex(self.terminal, r"\rfibonacci_noopt: F\(45\) is taking longer than expected: "
                                        r"[0-9] s \x1b\[K")
        drawn = [segment for line in self.terminal.split("\n") for segment in line.split("\r")
                 if segment.endswith("\x1b[K")]
        self.assertTrue(drawn)
        self.assertLessEqual(max(len(segment) - len("\x1b[K") for segment in drawn),
                             62 - status_line.MARGIN)

    def test_it_is_cleared_before_each_number_line(self):
        # Without the status lines and their clearing, the number lines stand as printed.
        cleaned = re.sub(r"\r[^\r\n]*\x1b\[K", "", self.terminal)
        self.assertNotIn("\x1b", cleaned)
        self.assertEqual(cleaned.splitlines()[:53], self.pipe.splitlines()[:53])
        self.assertEqual(cleaned.splitlines()[1:52],
                         [str(v) for v in fibonacci_output.reference_values()])

    def test_without_a_terminal_that_takes_them_there_is_none(self):
        for title, text in (("a pipe", self.pipe), ("TERM=dumb", self.dumb)):
            with self.subTest(title):
                self.assertNotIn("\x1b", text)
                self.assertNotIn("computing", text)
                self.assertNotIn("\r", text)

    def test_within_its_estimate_it_says_what_is_left(self):
        run = program_run.Run("fibonacci_opt")
        total = 0.0
        for i in range(47):  # index 47 is being computed
            total += 1e-9 * PHI ** i
            run.arrivals.append(total)
        text = status_line.StatusLine(io.StringIO()).text(run, 3.0)
        self.assertEqual(text, "fibonacci_opt: computing F(47), 3 s so far; F(47) in about 4 s, "
                               "the program in about 1 min 00 s")


class RepeatedRuns(unittest.TestCase):
    def test_runs_interleave_and_sum_up_by_medians_and_json(self):
        with tempfile.TemporaryDirectory() as folder:
            programs = support.fake_programs(folder)
            log, export = os.path.join(folder, "runs.log"), os.path.join(folder, "summary.json")
            result = support.run_tool("run_benchmark", ["--runs", "3", "--json", export] + programs,
                                      {"FAKE_RUN_LOG": log})
            self.assertEqual(result.returncode, 0, result.stderr)
            text = result.stdout
            order = support.logged(log)
            data = result_file.load(export)
            self.assertEqual(os.listdir(folder).count("summary.json"), 1)
            self.assertFalse([name for name in os.listdir(folder) if name.endswith(".tmp")])
        self.assertEqual(order, ["fake_opt", "fake_noopt"] * 3)
        headers = [line for line in text.splitlines() if line.startswith("== fake")]
        self.assertEqual(headers[:2], ["== fake_opt, run 1 of 3 ==", "== fake_noopt, run 1 of 3 =="])
        # Figures 1, 3, 5 for the first program, 2, 4, 6 for the second.
        self.assertIn("fake_opt median figure 3.000000 s over 3 runs (range 1.000000 .. 5.000000 s)",
                      flat(text))
        self.assertIn("fake_noopt median figure 4.000000 s over 3 runs (range 2.000000 .. 6.000000 s)",
                      flat(text))
        # Paired ratios 2, 4/3, 6/5: all above 1.
        self.assertIn("speed-up of fake_opt over fake_noopt: 1.33x, the median of the 3 paired "
                      "runs' ratios (75% interval 1.20x .. 2.00x, between their order statistics)",
                      flat(text))
        first, second = data["programs"]
        self.assertTrue(data["complete"])
        self.assertEqual(data["schema"], run_result.SCHEMA)
        self.assertEqual([r["figure"] for r in first["runs"]], [1.0, 3.0, 5.0])
        self.assertEqual([r["run"] for r in first["runs"]], [1, 2, 3])
        self.assertEqual((first["median_figure"], first["min_figure"], first["max_figure"]),
                         (3.0, 1.0, 5.0))
        self.assertEqual(second["median_figure"], 4.0)
        self.assertEqual(first["timed_by"], "processor")
        self.assertEqual(len(first["growth_per_run"]), 3)
        speed_up = data["speed_ups"][0]
        self.assertAlmostEqual(speed_up["by_figures"], 4 / 3)
        self.assertAlmostEqual(speed_up["figure"], 4 / 3)
        self.assertEqual(speed_up["coverage"], 0.75)
        self.assertEqual([round(r, 3) for r in speed_up["paired_ratios"]], [2.0, 1.333, 1.2])
        self.assertTrue(speed_up["distinguishable"])
        self.assertIn(speed_up["words"], flat(text))
        self.assertIsNone(data["stopped"])
        self.assertEqual(data["failures"], [])
        # The summary shown is the result's, rendered.
        self.assertEqual(run_summary.render(data), text[text.index("\n== Summary ==") :])


class BadInput(support.ToolTestCase):
    def test_each_mistake_is_one_line_and_status_2_before_anything_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            opt, noopt = support.fake_programs(folder)
            plain = os.path.join(folder, "not_executable")
            open(plain, "w").close()
            users = os.path.join(folder, "notes.json")
            with open(users, "w") as file:
                file.write('{"mine": true}\n')
            fifo = os.path.join(folder, "fifo")
            os.mkfifo(fifo)
            log = os.path.join(folder, "runs.log")
            tools_file = os.path.join(support.TOOLS, "summary.json")
            cases = [
                ([opt, os.path.join(folder, "missing")], "no such program: "),
                ([opt, plain], "not_executable is not executable"),
                ([opt, folder], "is a folder, not a program"),
                (["--json", os.path.join(folder, "no", "x.json"), opt], "no such folder"),
                (["--json", folder, opt], "that is a folder"),
                (["--json", "/proc/x.json", opt], "--json /proc/x.json: cannot be written: "),
                (["--json", opt, opt, noopt], "that is one of the programs; not overwritten"),
                (["--json", os.path.join(support.TOOLS, "run_benchmark.py"), opt],
                 "lies among the runner's own files"),
                (["--json", tools_file, opt], "lies among the runner's own files"),
                (["--json", users, opt], "exists and is no result of the runner; not overwritten"),
                (["--json", fifo, opt], "not a regular file (a FIFO)"),
                (["--json", "/dev/null", opt], "not a regular file (a device or socket)"),
                (["--counts", "--emulator", sys.executable, opt], "--counts under --emulator needs --pe-runner"),
                (["--pe-runner", os.path.join(folder, "missing"), opt], "no such runner of Windows code: "),
                (["--runs", "0", opt], "--runs must be 1 or more"),
                (["--runs", "many", opt], "invalid int value"),
                (["--timeout", "0", opt], "--timeout: must be a finite number of seconds above 0"),
                (["--timeout", "inf", opt], "--timeout: must be a finite number of seconds above 0"),
                (["--emulator", "no-such-emulator", opt], "no such emulator: no-such-emulator"),
            ]
            files = {path: contents(path) for path in (opt, users)}
            for arguments, words in cases:
                with self.subTest(words=words):
                    result = support.run_tool("run_benchmark", arguments, {"FAKE_RUN_LOG": log},
                                              timeout=30)
                    self.assert_refused(result, "run_benchmark", words)
                    self.assertFalse(os.path.exists(log), "a program ran")
            # Nothing was written where it was refused, nor beside it.
            self.assertEqual({path: contents(path) for path in files}, files)
            self.assertFalse(os.path.exists(tools_file))
            self.assertEqual(sorted(os.listdir(folder)),
                             ["fake_noopt", "fake_opt", "fifo", "not_executable", "notes.json"])
            # Standard output closed: nothing could show what was measured.
            result = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh"] + RUNNER + [opt],
                                    capture_output=True, text=True,
                                    env=dict(os.environ, FAKE_RUN_LOG=log))
            self.assertEqual((result.returncode, result.stderr),
                             (2, "run_benchmark: standard output is closed\n"))
            self.assertFalse(os.path.exists(log), "a program ran")

    def test_a_bare_name_is_a_program_of_the_current_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            support.fake_programs(folder, ["fake_opt"])
            result = support.run_tool("run_benchmark", ["fake_opt"], cwd=folder,
                                      env={"PATH": "/nonexistent:" + os.environ["PATH"]})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("fake_opt         figure 0.000000 s", result.stdout)

    def test_a_result_of_the_runner_is_overwritten_in_place(self):
        with tempfile.TemporaryDirectory() as folder:
            opt, = support.fake_programs(folder, ["fake_opt"])
            export = os.path.join(folder, "summary.json")
            for _ in range(2):
                result = support.run_tool("run_benchmark", ["--json", export, opt])
                self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(result_file.load(export)["complete"])


class Faults(unittest.TestCase):
    """Whatever ends the runs early, the runs that completed are kept in the JSON with the
    reason, no program is left running, and the runner says it in one line, never a
    traceback."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.pid_file = os.path.join(self.folder, "pid")
        self.export = os.path.join(self.folder, "summary.json")
        self.log = os.path.join(self.folder, "runs.log")

    def arguments(self, *options, names=("fake_opt", "fake_noopt")):
        programs = [os.path.join(self.folder, name) for name in names]
        if not all(os.path.exists(program) for program in programs):
            programs = support.fake_programs(self.folder, names)
        return ["--json", self.export] + list(options) + programs

    def environment(self, **env):
        return dict(FAKE_PID_FILE=self.pid_file, FAKE_RUN_LOG=self.log, **env)

    def start(self, arguments, env, **streams):
        """The runner, started on pipes unless streams say otherwise."""
        streams = dict({"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}, **streams)
        return subprocess.Popen(RUNNER + arguments, env=dict(os.environ, **env), text=True,
                                **streams)

    def second_run_paused(self):
        """Waits until the second run, fake_noopt's first, has reached its pause; its pid."""
        support.wait_for(lambda: len(support.logged(self.log)) == 2)
        time.sleep(0.5)
        return support.read_pid(self.pid_file)

    def assert_kept(self, status, errors, reason, words, kept_runs=(1, 0)):
        self.assertNotIn("Traceback", errors)
        data = result_file.load(self.export)
        self.assertFalse(data["complete"])
        self.assertEqual(data["stopped"]["reason"], reason)
        self.assertEqual([len(p["runs"]) for p in data["programs"]], list(kept_runs))
        if words:
            self.assertIn(words, errors)
        return data

    def test_a_fault_in_the_middle_keeps_what_was_measured(self):
        paused = {"FAKE_SLOW_RUN": "2", "FAKE_PAUSED_INDEX": "45", "FAKE_SECONDS": "3"}
        hang_up = ("interrupted", 128 + signal.SIGHUP, "run_benchmark: the terminal hung up; "
                   "what was measured is in ")
        broken = ("standard output failed: Broken pipe", 1,
                  "run_benchmark: standard output failed: Broken pipe; what was measured is in ")
        cases = [("on a terminal, the terminal hangs up", "terminal", None, hang_up),
                 ("on a pipe, the runner gets SIGHUP", "pipe", signal.SIGHUP, hang_up),
                 ("on a pipe, its reader leaves", "pipe", None, broken)]
        for title, where, signum, (reason, status, words) in cases:
            with self.subTest(title):
                self.setUp()
                env = self.environment(**paused)
                if where == "terminal":
                    terminal = support.Terminal(RUNNER + self.arguments(), env)
                    child = self.second_run_paused()
                    status_seen, errors = terminal.hang_up()
                else:
                    process = self.start(self.arguments(), env)
                    child = self.second_run_paused()
                    if signum:
                        process.send_signal(signum)
                        process.stdout.read()
                    process.stdout.close()
                    errors = process.stderr.read()
                    status_seen = process.wait(timeout=60)
                    process.stderr.close()
                support.wait_for(lambda: not support.alive(child), 10)
                self.assertEqual(status_seen, status, errors)
                data = self.assert_kept(status, errors, reason, words)
                self.assertEqual(data["stopped"]["program"], "fake_noopt")
                if signum or where == "terminal":
                    self.assertEqual(data["stopped"]["signal"], "SIGHUP")

    def test_a_full_disk_on_standard_output(self):
        with open("/dev/full", "w") as full:
            process = self.start(self.arguments(), self.environment(), stdout=full)
            errors = process.communicate(timeout=60)[1]
        self.assertEqual(process.returncode, 1, errors)
        self.assert_kept(1, errors, "standard output failed: No space left on device",
                         "run_benchmark: standard output failed: No space left on device; what was "
                         "measured is in ", kept_runs=(0, 0))

    def test_without_json_what_was_measured_goes_to_a_new_file(self):
        folder = os.path.join(self.folder, "work")
        os.mkdir(folder)
        with open(os.path.join(folder, "mine.txt"), "w") as file:
            file.write("the user's\n")
        env = self.environment(FAKE_SLOW_RUN="2", FAKE_PAUSED_INDEX="45", FAKE_SECONDS="3")
        process = subprocess.Popen(RUNNER + support.fake_programs(self.folder), cwd=folder,
                                   env=dict(os.environ, **env), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.second_run_paused()
        process.stdout.close()
        errors = process.stderr.read()
        process.stderr.close()
        self.assertEqual(process.wait(timeout=60), 1, errors)
        made = sorted(set(os.listdir(folder)) - {"mine.txt"})
        self.assertEqual(len(made), 1, made)
        self.assertRegex(made[0], r"^run_benchmark-[0-9]{8}-[0-9]{6}\.json$")
        self.assertIn(os.path.join(folder, made[0]), errors)
        data = result_file.load(os.path.join(folder, made[0]))
        self.assertEqual([len(p["runs"]) for p in data["programs"]], [1, 0])

    def test_sigkill_of_the_runner_leaves_the_completed_runs_and_no_program(self):
        process = self.start(self.arguments(),
                             self.environment(FAKE_SLOW_RUN="2", FAKE_PAUSED_INDEX="45",
                                              FAKE_SECONDS="60"))
        child = self.second_run_paused()
        process.kill()
        process.communicate(timeout=30)
        support.wait_for(lambda: not support.alive(child), 10)
        data = result_file.load(self.export)
        self.assertFalse(data["complete"])
        self.assertIsNone(data["stopped"])
        self.assertEqual([len(p["runs"]) for p in data["programs"]], [1, 0])

    def test_sigterm_ends_a_program_that_ignores_sigint(self):
        process = self.start(self.arguments(names=["fake_opt"]),
                             self.environment(FAKE_IGNORE_SIGINT="1", FAKE_PAUSED_INDEX="45",
                                              FAKE_SECONDS="60"))
        child = support.read_pid(self.pid_file)
        time.sleep(0.3)
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=30)
        self.assertFalse(support.alive(child), "the program outlived the runner")
        self.assertEqual(process.returncode, 128 + signal.SIGTERM)
        self.assertIn("INTERRUPTED by SIGTERM during fake_opt, at F(45)", flat(out))
        data = self.assert_kept(process.returncode, err, "interrupted", None, kept_runs=(0,))
        self.assertEqual(data["stopped"]["signal"], "SIGTERM")

    def test_an_interrupt_after_one_complete_run_keeps_it(self):
        process = self.start(["--runs", "2"] + self.arguments(),
                             self.environment(FAKE_SLOW_RUN="2", FAKE_PAUSED_INDEX="45",
                                              FAKE_SECONDS="60"))
        self.second_run_paused()
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 130)
        self.assertIn("INTERRUPTED by SIGINT during fake_noopt, run 1 of 2, at F(45)", flat(out))
        self.assertIn("fake_opt median figure 1.000000 s over 1 runs", flat(out))
        self.assertIn("fake_noopt no run completed", flat(out))
        data = self.assert_kept(130, err, "interrupted", None)
        self.assertEqual(data["stopped"], {"reason": "interrupted", "signal": "SIGINT",
                                           "stage": "runs", "program": "fake_noopt", "run": 1,
                                           "of": 2, "index": 45})

    def test_a_signal_as_the_runner_starts_ends_it_quietly(self):
        for delay in (0.0, 0.02, 0.05, 0.1, 0.2):
            with self.subTest(delay=delay):
                process = self.start(self.arguments(names=["fake_opt"]),
                                     self.environment(FAKE_PAUSED_INDEX="45", FAKE_SECONDS="60"))
                time.sleep(delay)
                process.send_signal(signal.SIGTERM)
                _, err = process.communicate(timeout=30)
                self.assertNotIn("Traceback", err)
                # Before Python has read the runner at all, the signal's own default ends it.
                self.assertIn(process.returncode, (128 + signal.SIGTERM, -signal.SIGTERM), err)
                if os.path.exists(self.pid_file) and os.path.getsize(self.pid_file):
                    support.wait_for(lambda: not support.alive(support.read_pid(self.pid_file)), 10)
                    os.remove(self.pid_file)

    def fake_valgrind(self, script):
        folder = os.path.join(self.folder, "bin")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "valgrind")
        with open(path, "w") as file:
            file.write('#!/bin/sh\n[ "$1" = --version ] && echo valgrind-3.19.0 && exit 0\n' + script)
        os.chmod(path, 0o755)
        return {"PATH": folder + os.pathsep + os.environ["PATH"]}

    def test_a_failing_count_after_the_runs_keeps_the_summary(self):
        env = self.environment(**self.fake_valgrind('echo "valgrind: broken" >&2\nexit 1\n'))
        process = self.start(["--counts"] + self.arguments(), env)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 1)
        self.assertNotIn("Traceback", err)
        failed = [line for line in out.splitlines() if line.startswith("FAILED: counts: ")]
        self.assertEqual(len(failed), 1, out)
        self.assertIn("valgrind: broken", flat(out))
        self.assertIn("fake_opt         figure 1.000000 s", out)
        data = result_file.load(self.export)
        self.assertTrue(data["complete"])
        self.assertEqual([p["complete"] for p in data["programs"]], [True, True])
        self.assertEqual(len(data["failures"]), 1)
        self.assertIsNone(data["counts"])

    def test_an_interrupt_while_counting_is_an_interruption(self):
        env = self.environment(**self.fake_valgrind("sleep 60\n"))
        process = self.start(["--counts"] + self.arguments(), env)
        support.wait_for(lambda: len(support.logged(self.log)) == 2)
        time.sleep(1.0)
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 128 + signal.SIGTERM, out)
        self.assertIn("INTERRUPTED by SIGTERM while callgrind counted fake_opt", flat(out))
        self.assertNotIn("FAILED", out)
        data = self.assert_kept(process.returncode, err, "interrupted", None, kept_runs=(1, 1))
        self.assertEqual(data["stopped"]["stage"], "counts")

    def test_a_failed_run_of_several_is_named_and_the_rest_still_count(self):
        programs = support.fake_programs(self.folder)
        # Runs are logged 1, 2, 3, ...: the fourth is fake_noopt's second.
        fourth = os.path.join(self.folder, "fourth_fails")
        with open(fourth, "w") as file:
            file.write("#!/bin/sh\nexport FAKE_STATUS=0\n"
                       "[ \"$(wc -l < %s 2>/dev/null)\" = 3 ] && export FAKE_STATUS=3\n"
                       "exec %s %s\n" % (self.log, sys.executable, support.FAKE_PROGRAM))
        os.chmod(fourth, 0o755)
        result = support.run_tool("run_benchmark", ["--runs", "3", programs[0], fourth],
                                  {"FAKE_RUN_LOG": self.log})
        self.assertEqual(result.returncode, 1)
        self.assertIn("fourth_fails run 2 of 3 exited with status 3", flat(result.stdout))
        self.assertIn("fourth_fails median figure 4.000000 s over 2 runs", flat(result.stdout))
        self.assertIn("speed-up of fake_opt over fourth_fails", result.stdout)


@unittest.skipUnless(support.Tmux.available(), "no tmux")
class InterruptOnATerminal(unittest.TestCase):
    def test_ctrl_c_leaves_nothing_of_the_status_line_at_80_columns(self):
        with tempfile.TemporaryDirectory() as folder:
            program, = support.fake_programs(folder, ["fibonacci_noopt"])
            terminal = support.Tmux("FAKE_PAUSED_INDEX=45 FAKE_SECONDS=60 TERM=xterm %s %s %s"
                                    % (sys.executable, RUNNER[1], program), columns=80)
            try:
                support.wait_for(lambda: "taking longer" in terminal.screen() or
                                 "so far" in terminal.screen(), 30)
                time.sleep(2.5)  # the line grows as its times do: long enough to reach the edge
                terminal.keys("C-c")
                support.wait_for(lambda: "exit=" in terminal.screen(), 30)
                screen = terminal.screen()
            finally:
                terminal.close()
        self.assertIn("exit=130", screen)
        above = screen[: screen.index("== Summary ==")]
        self.assertNotIn("so far", above)
        self.assertNotIn("^C", above)
        self.assertIn("INTERRUPTED by SIGINT during fibonacci_noopt, at F(45)", flat(screen))


# A sound fibonacci_opt (GCC -O2) run, indices 40..50 in seconds, whose early indices the
# machine slowed: it grows by less than the golden ratio over the span, and is no fault.
RECORDED_SOUND_OPT = [0.388, 0.508, 0.958, 1.367, 1.622, 1.944, 3.190, 5.257, 8.028, 12.229, 20.067]


class Verdicts(unittest.TestCase):
    def verdict(self, times, *expected):
        return run_statistics.time_verdict(run_statistics.Growth(times), *expected)

    def test_does_the_time_follow_the_work(self):
        one_slow = growing(PHI)
        one_slow[44] *= 20  # one index slowed by the machine moves a robust fit but little
        alternating = [t * (0.7 if i % 2 else 1.0) for i, t in enumerate(growing(PHI))]
        noisy = [t * (4.0 if i % 2 else 0.25) for i, t in enumerate(growing(PHI))]
        # Narrow, and wholly below the recursion: more runs would change nothing.
        below = [1e-3 * 1.22 ** i * (1.06 if i % 3 else 0.94) for i in range(51)]
        cases = [("recorded sound -O2 run", [0.0] * 40 + RECORDED_SOUND_OPT, "consistent", None),
                 ("the golden ratio", growing(PHI), "consistent", None),
                 ("odd and even alternating, as GCC's -O2", alternating, "consistent", None),
                 ("one index slowed 20 times", one_slow, "consistent", None),
                 ("every index the same", [0.01] * 51, "flagged", "below"),
                 ("growing linearly", [0.01 * (i + 1) for i in range(51)], "flagged", "below"),
                 ("all zero (a closed formula)", [0.0] * 51, "flagged", "below"),
                 ("narrow, between none and the recursion", below, "flagged", "below"),
                 ("growing faster than the work", growing(2.6), "flagged", "above"),
                 ("far too noisy to tell", noisy, "inconclusive", None)]
        for title, times, outcome, side in cases:
            with self.subTest(title):
                found = self.verdict(times)
                self.assertEqual(found["outcome"], outcome, found["words"])
                self.assertIn("95% interval", found["words"])
                if side:
                    self.assertIn("FLAGGED: fitted growth", found["words"])
                    self.assertIn("lies wholly %s 1.470 .. 1.825" % side, found["words"])
        self.assertIn("run it more times", self.verdict(noisy)["words"])
        low, high = self.verdict(below)["interval"]
        self.assertLess(high / low, PHI ** run_statistics.WIDEST_POWER)

    def test_measured_against_what_the_counts_predict(self):
        # A build whose counts predict 1.5 per index is sound at 1.5, not at 1.0.
        verdict = self.verdict(growing(1.5), 1.5, "its counts")
        self.assertEqual(verdict["outcome"], "consistent")
        self.assertIn("against 1.500 (its counts)", verdict["words"])
        self.assertEqual(self.verdict([0.5] * 51, 1.5, "its counts")["outcome"], "flagged")

    def test_the_counts_answer_whether_the_work_is_done(self):
        # A memoised build: its instructions grow by about 1, and so does its time, which
        # then follows its work; the counts flag it all the same.
        memoised = program_counts_record("fibonacci_opt", 1.02, 51, 10 ** 6)
        sound = program_counts_record("fibonacci_noopt", PHI, 106632582293, 1718707586144)
        data = document({"fibonacci_opt": growing(1.02), "fibonacci_noopt": growing(PHI)},
                        {"fibonacci_opt": memoised, "fibonacci_noopt": sound})
        opt, noopt = data["programs"]
        self.assertEqual(opt["time_verdict"]["outcome"], "consistent")
        self.assertEqual(opt["work_verdict"]["outcome"], "flagged")
        self.assertIn("FLAGGED: its counted instructions grow by 1.020 per index",
                      opt["work_verdict"]["words"])
        self.assertEqual(noopt["work_verdict"]["outcome"], "consistent")
        self.assertAlmostEqual(noopt["work_verdict"]["share_of_text_calls"], 1.0)
        text = flat(run_summary.render(data))
        self.assertIn("fibonacci_opt work: FLAGGED", text)
        self.assertLess(text.index("counted by callgrind"), text.index("seconds per index"))

    def test_theil_sen_ignores_a_wild_point(self):
        xs = list(range(11))
        ys = [2.0 * x for x in xs]
        ys[3] = 100.0
        slope, low, high = run_statistics.theil_sen(xs, ys)
        self.assertEqual(slope, 2.0)
        self.assertLessEqual(low, 2.0)
        self.assertGreaterEqual(high, 2.0)

    def test_time_left_follows_the_golden_ratio_and_its_parity(self):
        times = [t * (0.7 if i % 2 else 1.0) for i, t in enumerate(growing(PHI, 47))]
        on_index, on_program = run_statistics.time_left(times, 0.0)
        self.assertAlmostEqual(on_index, growing(PHI)[48])
        self.assertAlmostEqual(on_program, sum(growing(PHI)[48:51]) - 0.3 * growing(PHI)[49])
        # Slower than expected: the rest is scaled alike.
        late = run_statistics.time_left(times, 2 * on_index)
        self.assertAlmostEqual(late[0], 0.0)
        self.assertAlmostEqual(late[1], 2 * (on_program - on_index))


class SpeedUp(unittest.TestCase):
    def speed_up(self, first_figures, other_figures, counts=None):
        def runs(figures):
            return [run_record(growing(1.6), figure, number)
                    for number, figure in enumerate(figures, start=1)]
        origin = {"compiler": "x", "compile_commands": {}, "emulator": None, "valgrind": None,
                  "cpu": "x", "kernel": "x", "date": "x"}
        plan = {"programs": ["a", "b"], "runs": len(first_figures), "counts": False, "timeout": None}
        data = run_result.build(plan, {"a": runs(first_figures), "b": runs(other_figures)},
                                origin, counts)
        return data["speed_ups"][0]

    def test_interval_from_the_paired_runs(self):
        cases = [("clear", [1.0, 1.1, 0.9, 1.0, 1.05], [5.0, 5.4, 4.6, 5.1, 5.2], True),
                 ("drift hits both alike", [1.0, 2.0, 4.0], [1.5, 3.0, 6.1], True),
                 ("around 1", [1.0, 1.0, 1.0, 1.0], [0.9, 1.1, 0.95, 1.08], False)]
        for title, first, other, distinguishable in cases:
            with self.subTest(title):
                speed_up = self.speed_up(first, other)
                low, high = speed_up["interval"]
                self.assertLessEqual(low, speed_up["figure"])
                self.assertGreaterEqual(high, speed_up["figure"])
                self.assertEqual(speed_up["distinguishable"], distinguishable)
                self.assertEqual("not distinguishable" in speed_up["words"], not distinguishable)
        # Unpaired figures would overlap (1..4 against 1.5..6.1); their pairs do not.
        self.assertGreater(self.speed_up([1.0, 2.0, 4.0], [1.5, 3.0, 6.1])["interval"][0], 1.4)

    def test_too_few_pairs_for_an_interval(self):
        speed_up = self.speed_up([1.0, 1.1], [5.0, 5.5])
        self.assertIsNone(speed_up["interval"])
        self.assertIn("too few paired runs for an interval: 2; 3 needed", speed_up["words"])

    def test_it_says_how_much_is_the_optimisers_and_how_much_the_processors(self):
        counts = {"a": program_counts_record("a", 1.613, 6028686563, 696 * 10 ** 9),
                  "b": program_counts_record("b", PHI, 106632582293, 1718 * 10 ** 9)}
        speed_up = self.speed_up([1.0], [7.28], counts)
        ratio = counts["b"]["instructions"] / counts["a"]["instructions"]
        self.assertAlmostEqual(speed_up["instructions_ratio"], ratio)
        self.assertAlmostEqual(speed_up["per_instruction_ratio"] * ratio, 7.28)
        self.assertIn("by the counts, 7.28x = %.2fx fewer instructions x %.2fx faster "
                      "instructions" % (ratio, 7.28 / ratio), speed_up["words"])


class Summary(unittest.TestCase):
    def test_summary_reports_figures_speed_up_times_and_flags(self):
        data = document({"fibonacci_opt": growing(1.0), "fibonacci_noopt": growing(PHI)})
        text = run_summary.render(data)
        self.assertIn("speed-up of fibonacci_opt over fibonacci_noopt: ", text)
        rows = [line for line in text.splitlines() if re.match(r"^   [0-9]{2} ", line)]
        self.assertEqual([int(row.split()[0]) for row in rows], list(range(40, 51)))
        self.assertIn("seconds per index, processor time, read from /proc as each line arrived:",
                      flat(text))
        self.assertEqual(flat(text).count("FLAGGED"), 1)
        self.assertIn("fibonacci_opt time: growth per index over 40..50 (Theil-Sen fit of log t): "
                      "FLAGGED: fitted growth 1.000", flat(text))
        for field in ("compiler: GNU 12.2.0", "fibonacci_opt: unknown", "CPU: ", "kernel: ", "date: "):
            self.assertIn(field, text)
        self.assertNotIn("emulator", text)

    def test_every_line_fits_80_columns(self):
        fixture = result_file.load(os.path.join(support.HERE, "summary_fixture.json"))
        names = ("fibonacci_opt.exe", "fibonacci_noopt.exe")
        windows = {name: {"kind": "function", "name": name, "n": 25, "calls": calls,
                          "instructions": instructions, "text_calls": 242785, "growth": PHI,
                          "counted": [{"n": 23}], "main_runs_recursion": name == names[0]}
                   for name, calls, instructions in zip(names, (12771, 242785), (1513398, 3670427))}
        stopped = document({name: growing(PHI) for name in names}, windows, runs=3, names=names)
        stopped["stopped"] = {"reason": "interrupted", "signal": "SIGINT", "stage": "runs",
                              "program": names[1], "run": 3, "of": 3, "index": 50}
        stopped["provenance"]["compile_commands"] = {
            name: "/usr/bin/i686-w64-mingw32-g++-posix -Wall -Wextra -Wpedantic -g -O2 "
                  "-std=c++20 -o CMakeFiles/%s.dir/fibonacci.cpp.obj -c /a/rather/long/path/"
                  "to/the/source/of/the/benchmark/fibonacci.cpp" % name for name in names}
        for title, data in (("native, counted, four runs", fixture),
                            ("Windows, interrupted, long names", stopped)):
            with self.subTest(title):
                text = run_summary.render(data)
                self.assertEqual([line for line in text.splitlines() if len(line) > 80], [])
        text = run_summary.render(fixture)
        self.assertIn("   50    0.402    267 G    0.0015", text)
        self.assertIn("fibonacci_opt: /usr/bin/c++ -Wall", text)
        self.assertIn("its main runs part of the recursion itself", flat(run_summary.render(stopped)))

    def test_the_json_holds_only_finite_numbers(self):
        data = document({"fibonacci_opt": growing(PHI), "fibonacci_noopt": [0.0] * 51})
        data["programs"][0]["median_figure"] = float("nan")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "result.json")
            with self.assertRaises(ValueError):
                result_file.save(path, data)
            self.assertEqual(os.listdir(folder), [])
            result_file.save(path, run_result.finite(data))
            self.assertIsNone(load(path)["programs"][0]["median_figure"])

    def test_compile_commands_only_for_programs_of_their_build(self):
        import provenance
        with tempfile.TemporaryDirectory() as tree:
            commands = os.path.join(tree, "compile_commands.json")
            with open(commands, "w") as file:
                json.dump([{"directory": tree, "command": "g++ -O2 -c fibonacci.cpp",
                            "output": "CMakeFiles/fibonacci_opt.dir/fibonacci.cpp.o"}], file)
            here = provenance.compile_flags(commands, "fibonacci_opt", os.path.join(tree, "fibonacci_opt"))
            elsewhere = provenance.compile_flags(commands, "fibonacci_opt", "/elsewhere/fibonacci_opt")
        self.assertEqual(here, "g++ -O2 -c fibonacci.cpp")
        self.assertTrue(elsewhere.startswith("unknown (not built in "))


NAMED = ("counts", "provenance.compile_commands")  # objects keyed by program name


def field_paths(value, prefix=""):
    """Every field of a JSON document, as programs[].runs[].figure; a field keyed by a
    program's name as counts.<name>."""
    paths = set()
    if isinstance(value, list):
        for item in value:
            paths |= field_paths(item, prefix + "[]")
    elif isinstance(value, dict):
        for key, item in value.items():
            path = "%s.%s" % (prefix, "<name>" if prefix in NAMED else key) if prefix else key
            paths.add(path)
            paths |= field_paths(item, path)
    return paths


class Documentation(unittest.TestCase):
    def test_the_json_table_lists_every_field_the_runner_writes(self):
        with open(os.path.join(support.HERE, "..", "BUILDING.md")) as file:
            text = file.read()
        table = text[text.index("### The JSON"):text.index("### Comparing two saved runs")]
        documented = set(re.findall(r"^\| `([^`]+)` \|", table, re.M))
        native = program_counts_record("fibonacci_opt", PHI, 1, 1000)
        windows = {"kind": "function", "name": "w", "n": 25, "calls": 1, "instructions": 2,
                   "text_calls": 3, "growth": PHI, "main_runs_recursion": False,
                   "counted": [{"n": 23, "calls": 1, "text_calls": 1, "instructions": 2}]}
        data = document({"fibonacci_opt": growing(PHI), "fibonacci_noopt": growing(PHI)},
                        {"fibonacci_opt": native, "fibonacci_noopt": windows})
        data["stopped"] = {"reason": "interrupted", "signal": "SIGINT", "stage": "runs",
                           "program": None, "run": None, "of": None, "index": None}
        data["provenance"]["compile_commands"] = {"fibonacci_opt": "c++"}
        written = field_paths(data)
        self.assertEqual(sorted(written - documented), [], "written, not documented")
        self.assertEqual(sorted(documented - written), [], "documented, not written")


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
        self.assertAlmostEqual(noopt.predicted_growth(), PHI, places=3)

    def test_the_optimised_program_is_counted_and_projected(self):
        opt, noopt = self.counted["fibonacci_opt"], self.counted["fibonacci_noopt"]
        self.assertIsNotNone(opt.recurrences["calls"])
        self.assertIsNotNone(opt.recurrences["instructions"])
        self.assertLess(opt.total("calls"), noopt.total("calls"))
        self.assertLess(opt.total("instructions"), noopt.total("instructions"))
        self.assertTrue(1.5 < opt.predicted_growth() < 1.7, opt.predicted_growth())

    def test_the_summary_speaks_of_the_programs_themselves(self):
        counts = {name: counted.export() for name, counted in self.counted.items()}
        data = document({name: growing(PHI) for name in counts}, counts)
        result_file.validate(data)
        text = flat(run_summary.render(data))
        self.assertIn("fibonacci_noopt: the whole run, indices 0..50: 106,632,582,293 real calls of "
                      "fibonacci, 100.0% of the text's 106,632,582,293;", text)
        self.assertRegex(text, r"fibonacci_opt: .* instructions in main and fibonacci, [0-9.]+% of "
                               r"fibonacci_noopt's; counted to index 32, the rest by recurrences")
        self.assertIn("(its counted instructions)", text)
        self.assertEqual([p["work_verdict"]["outcome"] for p in data["programs"]],
                         ["consistent", "consistent"])
        self.assertEqual(len(data["counts"]["fibonacci_opt"]["per_index"]["instructions"]), 51)
        self.assertEqual(data["programs"][1]["time_verdict"]["expected_from"],
                         "its counted instructions")


if __name__ == "__main__":
    unittest.main()
