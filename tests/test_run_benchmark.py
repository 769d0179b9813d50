#!/usr/bin/env python3
"""The runner: line timing by wall and processor time, what a program does
wrong, the status line, repeated runs, the result and its JSON saved as it
grows, the verdicts, the summary at 80 columns, bad input, and every fault
that ends the runs early, on a pipe and on a terminal.

    test_run_benchmark.py [FIBONACCI_OPT FIBONACCI_NOOPT]

With the two real programs, their counts under callgrind are checked too.
"""

import copy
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

import shape_fields
import support
from support import flat
import fibonacci_output
from model import busy_verdict
from model import machine_block
from measure import compile_commands
from measure import program_counts
from model import recurrence_fit
from measure import processes
from measure import program_run
from model import result_file
from render import run_markdown
from render import run_page
from model import run_result
from model import run_statistics
from model import speed_change
from render import run_document
from render import run_summary
from terminal import status_line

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
            "stderr": [], "left_running": 0, "left_processes": [], "index_seconds": list(times),
            "index_cpu_seconds": list(times), "index_cpu_late_seconds": [0.0] * len(times),
            "machine": None}


def growing(ratio, last=50):
    return [1e-3 * ratio ** i for i in range(last + 1)]


def document(series, counts=None, runs=1, names=("fibonacci_opt", "fibonacci_noopt")):
    """The result of runs runs of each program, its index times from series[name]."""
    runs_of = {name: [run_record(series[name], sum(series[name]), number)
                      for number in range(1, runs + 1)] for name in names}
    origin = {"programs": {name: {"size": 1, "mtime": 0.0, "sha256": "0" * 64} for name in names},
              "compiler": "GNU 12.2.0", "compile_commands": {}, "emulator": None,
              "valgrind": "valgrind-3.19.0" if counts else None, "cpu": "test", "kernel": "Linux",
              "date": "2026-12-24 00:00 UTC", "machine": machine_block.unnamed("test", "Linux")}
    plan = {"programs": list(names), "runs": runs, "counts": counts is not None, "timeout": None,
            "timing": run_result.BY_LINES}
    return run_result.build(plan, runs_of, origin, counts, complete=True)


