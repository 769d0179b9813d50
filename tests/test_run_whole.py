#!/usr/bin/env python3
"""run_whole.py, the programs run whole where the runner cannot go: on the fake
program with its output on a pipe, on a system stripped of what Windows lacks
(no pseudo-terminal, no terminal control, no file locks, no SIGHUP); the runs'
figures summed by the runner's own code into the runner's result, marked as
made by whole runs and read back; a wrong output, a failed run, a runaway and
a timeout each refused in the result; an interrupt that ends the program and
keeps what was measured; bad input stopped before any run."""

import json
import os
import signal
import subprocess
import sys
import tempfile

import support
from model import result_file
from model import run_result

# What a Windows Python lacks, taken away before the tool is run: were any of it needed on the
# whole runs' path, at import or later, the run fails here as it would there.
AS_ON_WINDOWS = r"""
import os, runpy, signal, sys
class NotOnWindows:
    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] in ("pty", "tty", "termios", "fcntl", "resource"):
            raise ImportError("%s: not on Windows" % name)
sys.meta_path.insert(0, NotOnWindows())
for name in ("pty", "tty", "termios", "fcntl", "resource"):
    sys.modules.pop(name, None)
del signal.SIGHUP, signal.pthread_sigmask, os.sched_getaffinity
sys.argv = sys.argv[1:]
sys.path.insert(0, os.path.dirname(sys.argv[0]))
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def as_on_windows(arguments, env, folder):
    """The tool run as a Windows Python would run it, with nothing on the PATH but what runs
    the fake program: no cmake, no compiler, no systemd-detect-virt."""
    path = os.path.join(folder, "bin")
    os.mkdir(path)
    os.symlink(sys.executable, os.path.join(path, "python3"))
    os.symlink("/usr/bin/env", os.path.join(path, "env"))
    return subprocess.run([sys.executable, "-c", AS_ON_WINDOWS,
                           os.path.join(support.TOOLS, "run_whole.py")] + arguments,
                          env=dict(os.environ, PATH=path, **env), capture_output=True,
                          text=True, timeout=300)


class WholeRuns(support.ToolTestCase):
    """Three runs of two programs, made once, as a Windows Python would make them."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        folder = cls.scratch.name
        cls.programs = support.fake_programs(folder)
        cls.saved = os.path.join(folder, "whole.json")
        # The fake's figure is a tenth of a second more in each run it logs: 0.1 .. 0.6.
        cls.result = as_on_windows(
            ["--runs", "3", "--machine", "lab-w", "--json", cls.saved] + cls.programs,
            {"FAKE_ON_A_PIPE": "1", "FAKE_RUN_LOG": os.path.join(folder, "runs.log")}, folder)
        cls.document = result_file.load(cls.saved)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_each_run_is_checked_and_its_figures_kept(self):
        self.assertEqual((self.result.returncode, self.result.stderr), (0, ""))
        document = self.document
        self.assertTrue(document["complete"])
        self.assertEqual(document["plan"]["timing"], run_result.WHOLE_RUNS)
        self.assertEqual(document["provenance"]["machine"]["name"], "lab-w")
        opt, noopt = document["programs"]
        self.assertEqual([run["figure"] for run in opt["runs"]], [0.1, 0.3, 0.5])
        self.assertEqual([run["figure"] for run in noopt["runs"]], [0.2, 0.4, 0.6])
        for program in (opt, noopt):
            self.assertTrue(program["complete"])
            for run in program["runs"]:
                self.assertIsNone(run["problem"])
                self.assertGreaterEqual(run["wall"], run["figure"])
                self.assertEqual((run["index_seconds"], run["index_cpu_seconds"],
                                  run["machine"]), ([], None, None))
            self.assertIsNone(program["time_verdict"])
            self.assertIsNone(program["timed_by"])
        self.assertEqual((opt["median_figure"], opt["min_figure"], opt["max_figure"]),
                         (0.3, 0.1, 0.5))
        # The runner's own speed-up: the median of the paired runs' ratios, with its interval.
        speed_up = document["speed_ups"][0]
        self.assertEqual([round(r, 9) for r in speed_up["paired_ratios"]],
                         [2.0, round(0.4 / 0.3, 9), 1.2])
        self.assertAlmostEqual(speed_up["figure"], 0.4 / 0.3)
        self.assertIsNotNone(speed_up["interval"])

    def test_the_result_is_the_runners_and_says_how_it_was_made(self):
        self.assertIsNone(result_file.contradiction(self.document))
        with open(self.saved) as file:
            self.assertEqual(json.load(file)["schema_version"], run_result.SCHEMA_VERSION)
        text = support.flat(self.result.stdout)
        self.assertIn("whole runs, no line timing", text)
        self.assertIn("== fake_opt, run 2 of 3 ==", text)
        self.assertIn("or in %s" % self.saved, text)
        again = support.run_tool("run_benchmark", ["--from", self.saved, "--details"])
        self.assertEqual((again.returncode, again.stderr), (0, ""))
        self.assertIn("timing: whole runs, no line timing", support.flat(again.stdout))
        self.assertNotIn("seconds per index", again.stdout)

    def test_index_times_in_a_result_of_whole_runs_are_refused(self):
        with open(self.saved) as file:
            document = json.load(file)
        document["programs"][0]["runs"][0]["index_seconds"] = [0.0] * 51
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "edited.json")
            with open(path, "w") as file:
                json.dump(document, file)
            with self.assertRaises(ValueError) as caught:
                result_file.load(path)
        self.assertIn("holds index times, which whole runs do not measure", str(caught.exception))