def program_counts_record(name, growth, calls, instructions):
    """A native program's counts as the result keeps them, its calls and instructions growing
    by growth per index."""
    per_index = [int(instructions * (growth - 1) / growth ** (51 - i)) + 1 for i in range(51)]
    calls_of = [max(1, calls * count // sum(per_index)) for count in per_index]
    recurrence = {"recurrence": "i(n) = ...", "fitted": [20, 28], "checked": [29, 32]}
    return {"kind": "program", "name": name, "calls": calls, "instructions": sum(per_index),
            "text_calls": 106632582293, "growth": growth, "last_counted": 32,
            "counted": [{"index": 0, "calls": 1, "instructions": per_index[0]}],
            "per_index": {"calls": calls_of, "instructions": per_index},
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
        # Asleep, the program used next to no processor time on it, and its figure says so: it
        # leaves out the pause, whatever the busy machine made of the rest of its run.
        # (A reading taken late, on a busy machine, may hold what the program burned since.)
        late = run.index_cpu_lateness()
        self.assertLess(run.index_cpu_times()[45], PAUSE / 3 + late[45] + late[44])
        self.assertLess(float(run.figure), run.wall - PAUSE / 2)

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
                    # A reading comes after its line was written, never before: by each line
                    # the session has burned at least what the program burned up to it. How
                    # much later is the machine's: on a busy one the terminal itself may pass
                    # a line on late, which the runner cannot see, so a late reading may move
                    # burn from one index to the next, while the sum above stays whole.
                    burned = 0.0
                    for index, reading in enumerate(run.cpu_arrivals[:51]):
                        burned += 0.02 * 1.4 ** (index - 40) if index >= 40 else 0.0
                        self.assertGreaterEqual(reading, burned - 0.005, index)
                    # After the last number the program burns nothing more, so the last index
                    # holds at most its own burn, however late its reading was.
                    late = run.index_cpu_lateness()
                    self.assertEqual(len(late), 51)
                    self.assertLess(cpu[50], 0.02 * 1.4 ** 10 + 0.01 + late[50])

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
                 ({"FAKE_FIGURE": "9" * 400}, [], {},
                  "wrong output: the time line's figure has 407 digits: no clock reaches it"),
                 # Output without end is cut where the benchmark's could never reach.
                 ({"FAKE_FLOOD": "1"}, [], {}, "wrong output: more than 64 KiB"),
                 ({"FAKE_PAUSED_INDEX": "45", "FAKE_SECONDS": "60"}, [], {"timeout": 1.0},
                  "timed out after 1 s, at F(45)"),
                 # A timeout is said as it was given, not rounded to whole seconds.
                 ({"FAKE_PAUSED_INDEX": "45", "FAKE_SECONDS": "60"}, [], {"timeout": 0.3},
                  "timed out after 0.3 s, at F(45)")]
        for env, arguments, options, words in cases:
            with self.subTest(words=words):
                run = fake_run(env, arguments, **options)
                self.assertTrue(run.problem.startswith(words), run.problem)
                self.assertLessEqual(len(run.output), program_run.MAX_OUTPUT)

    def test_a_timeout_is_kept_however_long_the_wait_for_output(self):
        # The wait for output between redraws must end at the deadline: with redraws 30 s
        # apart, a program silent for 5 s before F(45) is still ended at 0.5 s, before it
        # prints F(45), not when its lines next arrive.
        redraw = program_run.REDRAW
        program_run.REDRAW = 30.0
        try:
            run = fake_run({"FAKE_PAUSED_INDEX": "45", "FAKE_SECONDS": "5"}, timeout=0.5)
        finally:
            program_run.REDRAW = redraw
        self.assertEqual(run.problem, "timed out after 0.5 s, at F(45)")

    def test_what_it_leaves_running_is_ended(self):
        with tempfile.TemporaryDirectory() as folder:
            pid_file = os.path.join(folder, "left")
            run = fake_run({"FAKE_BACKGROUND": pid_file})
            pid = support.read_pid(pid_file)
            self.assertEqual(len(run.left_processes), 1)
            self.assertRegex(run.left_processes[0],
                             r"^sleep \(pid %d, [0-9]+\.[0-9]{2} s of processor time\)$" % pid)
            self.assertFalse(support.alive(pid))
        self.assertIsNone(run.problem)
        # The model judges it: not sound, and said as its problem, once.
        record = run_result.judged(run.record(1))
        self.assertEqual(record["problem"], "left a background process running; ended it: %s"
                         % run.left_processes[0])
        self.assertEqual(run_document.run_notes(record), [record["problem"]])

    def test_a_program_that_leaves_its_session_is_timed_ended_and_named(self):
        # A daemon's way out: a child calls setsid and forks again, and ends at once; the
        # grandchild, in a session of its own and orphaned, burns 0.6 s before F(45).
        with tempfile.TemporaryDirectory() as folder:
            pid_file = os.path.join(folder, "escapee")
            run = fake_run({"FAKE_ESCAPE": pid_file, "FAKE_ESCAPE_BURN": "0.6"})
            pid = support.read_pid(pid_file)
            self.assertFalse(support.alive(pid), "the escapee outlived the run")
        self.assertIsNone(run.problem)
        # Named with what it cost: the 0.6 s it burned, at least.
        name, cost = re.fullmatch(r"(escapee \(pid [0-9]+, out of its session), ([0-9.]+) s of "
                                  r"processor time\)", run.left_processes[0]).groups()
        self.assertEqual(name, "escapee (pid %d, out of its session" % pid)
        self.assertGreaterEqual(float(cost), 0.6 * 0.95)
        # Its processor time is the run's: all of it by F(45), however late the runner read
        # the lines before (the program itself only waited for it).
        self.assertGreaterEqual(sum(run.index_cpu_times()[:46]), 0.6 * 0.95)
        self.assertIn("ended it: escapee (pid %d, out of its session, " % pid,
                      flat("\n".join(run_document.run_notes(run.record(1)))))
        # Reaped: no zombie of it waits on the tool.
        self.assertIsNone(processes.read_process(pid))

    def test_a_quiet_stretch_is_said_on_the_heartbeat_stream(self):
        beats = io.StringIO()
        run = fake_run({"FAKE_PAUSED_INDEX": "45", "FAKE_SECONDS": "1.6"},
                       heartbeat=(beats, 0.5), name="fake")
        self.assertIsNone(run.problem)
        lines = beats.getvalue().splitlines()
        self.assertGreaterEqual(len(lines), 2, lines)
        for line in lines:
            self.assertRegex(line, r"^fake: F\(45\) for [0-9]+ s so far$")


# A process that takes the name whose bytes argv[1] spells in hex, then waits.
NAMED_PROCESS = ("import ctypes, sys, time\n"
                 "ctypes.CDLL(None).prctl(15, ctypes.c_char_p(bytes.fromhex(sys.argv[1])), 0, 0, 0)\n"
                 "print(flush=True)\n"
                 "time.sleep(120)\n")


class OtherProcesses(unittest.TestCase):
    """/proc as it is: names of any 15 bytes, processes that come and go as it is read."""

    NAMES = [b"\xff\xfe\x80 fib", b"x) R 1 1 (y", b") (", b"a b ) ( c \xc3("]

    def named(self, name, **options):
        process = subprocess.Popen([sys.executable, "-c", NAMED_PROCESS, name.hex()],
                                   stdout=subprocess.PIPE, **options)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        self.addCleanup(process.stdout.close)
        process.stdout.readline()  # named by now
        return process

    def test_any_name_is_read_and_the_run_is_timed(self):
        churn = subprocess.Popen(["sh", "-c", "while :; do /bin/true; done"],
                                 start_new_session=True)
        self.addCleanup(churn.wait)
        self.addCleanup(churn.kill)
        for name in self.NAMES:
            with self.subTest(name=name):
                # One elsewhere on the machine, and the program itself under that name.
                other = self.named(name, start_new_session=True)
                self.assertEqual(processes.read_process(other.pid).name, name)
                run = fake_run({"FAKE_NAME": name.hex(), "FAKE_BURN": "linear:0.0005"})
                self.assertIsNone(run.problem)
                self.assertEqual(len(run.index_cpu_times()), 51)
        # The runner itself, with all of them about: its runs are saved.
        with tempfile.TemporaryDirectory() as folder:
            export = os.path.join(folder, "result.json")
            result = support.run_tool("run_benchmark", ["--json", export] +
                                      support.fake_programs(folder, ["fake_opt"]),
                                      {"FAKE_NAME": self.NAMES[0].hex()})
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(len(result_file.load(export)["programs"][0]["runs"]), 1)

    def test_a_name_is_said_with_its_bytes_escaped(self):
        family = processes.Family()
        family.root = os.getpid()
        left = self.named(b"\xff) x\x1b]0;")
        self.assertRegex(family.end()[0], r"^\\xff\) x\\x1b\]0; \(pid %d, out of its "
                         r"session, [0-9.]+ s of processor time\)$" % left.pid)
        self.assertFalse(support.alive(left.pid))

    def test_a_process_gone_is_none(self):
        process = subprocess.Popen(["true"])
        process.wait()
        self.assertIsNone(processes.read_process(process.pid))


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
        # The header and the number lines; each run's figure is its own processor time.
        self.assertEqual(cleaned.splitlines()[:52], self.pipe.splitlines()[:52])
        for text in (cleaned, self.pipe):
            self.assertTrue(fibonacci_output.TIME_LINE.fullmatch(text.splitlines()[52]))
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
        self.assertEqual(text, "fibonacci_opt: about 1 min 00 s left; F(47) in about 4 s, 3 s on "
                               "it so far")


class RepeatedRuns(unittest.TestCase):
    def test_runs_interleave_and_sum_up_by_medians_and_json(self):
        with tempfile.TemporaryDirectory() as folder:
            programs = support.fake_programs(folder)
            log, export = os.path.join(folder, "runs.log"), os.path.join(folder, "summary.json")
            result = support.run_tool("run_benchmark", ["--runs", "3", "--details", "--json",
                                                        export] + programs, {"FAKE_RUN_LOG": log})
            self.assertEqual(result.returncode, 0, result.stderr)
            text = result.stdout
            order = support.logged(log)
            data = result_file.load(export)
            self.assertEqual(os.listdir(folder).count("summary.json"), 1)
            self.assertFalse([name for name in os.listdir(folder) if name.endswith(".tmp")])
        self.assertEqual(order, ["fake_opt", "fake_noopt"] * 3)
        headers = [line for line in text.splitlines() if line.startswith("== fake")]
        self.assertEqual(headers[:2], ["== fake_opt, run 1 of 3 ==", "== fake_noopt, run 1 of 3 =="])
        # Figures 0.1, 0.3, 0.5 for the first program, 0.2, 0.4, 0.6 for the second.
        self.assertIn("fake_opt median figure 0.300000 s over 3 runs (range 0.100000 .. 0.500000 s)",
                      flat(text))
        self.assertIn("fake_noopt median figure 0.400000 s over 3 runs (range 0.200000 .. 0.600000 s)",
                      flat(text))
        # Paired ratios 2, 4/3, 6/5: all above 1.
        self.assertIn("speed-up of fake_opt over fake_noopt: 1.33x, the median of the 3 paired "
                      "runs' ratios (75% interval 1.20x .. 2.00x, between their order statistics)",
                      flat(text))
        first, second = data["programs"]
        self.assertTrue(data["complete"])
        self.assertEqual(data["schema"], run_result.SCHEMA)
        self.assertEqual([r["figure"] for r in first["runs"]], [0.1, 0.3, 0.5])
        self.assertEqual([r["run"] for r in first["runs"]], [1, 2, 3])
        self.assertEqual((first["median_figure"], first["min_figure"], first["max_figure"]),
                         (0.3, 0.1, 0.5))
        self.assertEqual(second["median_figure"], 0.4)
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
        # The answer comes last, each figure with its spread.
        answer = flat(text[text.index("== Summary =="):])
        self.assertIn("fake_opt figure 0.300 s, median of 3 runs, range 0.100 .. 0.500 s", answer)
        self.assertIn("speed-up of fake_opt over fake_noopt: 1.33x (75% interval 1.20x .. 2.00x, "
                      "3 paired runs)", answer)
        # The summary shown is the result's, rendered.
        page = os.path.join(os.path.dirname(export), "summary.html")
        self.assertEqual(run_summary.render(data, True, [export, page]),
                         text[text.index("\n== Details ==") :])


class BadInput(support.ToolTestCase):
    def test_each_mistake_is_one_line_and_status_2_before_anything_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            opt, noopt = support.fake_programs(folder)
            os.mkdir(os.path.join(folder, "beside"))
            # The user's own files, each where the runner could be asked to write.
            users, users_page, beside_page = (os.path.join(folder, name) for name in (
                "notes.json", "page.html", os.path.join("beside", "new.html")))
            for path, text in ((users, '{"mine": true}\n'), (users_page, "<p>my notes</p>\n"),
                               (beside_page, "<p>my page</p>\n")):
                with open(path, "w") as file:
                    file.write(text)
            plain = os.path.join(folder, "not_executable")
            open(plain, "w").close()
            beside = os.path.dirname(beside_page)
            fifo = os.path.join(folder, "fifo")
            os.mkfifo(fifo)
            log = os.path.join(folder, "runs.log")
            tools_file = os.path.join(support.TOOLS, "summary.json")
            # A configuration file has a "schema" too; a link, even one to a result, is
            # not written through, and a dangling one makes nothing where it points.
            configuration = os.path.join(folder, "settings.json")
            with open(configuration, "w") as file:
                file.write('{"schema": "https://example.org/settings", "programs": []}\n')
            dangling, pointed = os.path.join(folder, "dangling.json"), os.path.join(folder, "made")
            os.symlink(pointed, dangling)
            result = os.path.join(folder, "result.json")
            with open(result, "w") as file:
                json.dump(document({name: growing(PHI) for name in ("fake_opt",)},
                                   names=("fake_opt",)), file)
            linked = os.path.join(folder, "linked.json")
            os.symlink(result, linked)
            # The runner's mark further down is no mark: only a file that begins with it is its.
            notes = os.path.join(folder, "notes.md")
            with open(notes, "w") as file:
                file.write("# my notes\n\n" + run_markdown.MARK + "\n")
            twin = os.path.join(folder, "twin.html")
            os.link(users_page, twin)
            bad_commands = {}
            for name, text in (("one", "[1]"), ("null", '[{"output": null}]'),
                               ("numbers", '[{"arguments": [1, 2]}]')):
                bad_commands[name] = os.path.join(folder, "commands-%s.json" % name)
                with open(bad_commands[name], "w") as file:
                    file.write(text)
            page = os.path.join(folder, "new.html")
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
                (["--json", configuration, opt],
                 "exists and is no result of the runner; not overwritten"),
                (["--json", dangling, opt],
                 "--json %s: a symbolic link (to %s); not written through" % (dangling, pointed)),
                (["--json", linked, opt], "a symbolic link (to %s); not written through" % result),
                (["--compile-commands", os.path.join(folder, "missing.json"), opt],
                 "missing.json: No such file or directory"),
                (["--compile-commands", users, opt],
                 "notes.json: not a compile_commands.json (a JSON list of compile commands)"),
                (["--compile-commands", bad_commands["one"], opt],
                 "commands-one.json: entry 0 is not an object"),
                (["--compile-commands", bad_commands["null"], opt],
                 "commands-null.json: entry 0: its 'output' is not text"),
                (["--compile-commands", bad_commands["numbers"], opt],
                 "commands-numbers.json: entry 0: its 'arguments' is not a list of text"),
                (["--markdown", notes, opt],
                 "--markdown %s: exists and is not made by the runner; not overwritten" % notes),
                (["--html", page, "--markdown", page, opt],
                 "--html %s and --markdown %s are one file: give each its own" % (page, page)),
                (["--json", page, "--html", page, opt],
                 "--json %s and --html %s are one file" % (page, page)),
                (["--html", users_page, "--markdown", twin, opt], "not made by the runner"),
                (["--json", fifo, opt], "not a regular file (a FIFO)"),
                (["--json", "/dev/null", opt], "not a regular file (a device or socket)"),
                (["--html", users_page, opt], "--html %s: exists and is not made by the runner; "
                                              "not overwritten" % users_page),
                # The page by default beside the result: the user's own one there is kept.
                (["--json", os.path.join(beside, "new.json"), opt],
                 "--html %s: exists and is not made by the runner" % beside_page),
                (["--markdown", fifo, opt], "--markdown %s: not a regular file (a FIFO)" % fifo),
                (["--markdown", opt, opt], "that is one of the programs; not overwritten"),
                (["--html", os.path.join(support.TOOLS, "page.html"), opt],
                 "lies among the runner's own files"),
                (["--counts", "--emulator", sys.executable, opt], "--counts under --emulator needs --pe-runner"),
                (["--pe-runner", os.path.join(folder, "missing"), opt], "no such runner of Windows code: "),
                (["--runs", "0", opt], "--runs must be 1 or more"),
                (["--runs", "many", opt], "invalid int value"),
                (["--timeout", "0", opt], "--timeout: must be a finite number of seconds above 0"),
                (["--timeout", "inf", opt], "--timeout: must be a finite number of seconds above 0"),
                (["--emulator", "no-such-emulator", opt], "no such emulator: no-such-emulator"),
                ([], "no program given"),
                (["--from", users], "--from %s: not a result of the runner" % users),
                (["--from", os.path.join(folder, "missing.json")],
                 "missing.json: No such file or directory"),
                (["--from", plain], "--from %s: not JSON" % plain),
                (["--from", result, opt], "--from renders a saved result; programs are for "
                 "measuring one"),
                (["--from", result, "--counts"], "--counts is for measuring one"),
                (["--from", result, "--html", users_page], "--html %s: exists and is not made "
                 "by the runner" % users_page),
            ]
            files = {path: contents(path)
                     for path in (opt, users, configuration, result, users_page, beside_page,
                                  notes)}
            for arguments, words in cases:
                with self.subTest(words=words):
                    result = support.run_tool("run_benchmark", arguments, {"FAKE_RUN_LOG": log},
                                              timeout=30)
                    self.assert_refused(result, "run_benchmark", words)
                    self.assertFalse(os.path.exists(log), "a program ran")
            # The folder where valgrind and the compilers make their files, checked before any run.
            for tmpdir, words in ((os.path.join(folder, "missing"), "no such folder"),
                                  (plain, "not a folder"), ("/proc", "cannot make a file there")):
                with self.subTest(TMPDIR=tmpdir):
                    result = support.run_tool("run_benchmark", ["--counts", opt],
                                              {"FAKE_RUN_LOG": log, "TMPDIR": tmpdir}, timeout=30)
                    self.assert_refused(result, "run_benchmark", "TMPDIR %s: %s" % (tmpdir, words))
                    self.assertFalse(os.path.exists(log), "a program ran")
            # Nothing was written where it was refused, nor beside it.
            self.assertEqual({path: contents(path) for path in files}, files)
            self.assertFalse(os.path.exists(tools_file))
            self.assertEqual(sorted(os.listdir(folder)),
                             ["beside", "commands-null.json", "commands-numbers.json",
                              "commands-one.json", "dangling.json", "fake_noopt", "fake_opt",
                              "fifo", "linked.json", "not_executable", "notes.json", "notes.md",
                              "page.html", "result.json", "settings.json", "twin.html"])
            self.assertEqual(os.listdir(beside), ["new.html"])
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
        self.assertRegex(result.stdout, r"fake_opt +figure 0\.[0-9]{3} s")

    def test_a_result_of_the_runner_is_overwritten_in_place(self):
        with tempfile.TemporaryDirectory() as folder:
            opt, = support.fake_programs(folder, ["fake_opt"])
            export = os.path.join(folder, "summary.json")
            markdown = os.path.join(folder, "summary.md")
            for mode in (None, 0o600, 0o640):
                if mode:
                    os.chmod(export, mode)
                result = support.run_tool("run_benchmark", ["--json", export, "--markdown",
                                                            markdown, opt])
                self.assertEqual(result.returncode, 0, result.stderr)
                if mode:  # the user's choice of who may read it stands
                    self.assertEqual(os.stat(export).st_mode & 0o777, mode)
            self.assertTrue(result_file.load(export)["complete"])
            # The page beside it, named after it, and the Markdown are the runner's own:
            # written over in place.
            page = os.path.join(folder, "summary.html")
            self.assertEqual(sorted(os.listdir(folder)),
                             ["fake_opt", "summary.html", "summary.json", "summary.md"])
            with open(page) as file:
                self.assertIn(run_page.GENERATOR_MARK, file.read())
            self.assertIn("%s, %s, %s" % (export, page, markdown), flat(result.stdout))
            # A second result beside it gets a page of its own; the first one's stays.
            before = contents(page)
            second = support.run_tool("run_benchmark", ["--json", os.path.join(
                folder, "second.json"), opt], cwd=folder)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertIn("second.json, second.html", flat(second.stdout))
            self.assertEqual(contents(page), before)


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

    def test_a_second_runner_on_the_same_result_refuses_at_its_start(self):
        arguments = self.arguments(names=["fake_opt"])
        env = self.environment(FAKE_PAUSED_INDEX="45", FAKE_SECONDS="60")
        first = self.start(arguments, env)
        support.read_pid(self.pid_file)
        os.remove(self.pid_file)
        second = support.run_tool("run_benchmark", arguments, env, timeout=30)
        support.ToolTestCase.assert_refused(
            self, second, "run_benchmark", "--json %s: another runner (pid %d) is saving its "
            "result there; not started" % (self.export, first.pid))
        self.assertFalse(os.path.exists(self.pid_file), "the second runner ran a program")
        # The first one's lock dies with it, even by SIGKILL; the next runner takes it over.
        first.kill()
        first.communicate(timeout=30)
        third = support.run_tool("run_benchmark", arguments, self.environment(), timeout=60)
        self.assertEqual(third.returncode, 0, third.stderr)
        self.assertTrue(result_file.load(self.export)["complete"])
        self.assertEqual(sorted(name for name in os.listdir(self.folder) if name.startswith(".")),
                         [], "the lock was left behind")

    def test_a_program_replaced_between_runs_stops_the_runs(self):
        # Each run of the program does something to its own file before it starts.
        touch = "touch \"$0\""
        same_size = ("%s -c 'import os, sys; p = sys.argv[1]; t = os.stat(p).st_mtime_ns; "
                     "d = open(p, \"rb\").read(); open(p, \"wb\").write(d.replace(b\"#AB\", b\"#BA\")); "
                     "os.utime(p, ns=(t, t))' \"$0\"" % sys.executable)
        cases = [("its bytes, same size and time", same_size, "its bytes changed (SHA-256 "),
                 ("grown", "echo '# grown' >> \"$0\"", "its size went from "),
                 ("removed", "rm \"$0\"", "it can no longer be read: No such file or directory"),
                 ("touched only: the same program", touch, None)]
        for title, action, words in cases:
            with self.subTest(title):
                self.setUp()
                program = os.path.join(self.folder, "fake_opt")
                with open(program, "w") as file:
                    file.write("#!/bin/sh\n%s\nexec %s %s\n#AB\n" % (
                        action, sys.executable, support.FAKE_PROGRAM))
                os.chmod(program, 0o755)
                result = support.run_tool("run_benchmark", ["--runs", "3", "--json", self.export,
                                                            program], self.environment(),
                                          timeout=60)
                data = result_file.load(self.export)
                if words is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(len(data["programs"][0]["runs"]), 3)
                    continue
                self.assertEqual(result.returncode, 4, result.stderr)
                line = "run_benchmark: stopped: %s changed before its run 2: %s" % (program, words)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith(line), result.stderr)
                self.assertIn("what was measured is in %s" % self.export, result.stderr)
                self.assertEqual(len(support.logged(self.log)), 1, "a run after the change")
                data = self.assert_kept(3, result.stderr, data["stopped"]["reason"], None,
                                        kept_runs=(1,))
                self.assertEqual((data["stopped"]["program"], data["stopped"]["run"]),
                                 ("fake_opt", 2))
                self.assertIn("STOPPED: %s changed before its run 2" % program, flat(result.stdout))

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
        self.assertIn("fake_opt figure 0.100 s, wall time", flat(out))
        self.assertIn("one sound run of 1", flat(out))
        self.assertIn("fake_noopt no sound run", flat(out))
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
        self.assertIn("fake_opt         figure 0.100 s", out)
        data = result_file.load(self.export)
        self.assertTrue(data["complete"])
        self.assertEqual([p["complete"] for p in data["programs"]], [True, True])
        self.assertEqual(len(data["failures"]), 1)
        self.assertIsNone(data["counts"])

    def test_a_process_left_running_is_part_of_the_answer(self):
        # A double fork out of its session: ended and named, with its cost, in the answer
        # itself, and the run not sound.
        escapee = os.path.join(self.folder, "escapee")
        process = self.start(self.arguments(names=("fake_opt",)),
                             self.environment(FAKE_ESCAPE=escapee, FAKE_ESCAPE_BURN="0.01"))
        out, err = process.communicate(timeout=60)
        pid = support.read_pid(escapee)
        self.assertFalse(support.alive(pid))
        self.assertEqual(process.returncode, 1, err)
        answer = flat(out[out.index("== Summary =="):])
        # Its other reasons, if a busy machine gave it any, may come first.
        self.assertRegex(answer, r"fake_opt UNSOUND: (?:[^;]*; )*left a background process running; ended "
                         r"it: escapee \(pid %d, out of its session, [0-9.]+ s of processor "
                         r"time\)" % pid)
        self.assertEqual(answer.count("left a background process"), 1)
        data = result_file.load(self.export)
        self.assertEqual(data["programs"][0]["sound_runs"], 0)

    @unittest.skipUnless(shutil.which("valgrind"), "no valgrind")
    def test_a_count_that_outlives_its_deadline_is_cut_short_and_said(self):
        # Under callgrind the programs sleep: each count is ended at the --timeout given.
        process = self.start(["--counts", "--timeout", "3"] + self.arguments(),
                             self.environment(FAKE_COUNTED_SLEEP="300"))
        out, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 1, err)
        for name in ("fake_opt", "fake_noopt"):
            self.assertIn("== counting %s under callgrind, for at most 3 s (--timeout) ==" % name,
                          out)
            self.assertIn("FAILED: counts: %s cut short at its deadline, 3 s (--timeout); not "
                          "counted" % name, flat(out))
        data = result_file.load(self.export)
        self.assertTrue(data["complete"])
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

    def test_a_page_that_cannot_be_written_at_the_end_keeps_the_result(self):
        pages = os.path.join(self.folder, "pages")
        os.mkdir(pages)
        page, markdown = os.path.join(pages, "run.html"), os.path.join(pages, "run.md")
        process = self.start(self.arguments("--html", page, "--markdown", markdown),
                             self.environment(FAKE_PAUSED_INDEX="45", FAKE_SECONDS="0.5"))
        support.wait_for(lambda: support.logged(self.log))  # the checks are behind it
        shutil.rmtree(pages)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 1, err)
        self.assertEqual(err.splitlines(), [
            "run_benchmark: could not write %s: No such file or directory" % path
            for path in (page, markdown)])
        data = result_file.load(self.export)
        self.assertTrue(data["complete"])
        self.assertIn("fake_noopt       figure", out)
        self.assertIn(self.export, flat(out))
        self.assertNotIn(page, out)

    def test_a_lying_figure_gets_no_speed_up(self):
        env = dict(FAKE_BURN="linear:0.0005", FAKE_FIGURE="0.000001")
        result = support.run_tool("run_benchmark", self.arguments("--details"), env)
        self.assertEqual(result.returncode, 1, result.stderr)
        text = flat(result.stdout)
        self.assertIn("fake_opt figure 0.000001 s, wall time", text)
        self.assertRegex(text, r"its figure, 0\.000001 s, is not the 0\.[0-9]+ s of processor "
                               r"time read from /proc \(beyond 5% and 0\.05 s\)")
        self.assertIn("no speed-up of fake_opt over fake_noopt: fake_opt has no sound run", text)
        self.assertNotRegex(text, "(?<!no )speed-up of fake_opt over fake_noopt: ")

    def test_a_failed_run_of_several_is_named_and_the_rest_still_count(self):
        programs = support.fake_programs(self.folder)
        # Runs are logged 1, 2, 3, ...: the fourth is fake_noopt's second.
        fourth = os.path.join(self.folder, "fourth_fails")
        with open(fourth, "w") as file:
            file.write("#!/bin/sh\nexport FAKE_STATUS=0\n"
                       "[ \"$(wc -l < %s 2>/dev/null)\" = 3 ] && export FAKE_STATUS=3\n"
                       "exec %s %s\n" % (self.log, sys.executable, support.FAKE_PROGRAM))
        os.chmod(fourth, 0o755)
        result = support.run_tool("run_benchmark", ["--runs", "3", "--details", programs[0],
                                                    fourth], {"FAKE_RUN_LOG": self.log})
        self.assertEqual(result.returncode, 1)
        self.assertIn("fourth_fails run 2 of 3 exited with status 3", flat(result.stdout))
        self.assertIn("fourth_fails median figure 0.400000 s over 2 runs", flat(result.stdout))
        # The answer names it first, before any verdict.
        answer = result.stdout[result.stdout.index("== Summary =="):]
        self.assertIn("fourth_fails UNSOUND: run 2 of 3 exited with status 3", flat(answer))
        self.assertLess(answer.index("UNSOUND"), answer.index("fourth_fails     time: "))
        self.assertIn("fourth_fails figure 0.400 s, median of 2 runs", flat(answer))

        self.assertIn("fourth_fails median figure 0.400000 s over 2 runs", flat(result.stdout))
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


    @unittest.skipUnless(support.Tmux.available(), "no tmux")
    def test_a_programs_escape_sequences_are_shown_not_obeyed(self):
        hostile = b"\x1b[?1049h\x1b[2J\x1b]0;PWNED\x07"
        shown = "\\x1b[?1049h\\x1b[2J\\x1b]0;PWNED\\x07"
        with tempfile.TemporaryDirectory() as folder:
            program, = support.fake_programs(folder, ["fake_opt"])
            terminal = support.Tmux("FAKE_BEFORE_20=%s FAKE_STDERR=\"$(printf 'oops\\033]0;PWNED"
                                    "\\007')\" TERM=xterm %s %s %s" % (
                                        hostile.hex(), sys.executable, RUNNER[1], program))
            try:
                before = terminal.state()
                support.wait_for(lambda: "exit=" in terminal.screen(), 60)
                screen, after = terminal.screen(), terminal.state()
            finally:
                terminal.close()
        # The terminal is left as it was: the main screen, its title its own.
        self.assertEqual(after, (False, before[1]))
        self.assertNotIn("PWNED", before[1])
        self.assertIn("exit=1", screen)
        # The bytes shown, escaped: as the line came, and in the answer's problem.
        self.assertIn(shown + "6765", screen)
        self.assertIn("UNSOUND: wrong output: line 21 is '%s6765', expected '6765'" % shown,
                      flat(screen))

    def test_a_programs_bytes_are_shown_faithfully(self):
        cases = [("non-ASCII digits", "\u0660.\u0660\u0660".encode(), "\u0660.\u0660\u0660"),
                 ("not UTF-8", b"\xff\xfe", "\\xff\\xfe"),
                 ("a backslash, a bidi override", "\\x1b\u202e".encode(), "\\\\x1b\\u202e")]
        for title, written, shown in cases:
            with self.subTest(title):
                run = fake_run({"FAKE_BEFORE_20": written.hex()})
                self.assertEqual(run.problem, "wrong output: line 21 is '%s6765', expected "
                                 "'6765' (F(20))" % shown)
        # A program's own name is shown too, wherever it goes.
        with tempfile.TemporaryDirectory() as folder:
            program, = support.fake_programs(folder, ["fake\x1b]0;PWNED\x07"])
            export = os.path.join(folder, "result.json")
            result = support.run_tool("run_benchmark", ["--json", export, program])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertNotIn("\x1b", result.stdout)
            self.assertIn("== fake\\x1b]0;PWNED\\x07 ==", result.stdout)
            self.assertEqual(result_file.load(export)["plan"]["programs"],
                             ["fake\\x1b]0;PWNED\\x07"])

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
        # Advised more runs than were made.
        for runs, advice in ((1, "--runs 3 or more"), (3, "--runs 6 or more"), (5, "--runs 10")):
            with self.subTest(runs=runs):
                data = document({"fibonacci_opt": noisy, "fibonacci_noopt": noisy}, runs=runs)
                self.assertIn("run it more times (%s" % advice,
                              data["programs"][0]["time_verdict"]["words"])
        low, high = self.verdict(below)["interval"]
        self.assertLess(high / low, PHI ** run_statistics.WIDEST_POWER)

    def test_measured_against_what_the_counts_predict(self):
        # A build whose counts predict 1.5 per index is sound at 1.5, not at 1.0.
        verdict = self.verdict(growing(1.5), 1.5, "its counts")
        self.assertEqual(verdict["outcome"], "consistent")
        self.assertIn("against 1.500 (its counts)", verdict["words"])
        self.assertEqual(self.verdict([0.5] * 51, 1.5, "its counts")["outcome"], "flagged")

    def test_calls_and_instructions_must_both_grow_as_the_texts(self):
        recorded = result_file.load(os.path.join(support.HERE, "summary_fixture.json"))["counts"]

        def counted(calls, instructions, growth):
            # Counted to index 32, projected by a recurrence that reaches 50.
            series = {"calls": [calls(i) for i in range(51)],
                      "instructions": [instructions(i) for i in range(51)]}
            return dict(recorded["fibonacci_opt"], calls=sum(series["calls"]),
                        instructions=sum(series["instructions"]), growth=growth,
                        counted=[{"index": i, "calls": series["calls"][i],
                                  "instructions": series["instructions"][i]} for i in range(33)],
                        per_index=series)
        fibonacci = fibonacci_output.fibonacci_numbers(50)
        windows = {"kind": "function", "name": "fibonacci_opt.exe", "n": 25, "calls": 51,
                   "text_calls": 242785, "instructions": 1513398, "growth": 1.617,
                   "main_runs_recursion": False, "counted": [
                       {"n": n, "calls": 2 * n + 1, "text_calls": 1, "instructions": 1}
                       for n in (23, 24, 25)]}
        cases = [
            ("GCC -O2, recorded: 5.7% of the calls, growing by phi", recorded["fibonacci_opt"],
             "consistent", "its real calls by 1.609 per index"),
            ("memoised, padded with loops that grow by phi", counted(
                lambda i: 3, lambda i: 40 + 4 * fibonacci[i], PHI), "flagged",
             "the growth of its real calls lies outside 1.470 .. 1.825"),
            ("memoised, not padded", counted(lambda i: 3, lambda i: 40 + i, 1.02), "flagged",
             "the growth of its instructions and real calls lies outside"),
            (".exe memoised, padded", windows, "flagged", "its real calls by 1.042 per index"),
            ("no fibonacci at all", counted(lambda i: 0, lambda i: 40 + 4 * fibonacci[i], PHI),
             "unverified", "NOT VERIFIED: no call of fibonacci was counted"),
            ("counts that follow no recurrence", dict(
                recorded["fibonacci_opt"], calls=None, instructions=None, growth=None,
                per_index={"calls": None, "instructions": None}), "unverified",
             "NOT VERIFIED: its counts follow no recurrence")]
        for title, counts, outcome, words in cases:
            with self.subTest(title):
                verdict = run_result.work_verdict(counts)
                self.assertEqual(verdict["outcome"], outcome, verdict["words"])
                self.assertIn(words, verdict["words"])
        # A program whose work cannot be verified is said to be so in the summary's first lines.
        data = document({"fibonacci_opt": growing(PHI), "fibonacci_noopt": growing(PHI)},
                        {"fibonacci_opt": cases[4][1], "fibonacci_noopt": recorded["fibonacci_noopt"]})
        self.assertEqual(run_result.unverified(data), ["fibonacci_opt"])
        head = flat("\n".join(run_summary.render(data).splitlines()[:6]))
        self.assertIn("fibonacci_opt work: NOT VERIFIED: no call of fibonacci was counted", head)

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
        self.assertIn("FLAGGED: its counted instructions grow by 1.020 and its real calls by",
                      opt["work_verdict"]["words"])
        self.assertEqual(noopt["work_verdict"]["outcome"], "consistent")
        self.assertAlmostEqual(noopt["work_verdict"]["share_of_text_calls"], 1.0)
        text = flat(run_summary.render(data, details=True))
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
        def runs(figures):  # timed by wall time, as under Wine: no processor time to check
            return [dict(run_record(growing(1.6), figure, number), index_cpu_seconds=None)
                    for number, figure in enumerate(figures, start=1)]
        origin = {"compiler": "x", "compile_commands": {}, "emulator": None, "valgrind": None,
                  "cpu": "x", "kernel": "x", "date": "x", "machine": machine_block.unnamed("x", "x")}
        plan = {"programs": ["a", "b"], "runs": len(first_figures), "counts": False, "timeout": None,
                "timing": run_result.BY_LINES}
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

    def test_a_figure_that_is_not_the_processor_time_makes_the_run_unsound(self):
        spent = [1e-9 * PHI ** i for i in range(51)]  # 73.7 s of processor time, index by index
        cases = [("the truth", sum(spent), None),
                 ("within the ticks of /proc", sum(spent) * 1.01, None),
                 ("a lie: next to nothing", 0.000001, "its figure, 0.000001 s, is not the 73.681 s"),
                 ("a lie: twice the time", 2 * sum(spent), "is not the 73.681 s of processor time")]
        for title, figure, problem in cases:
            with self.subTest(title):
                runs = [dict(run_record(spent, figure), run=number) for number in (1, 2, 3)]
                data = run_result.build(
                    {"programs": ["a", "b"], "runs": 3, "counts": False, "timeout": None,
                     "timing": run_result.BY_LINES},
                    {"a": runs, "b": [dict(run_record(spent, sum(spent)), run=n) for n in (1, 2, 3)]},
                    {"compiler": "x", "compile_commands": {}, "emulator": None, "valgrind": None,
                     "cpu": "x", "kernel": "x", "date": "x", "machine": machine_block.unnamed("x", "x")})
                found = data["programs"][0]["runs"][0]["problem"]
                if problem is None:
                    self.assertIsNone(found)
                    self.assertEqual(len(data["speed_ups"]), 1)
                else:
                    self.assertIn(problem, found)
                    self.assertEqual(data["speed_ups"], [])
                    self.assertEqual(data["missing_speed_ups"],
                                     ["no speed-up of a over b: a has no sound run"])

    def test_a_missing_speed_up_says_why(self):
        # A clock that never advanced: a figure of 0, and no processor time to belie it.
        zero = dict(run_record([0.0] * 51, 0.0), index_cpu_seconds=None)
        origin = {"compiler": "x", "compile_commands": {}, "emulator": None, "valgrind": None,
                  "cpu": "x", "kernel": "x", "date": "x", "machine": machine_block.unnamed("x", "x")}
        data = run_result.build({"programs": ["a", "b"], "runs": 1, "counts": False,
                                 "timeout": None, "timing": run_result.BY_LINES}, {"a": [zero], "b": [dict(run_record(growing(PHI)),
                                                                    index_cpu_seconds=None)]},
                                origin)
        self.assertEqual(data["missing_speed_ups"], ["no speed-up of a over b: the median figure "
                                                     "of a is 0.000000 s, nothing to divide by"])
        self.assertIn("no speed-up of a over b: the median figure", flat(run_summary.render(data)))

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
        text = run_summary.render(data, details=True)
        answer = text[text.index("== Summary =="):]
        self.assertIn("speed-up of fibonacci_opt over fibonacci_noopt: ", text)
        rows = [line for line in text.splitlines() if re.match(r"^   [0-9]{2} ", line)]
        self.assertEqual([int(row.split()[0]) for row in rows], list(range(40, 51)))
        self.assertIn("seconds per index, processor time, read from /proc as each line arrived:",
                      flat(text))
        self.assertEqual(flat(text).count("FLAGGED"), 2)  # in the details and in the answer
        self.assertIn("fibonacci_opt time: FLAGGED: 1.000 per index", flat(answer))
        self.assertIn("fibonacci_opt time: growth per index over 40..50 (Theil-Sen fit of log t): "
                      "FLAGGED: fitted growth 1.000", flat(text))
        for field in ("compiler: GNU 12.2.0", "fibonacci_opt: unknown", "machine: unnamed",
                      "processor: test", "kernel: Linux", "date: "):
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
                text = run_summary.render(data, details=True)
                self.assertEqual([line for line in text.splitlines() if len(line) > 80], [])
        text = run_summary.render(fixture, details=True)
        self.assertIn("   50    0.402    267 G    0.0015", text)
        self.assertIn("fibonacci_opt: /usr/bin/c++ -Wall", text)
        self.assertIn("its main runs part of the recursion itself",
                      flat(run_summary.render(stopped, details=True)))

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
        with tempfile.TemporaryDirectory() as tree:
            commands = os.path.join(tree, "compile_commands.json")
            with open(commands, "w") as file:
                json.dump([{"directory": tree, "command": "g++ -O2 -c fibonacci.cpp",
                            "output": "CMakeFiles/fibonacci_opt.dir/fibonacci.cpp.o"}], file)
            here = compile_commands.flags(commands, "fibonacci_opt", os.path.join(tree, "fibonacci_opt"))
            elsewhere = compile_commands.flags(commands, "fibonacci_opt", "/elsewhere/fibonacci_opt")
        self.assertEqual(here, "g++ -O2 -c fibonacci.cpp")
        self.assertTrue(elsewhere.startswith("unknown (not built in "))


    def test_the_compiler_is_read_from_the_compile_commands_unless_given(self):
        from measure import provenance
        with tempfile.TemporaryDirectory() as tree:
            compiler = os.path.join(tree, "c++")
            with open(compiler, "w") as file:
                file.write("#!/bin/sh\necho 'fakecc (Test 1) 12.2.0'\necho 'Copyright'\n")
            os.chmod(compiler, 0o755)
            programs = [shutil.copy(support.FAKE_PROGRAM, os.path.join(tree, name))
                        for name in ("fibonacci_opt", "fibonacci_noopt")]
            commands = os.path.join(tree, "compile_commands.json")
            with open(commands, "w") as file:
                json.dump([{"directory": tree, "command": "'%s' -O2 -c fibonacci.cpp" % compiler,
                            "output": "CMakeFiles/fibonacci_opt.dir/fibonacci.cpp.o"}], file)
            cases = [(None, commands, "fakecc (Test 1) 12.2.0 (%s)" % compiler),
                     ("GNU 12.2.0", commands, "GNU 12.2.0"),
                     (None, os.path.join(tree, "missing.json"), "unknown")]
            for given, where, expected in cases:
                with self.subTest(given=given, where=where):
                    self.assertEqual(provenance.gather(programs, given, where)["compiler"],
                                     expected)

# Results recorded by the runner: (file, busy or quiet). The real programs' runs were made while
# other jobs kept the machine busy; the quiet one is of fakes that burn the recursion's growth
# of processor time, the FLAGGED one of a fake whose time grows by about 1 per index.
RECORDED = {"one run, quiet": ("one_run.json", False),
            "three runs": ("three_runs.json", None),
            "FLAGGED": ("flagged.json", None),
            "busy": ("busy.json", True)}
SCREEN = 24  # rows of the smallest terminal the answer must fit
SAVED = ["build/benchmark/run_benchmark.json", "build/benchmark/run_benchmark.html"]


def recorded(name):
    return result_file.load(os.path.join(support.HERE, "results", RECORDED[name][0]))


class LastScreen(unittest.TestCase):
    """What stays on a terminal of 24 rows after the run: the answer, whatever came above it."""

    def test_the_last_screen_holds_the_answer(self):
        for title in RECORDED:
            data = recorded(title)
            for details in (False, True):
                with self.subTest(title, details=details):
                    lines = run_summary.render(data, details, SAVED).splitlines()
                    screen = lines[-SCREEN:]
                    self.assertEqual([line for line in lines if len(line) > 80], [])
                    self.assertIn("== Summary ==", screen)
                    text = flat("\n".join(screen[screen.index("== Summary =="):]))
                    for speed_up in data["speed_ups"]:
                        self.assertIn("speed-up of %s over %s: %.2fx" % (
                            speed_up["of"], speed_up["over"], speed_up["figure"]), text)
                        if speed_up["interval"]:
                            self.assertIn("%.0f%% interval %.2fx .. %.2fx" % (
                                (100 * speed_up["coverage"],) + tuple(speed_up["interval"])),
                                text)
                        if speed_up["instructions_ratio"]:
                            self.assertIn("%.2fx fewer instructions x %.2fx faster" % (
                                speed_up["instructions_ratio"],
                                speed_up["per_instruction_ratio"]), text)
                    for program in data["programs"]:
                        self.assertIn("%s figure %.3f s" % (program["name"],
                                                            program["median_figure"]), text)
                        if data["plan"]["runs"] > 1:
                            self.assertIn("range %.3f .. %.3f s" % (
                                program["min_figure"], program["max_figure"]), text)
                        for kind in ("work", "time"):
                            if program["%s_verdict" % kind]:
                                self.assertEqual(text.count("%s %s: " % (program["name"], kind)), 1)
                    # Whatever is FLAGGED, busy or a change of speed comes before every sound
                    # verdict.
                    ranks = [0 if re.search("FLAGGED|busy:|changed speed", line) else 1
                             for line in screen if re.search(r"^\S+ +(work|time|the machine)", line)]
                    self.assertEqual(ranks, sorted(ranks))

    def test_the_details_come_above_the_same_answer(self):
        data = recorded("three runs")
        short, long = run_summary.render(data, False, SAVED), run_summary.render(data, True, SAVED)
        # The same answer, but for where the rest is: --details, or only the files.
        answer = short.split("\nthe counts, every index")[0]
        self.assertTrue(long.split("\nsaved in ")[0].endswith(answer), long[-800:])
        self.assertIn("saved in %s" % ", ".join(SAVED), flat(long[-300:]))
        self.assertIn("seconds per index", long[: -len(short)])
        self.assertNotIn("seconds per index", short)
        self.assertIn("--details", short)

    def test_one_run_says_once_what_more_runs_give(self):
        for title in RECORDED:
            data = recorded(title)
            with self.subTest(title):
                text = flat(run_summary.render(data, True, SAVED))
                note = "one run each: a single figure has no spread"
                self.assertEqual(text.count(note), 1 if data["plan"]["runs"] == 1 else 0)
                if data["plan"]["runs"] == 1:
                    self.assertIn("--runs 3 or more", flat(run_summary.render(data)[-300:]))

    def test_a_busy_machine_is_named_and_a_quiet_one_is_not(self):
        for title, (_, busy) in RECORDED.items():
            if busy is None:
                continue
            data = recorded(title)
            with self.subTest(title):
                text = flat(run_summary.render(data))
                self.assertEqual("the machine was busy:" in text, busy)
                self.assertEqual([bool(p["machine"]["busy"]) for p in data["programs"]],
                                 [busy] * len(data["programs"]))
                self.assertEqual("not this processor's own" in text, busy)
                self.assertEqual(data["speed_ups"][0]["busy_machine"], busy)

    def test_a_sum_that_misses_the_figure_is_a_note(self):
        data = document({"fibonacci_opt": growing(PHI), "fibonacci_noopt": growing(PHI)})
        data["programs"][0]["cpu_against_figure"] = 0.05
        text = flat(run_summary.render(data, details=True))
        self.assertIn("fibonacci_opt note: the indices' processor times miss the figure by "
                      "5.000%", text)
        self.assertNotIn("NOT within", text)

    def test_the_status_line_keeps_the_time_left_at_80_and_60_columns(self):
        run = program_run.Run("fibonacci_noopt")
        total = 0.0
        for i in range(45):
            total += 1e-8 * PHI ** i
            run.arrivals.append(total)
        text = status_line.StatusLine(io.StringIO()).text(run, 10.0)  # F(45) takes some 25 s
        for columns in (80, 60):
            with self.subTest(columns=columns):
                shown = text[: columns - status_line.MARGIN]
                self.assertRegex(shown, r"^fibonacci_noopt: about [0-9]+ min [0-9]{2} s left;")