class Faults(support.ToolTestCase):
    def run_one(self, env, arguments=()):
        with tempfile.TemporaryDirectory() as folder:
            program = support.fake_programs(folder, ["fake_opt"])[0]
            saved = os.path.join(folder, "whole.json")
            result = support.run_tool("run_whole", list(arguments) + ["--json", saved, program],
                                      dict(env, FAKE_ON_A_PIPE="1"), timeout=120)
            return result, result_file.load(saved)

    def test_a_run_that_is_not_sound_is_said_so(self):
        cases = [("a wrong line", {"FAKE_WRONG_INDEX": "30"}, (),
                  "wrong output: line 31 is '832041', expected '832040' (F(30))"),
                 ("a stray line-end byte", {"FAKE_BEFORE_20": "0d"}, (),
                  "wrong output: line 21 has a stray line-end byte: '\\r6765'"),
                 ("nothing printed", {"FAKE_SILENT": "1"}, (), "printed nothing"),
                 ("an exit status", {"FAKE_STATUS": "3"}, (), "exited with status 3"),
                 ("standard error", {"FAKE_STDERR": "oops"}, (),
                  "wrote to standard error: oops"),
                 ("a runaway", {"FAKE_FLOOD": "1"}, (), "wrong output: more than 64 KiB"),
                 ("a timeout", {"FAKE_PAUSED_INDEX": "10", "FAKE_SECONDS": "60"},
                  ("--timeout", "0.5"), "timed out after 0.5 s")]
        for title, env, arguments, problem in cases:
            with self.subTest(title):
                result, document = self.run_one(env, arguments)
                self.assertEqual(result.returncode, 1, result.stderr)
                run = document["programs"][0]["runs"][0]
                self.assertEqual(run["problem"], problem)
                self.assertEqual(document["programs"][0]["sound_runs"], 0)
                self.assertIn(problem, support.flat(result.stdout))

    def test_an_interrupt_ends_the_program_and_keeps_the_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            program = support.fake_programs(folder, ["fake_opt"])[0]
            saved, pid_file = os.path.join(folder, "whole.json"), os.path.join(folder, "pid")
            env = dict(os.environ, FAKE_ON_A_PIPE="1", FAKE_PAUSED_INDEX="10",
                       FAKE_SECONDS="60", FAKE_PID_FILE=pid_file)
            tool = subprocess.Popen(support.tool("run_whole") + ["--runs", "2", "--json", saved,
                                                                  program],
                                    env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)
            support.wait_for(lambda: os.path.exists(pid_file) and support.read_pid(pid_file))
            child = support.read_pid(pid_file)
            tool.send_signal(signal.SIGINT)
            output, errors = tool.communicate(timeout=60)
            self.assertEqual((tool.returncode, errors), (130, ""))
            support.wait_for(lambda: not support.alive(child), timeout=10)
            document = result_file.load(saved)
        self.assertFalse(document["complete"])
        self.assertEqual((document["stopped"]["signal"], document["stopped"]["run"]),
                         ("SIGINT", 1))
        self.assertIn("INTERRUPTED by SIGINT during fake_opt", support.flat(output))

    def test_bad_input_runs_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            program = support.fake_programs(folder, ["fake_opt"])[0]
            log = os.path.join(folder, "runs.log")
            theirs = os.path.join(folder, "notes.json")
            with open(theirs, "w") as file:
                file.write('{"mine": 1}\n')
            cases = [("no program", [], "the following arguments are required"),
                     ("no runs", ["--runs", "0", program], "--runs must be 1 or more"),
                     ("no such program", [os.path.join(folder, "none")], "no such program"),
                     ("no such emulator", ["--emulator", "no-such-wine", program],
                      "no such emulator"),
                     ("one name twice", [program, program], "two programs share the name"),
                     ("over a file of another", ["--json", theirs, program],
                      "no result of the runner"),
                     ("a machine's name", ["--machine", "two words", program],
                      "no machine's name")]
            for title, arguments, words in cases:
                with self.subTest(title):
                    self.assert_refused(support.run_tool("run_whole", arguments,
                                                         {"FAKE_RUN_LOG": log}),
                                        "run_whole", words)
            self.assertFalse(os.path.exists(log))
            with open(theirs) as file:
                self.assertEqual(file.read(), '{"mine": 1}\n')


if __name__ == "__main__":
    support.main()