class BusyMachine(unittest.TestCase):
    def test_a_run_beside_a_job_on_every_processor_is_named_busy(self):
        processors = len(os.sched_getaffinity(0))
        # One more than the processors: the program has to wait for one as well.
        burners = [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                    start_new_session=True) for _ in range(processors + 1)]
        try:
            with tempfile.TemporaryDirectory() as folder:
                program, = support.fake_programs(folder, ["fake_opt"])
                export = os.path.join(folder, "result.json")
                result = support.run_tool("run_benchmark", ["--json", export, program],
                                          {"FAKE_BURN": "geometric:0.01:1.618"}, timeout=120)
                data = result_file.load(export)
        finally:
            for burner in burners:
                burner.kill()
                burner.wait()
        self.assertEqual(result.returncode, 0, result.stderr)
        machine = data["programs"][0]["machine"]
        self.assertTrue(machine["busy"], machine)
        self.assertIn("fake_opt the machine was busy: other work kept", flat(result.stdout))
        reading = data["programs"][0]["runs"][0]["machine"]
        self.assertEqual(reading["processors"], os.cpu_count())
        self.assertGreater(reading["wall"], 1.0)


    def test_the_verdict_and_the_table_come_from_the_same_readings(self):
        def reading(others, wall=30.0):
            return {"processors": 15, "wall": wall, "own_share": 0.97, "others": others,
                    "load": [4.0, 5.0]}
        data = document({"fibonacci_opt": growing(PHI), "fibonacci_noopt": growing(PHI)},
                        runs=3)
        opt, noopt = data["programs"]
        # Under half of the other 14 processors: not busy, and said with its own figure. A run
        # too short to judge and an unsound one are in the table, marked as left out.
        for run, machine in zip(opt["runs"], (reading(4.55), reading(12.0, wall=0.4),
                                              reading(2.0))):
            run["machine"] = machine
        noopt["runs"][0]["machine"] = reading(13.0)
        noopt["runs"][1].update(machine=reading(1.0), problem="exited with status 1")
        for program in (opt, noopt):
            program["machine"] = busy_verdict.program_readings(program["runs"])
        self.assertFalse(opt["machine"]["busy"])
        self.assertEqual(opt["machine"]["words"], "the machine was not busy: other work kept 4.5 "
                         "of 15 processors busy (load 5.0), no more than half of the other 14; it "
                         "got 0.97 of a processor, at worst over 2 runs")
        self.assertTrue(noopt["machine"]["busy"])
        rows = run_document.machine_table(data).rows
        self.assertEqual([(row[0], row[1], row[3], row[6]) for row in rows], [
            ("fibonacci_opt", "1", "4.55", "yes"), ("fibonacci_opt", "2", "12.00",
                                                    "no: shorter than 1 s"),
            ("fibonacci_opt", "3", "2.00", "yes"), ("fibonacci_noopt", "1", "13.00", "yes"),
            ("fibonacci_noopt", "2", "1.00", "no: not sound")])
        page = flat(run_page.render(data))
        self.assertIn("fibonacci_opt: the machine was not busy: other work kept 4.5 of 15", page)
        self.assertIn("fibonacci_noopt: the machine was busy: other work kept 13.0 of 15", page)
        self.assertNotIn("quiet", page)

class SpeedChange(unittest.TestCase):
    """The time per instruction of each index, which holds while the machine keeps its speed."""

    INSTRUCTIONS = [round(15 * PHI ** i) for i in range(51)]  # 3.4 G at F(40)

    def runs(self, *per_instruction):
        """Runs whose index i took INSTRUCTIONS[i] times per_instruction[k](i) seconds."""
        return [run_record([c * rate(i) for i, c in enumerate(self.INSTRUCTIONS)],
                           number=number)
                for number, rate in enumerate(per_instruction, start=1)]

    def detect(self, *per_instruction):
        counts = {"per_index": {"instructions": self.INSTRUCTIONS}}
        return speed_change.detect(self.runs(*per_instruction), counts)

    def test_a_step_a_drift_runs_apart_and_a_steady_machine(self):
        jitter = [1.0, 1.03, 0.98, 1.02, 0.99, 1.01, 0.97, 1.02, 1.0, 0.98, 1.03] * 5 + [1.0]

        def noisy(rate):
            return lambda i: rate(i) * jitter[i]
        step = noisy(lambda i: 8e-11 if i < 45 else 4.7e-11)
        drift = noisy(lambda i: 8e-11 * 1.06 ** (i - 40))
        steady = noisy(lambda i: 5e-11)
        slower = noisy(lambda i: 6.2e-11)
        cases = [("a step", (step,), ["step"], None,
                  "the machine changed speed at F(45), 1.7x: 0.08 ns per instruction before, "
                  "0.047 ns after"),
                 ("a drift, not a step", (drift,), ["drift"], None,
                  "the machine's speed drifted, 1.7x from F(40) to F(50) in its time per "
                  "instruction"),
                 ("two runs apart", (steady, slower), [], 1.24,
                  "the machine changed speed between runs, 1.24x: run 2 took"),
                 ("steady", (steady, steady, noisy(lambda i: 5.1e-11)), [], None, None)]
        for title, rates, kinds, between, words in cases:
            with self.subTest(title):
                found = self.detect(*rates)
                self.assertEqual([shape["kind"] for shape in found["within"]], kinds)
                if between is None:
                    self.assertIsNone(found["between"])
                else:
                    self.assertAlmostEqual(found["between"]["ratio"], between, places=2)
                if words is None:
                    self.assertIsNone(found["words"])
                else:
                    self.assertIn(words, found["words"])
        # Indices of a few milliseconds are timed by when their lines were read: nothing said.
        self.assertIsNone(self.detect(noisy(lambda i: 1e-13 if i < 45 else 3e-13)))
        # A step where it is: at the index after it, whichever way it goes.
        for index in (43, 46, 48):
            with self.subTest(at=index):
                found = self.detect(noisy(lambda i, at=index: 5e-11 if i < at else 9e-11))
                self.assertEqual(found["within"][0]["index"], index)

    def test_the_recorded_step_is_said_beside_the_figure(self):
        # Recorded: 0.098 ns per instruction up to F(42), 0.050 from F(43), one wild index.
        data = recorded("busy")
        opt, noopt = data["programs"]
        self.assertEqual([(s["kind"], s["index"]) for s in opt["speed_change"]["within"]],
                         [("step", 43)])
        self.assertIsNone(noopt["speed_change"]["words"])
        answer = flat(run_summary.render(data))
        self.assertIn("fibonacci_opt the machine changed speed at F(43), 1.9x", answer)
        self.assertIn("the machine changed speed at F(43), 1.9x", flat(run_page.render(data)))
        # Uncounted, the text's calls are the work: a time that grows by 1 is no drift.
        flagged = recorded("FLAGGED")
        self.assertEqual([p["speed_change"]["within"] for p in flagged["programs"]], [[], []])


class RenderAgain(unittest.TestCase):
    def test_every_recorded_result_renders_again_without_running(self):
        # Each recorded result, its summary, details, page and Markdown, as the runner made them.
        for title, (name, _) in RECORDED.items():
            source = os.path.join(support.HERE, "results", name)
            data = recorded(title)
            # Recorded by the runner of schema 3: read in the current one, what it lacks derived.
            with open(source) as file:
                self.assertEqual(json.load(file)["schema"], 3)
            self.assertEqual(data["schema"], run_result.SCHEMA)
            self.assertTrue(all("speed_change" in program for program in data["programs"]))
            with self.subTest(title), tempfile.TemporaryDirectory() as folder:
                page, markdown = (os.path.join(folder, "again" + end) for end in (".html", ".md"))
                result = support.run_tool("run_benchmark", [
                    "--from", source, "--details", "--html", page, "--markdown", markdown],
                    cwd=folder, timeout=60)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(result.stdout, run_summary.render(
                    data, True, [source, "again.html", "again.md"]))
                self.assertEqual(contents(page), run_page.render(data).encode())
                self.assertEqual(contents(markdown), run_markdown.render(data).encode())
                self.assertEqual(sorted(os.listdir(folder)), ["again.html", "again.md"])
                # Without --details, the answer alone; the file named as typed from here.
                short = support.run_tool("run_benchmark", ["--from", source], timeout=60,
                                         cwd=support.HERE)
                self.assertEqual(short.stdout, run_summary.render(
                    data, False, [os.path.join("results", name)]))


class Tampered(support.ToolTestCase):
    """A saved result whose derived figures its own runs contradict is not rendered."""

    def test_figures_that_its_runs_contradict_are_refused(self):
        with open(os.path.join(support.HERE, "results", "three_runs.json")) as file:
            saved = json.load(file)

        def edited(change):
            document = copy.deepcopy(saved)
            change(document)
            return document
        speed_up = lambda **fields: edited(lambda d: d["speed_ups"][0].update(fields))
        opt = lambda **fields: edited(lambda d: d["programs"][0].update(fields))
        cases = [
            ("a speed-up of -3", speed_up(figure=-3),
             "speed_ups[0].figure is -3, where its runs give 8.0891"),
            ("an interval (9, 1)", speed_up(interval=[9, 1]),
             "speed_ups[0].interval is [9, 1], where its runs give [7.58255, 8.34453]"),
            ("over a program not there", speed_up(over="fibonacci_O3"),
             "speed_ups[0].over is 'fibonacci_O3', where its runs give 'fibonacci_noopt'"),
            ("999 sound runs of 3", opt(sound_runs=999),
             "programs[0].sound_runs is 999, where its runs give 3"),
            ("a range (100, 1)", opt(min_figure=100, max_figure=1),
             "programs[0].min_figure is 100, where its runs give 32.8592"),
            ("a median that no run has", opt(median_figure=1.5),
             "programs[0].median_figure is 1.5, where its runs give 33.2122"),
            ("a verdict turned", edited(lambda d: d["programs"][1]["time_verdict"].update(
                outcome="flagged")),
             "programs[1].time_verdict.outcome is 'flagged', where its runs give 'consistent'"),
            ("a speed-up removed", edited(lambda d: d.update(speed_ups=[])),
             "speed_ups holds 0 entries, where its runs give 1"),
            ("a series reversed", opt(index_seconds=saved["programs"][0]["index_seconds"][::-1]),
             "programs[0].index_seconds[0] is 13.7745, where its runs give 0.0072422"),
            ("a run made unsound by its figure", edited(
                lambda d: d["programs"][0]["runs"][0].update(figure=100.0)),
             "programs[0].complete is True, where its runs give False"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for title, document, words in cases:
                with self.subTest(title):
                    path = os.path.join(folder, "tampered.json")
                    with open(path, "w") as file:
                        json.dump(document, file)
                    result = support.run_tool("run_benchmark", ["--from", path], cwd=folder,
                                              timeout=60)
                    self.assert_refused(result, "run_benchmark", "--from %s: %s" % (path, words))
                    self.assertEqual(os.listdir(folder), ["tampered.json"])


@unittest.skipUnless(support.PAGE_DRIVER, "no Chromium, Node.js or tests/browser/node_modules")
class Page(unittest.TestCase):
    """The result as a page, in Chromium: what a reader sees, from the result alone."""

    def test_the_page_shows_the_results_figures_and_nothing_fails(self):
        for title in RECORDED:
            data = recorded(title)
            with self.subTest(title), tempfile.TemporaryDirectory() as folder:
                page = os.path.join(folder, "run_benchmark.html")
                with open(page, "w") as file:
                    file.write(run_page.render(data))
                seen, errors = support.drive_page("run_page_check.js", "file://" + page, folder)
                self.assertEqual(errors, [])
                self.assertEqual(seen["fetched"], [])
                self.assertEqual(seen["violations"], [])
                self.assertEqual(seen["phone_overflow"], 0)
                phone = seen["phone"]
                self.assertTrue(phone["text_px"])
                self.assertGreaterEqual(min(phone["text_px"]), 11)
                self.assertEqual((phone["broken"], phone["wider"]), ([], []))
                text = flat(seen["text"])
                # The answer first: the verdicts before the plots and the tables.
                self.assertEqual(seen["headings"][0], "Summary")
                for program in data["programs"]:
                    self.assertIn("%.6f" % program["median_figure"], text)
                    for kind in ("work", "time"):
                        if program["%s_verdict" % kind]:
                            self.assertIn(flat(program["%s_verdict" % kind]["words"]), text)
                for speed_up in data["speed_ups"]:
                    self.assertIn(flat(speed_up["words"]), text)
                plots = {plot["label"]: plot for plot in seen["plots"]}
                # A point for each fitted index of each program at least.
                self.assertGreaterEqual(plots["seconds per index, logarithmic"]["marks"],
                                        11 * len(data["programs"]))
                self.assertEqual("the speed-up split into two factors" in plots,
                                 bool(data["speed_ups"][0]["instructions_ratio"]))
                # Busy or not, the machine's words are its readings' own.
                self.assertIn("The machine", seen["headings"])
                for program in data["programs"]:
                    self.assertIn(program["machine"]["words"], text)


class Markdown(unittest.TestCase):
    def test_the_tables_paste_as_markdown(self):
        data = recorded("three runs")
        text = run_markdown.render(data)
        tables = re.findall(r"((?:^\|.*\|\n)+)", text, re.M)
        self.assertGreaterEqual(len(tables), 4)
        for table in tables:
            rows = table.splitlines()
            self.assertRegex(rows[1], r"^\|(-+:?\|)+$")
            self.assertEqual({row.count(" | ") for row in rows[:1] + rows[2:]},
                             {rows[0].count(" | ")})
        for program in data["programs"]:
            self.assertIn("| %s | %d | %.6f |" % (program["name"], program["sound_runs"],
                                                   program["median_figure"]), text)
        self.assertIn("| 50 | %.3f |" % data["programs"][0]["index_cpu_seconds"][50], text)

    def test_a_result_stopped_before_any_run_is_said_so_without_empty_tables(self):
        made = document({"fibonacci_opt": growing(PHI), "fibonacci_noopt": growing(PHI)})
        data = run_result.build(made["plan"], {}, made["provenance"], stopped={
            "reason": "interrupted", "signal": "SIGINT", "stage": "runs",
            "program": "fibonacci_opt", "run": 1, "of": 1, "index": 3})
        for text in (run_markdown.render(data), run_page.render(data)):
            self.assertIn("INTERRUPTED by SIGINT during fibonacci_opt, at F(3)", text)
        tables = re.findall(r"((?:^\|.*\|\n)+)", run_markdown.render(data), re.M)
        self.assertEqual([len(table.splitlines()) > 2 for table in tables], [True])


NAMED = ("counts", "provenance.compile_commands", "provenance.programs")  # objects keyed by program name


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


def documented_fields():
    with open(os.path.join(support.HERE, "..", "docs", "runner.md")) as file:
        text = file.read()
    table = text[text.index("## The JSON"):text.index("## Comparing two saved runs")]
    return set(re.findall(r"^\| `([^`]+)` \|", table, re.M))


class Documentation(unittest.TestCase):
    def test_the_json_table_lists_every_field_of_the_results_shape(self):
        # The shape the reader checks, so that a field added to it is documented even before
        # a test writes it.
        named = shape_fields.paths(result_file.DOCUMENT) | {"schema", "schema_version"}
        self.assertIn("programs[].runs[].figure", named)
        documented = documented_fields()
        # An object keyed by names in the shape is documented by its keys (recurrences.calls).
        missing = [path for path in named if not any(
            re.fullmatch(re.escape(path).replace(re.escape("<name>"), "[^.]+"), field)
            for field in documented)]
        self.assertEqual(sorted(missing), [], "in the shape, not documented")
        # The version it gives is the runner's, and the older ones it says are read are read.
        with open(os.path.join(support.HERE, "..", "docs", "runner.md")) as file:
            version = re.search(r"^\| `schema_version` \| ([0-9]+): (.*)$", file.read(), re.M)
        self.assertEqual(int(version.group(1)), run_result.SCHEMA_VERSION)
        older = re.search(r"results of ([0-9, and]+) are read", version.group(2))
        self.assertEqual(sorted(map(int, re.findall(r"[0-9]+", older.group(1)))),
                         sorted(run_result.OLDER))

    def test_the_json_table_lists_every_field_the_runner_writes(self):
        documented = documented_fields()
        native = program_counts_record("fibonacci_opt", PHI, 1, 1000)
        windows = {"kind": "function", "name": "w", "n": 25, "calls": 1, "instructions": 2,
                   "text_calls": 3, "growth": PHI, "main_runs_recursion": False,
                   "counted": [{"n": 23, "calls": 1, "text_calls": 1, "instructions": 2}]}
        data = document({"fibonacci_opt": growing(PHI), "fibonacci_noopt": growing(PHI)},
                        {"fibonacci_opt": native, "fibonacci_noopt": windows})
        data["stopped"] = {"reason": "interrupted", "signal": "SIGINT", "stage": "runs",
                           "program": None, "run": None, "of": None, "index": None}
        data["provenance"]["compile_commands"] = {"fibonacci_opt": "c++"}
        first = data["programs"][0]
        first["runs"][0]["machine"] = {"processors": 2, "wall": 2.0, "own_share": 1.0,
                                       "others": 0.0, "load": [0.5, 1.0]}
        first["machine"] = busy_verdict.program_readings(first["runs"])
        # A step in one run and runs apart, beside the drift of the first program's.
        second = data["programs"][1]
        second["speed_change"]["within"].append({"kind": "step", "run": 1, "index": 45,
                                                 "ratio": 1.7, "before": 8e-11, "after": 4.7e-11})
        second["speed_change"]["between"] = {"ratio": 1.24, "slowest": 1, "fastest": 2,
                                             "slowest_level": 6.2e-11, "fastest_level": 5e-11,
                                             "noise": 0.02}
        written = field_paths(data)
        self.assertEqual(sorted(written - documented), [], "written, not documented")
        self.assertEqual(sorted(documented - written), [], "documented, not written")


@unittest.skipUnless(shutil.which("valgrind") and shutil.which("c++"), "no valgrind or no c++")
class WrongPrograms(unittest.TestCase):
    """Two programs that print the right lines without the recursion's work, built here and
    counted for real: one memoised and padded so that its instructions grow by phi, one
    with no fibonacci at all."""

    def test_neither_is_told_it_does_the_work(self):
        source = os.path.join(support.HERE, "wrong_program.cpp")
        with tempfile.TemporaryDirectory() as folder:
            memoised, plain = (os.path.join(folder, name) for name in ("memoised", "no_fibonacci"))
            for program, flags in ((memoised, ["-DMEMOISED"]), (plain, [])):
                subprocess.run(["c++", "-O2"] + flags + ["-o", program, source], check=True)
            result = support.run_tool("run_benchmark", ["--counts", memoised, plain], timeout=300)
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        summary = result.stdout[result.stdout.index("== Summary =="):]
        head = flat("\n".join(summary.splitlines()[:4]))
        self.assertIn("no_fibonacci work: NOT VERIFIED: no call of fibonacci was counted", head)
        self.assertRegex(flat(summary), r"memoised work: FLAGGED: instr\. 1\.6[0-9]+, calls 1\.000 "
                                        r"per index")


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
        last = program_counts.last_counted()
        self.assertEqual([r["calls"] for r in noopt.counted],
                         [recurrence_fit.text_calls(i) for i in range(last + 1)])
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
        text = flat(run_summary.render(data, details=True))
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
    support.main()
