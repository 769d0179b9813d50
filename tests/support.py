"""What the tools' tests share: the tools' import path, running a tool and
reading its result, the check of bad input (one line, exit status 2, nothing
done), fake programs, and a terminal to run a tool on."""

import fcntl
import json
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import termios
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.normpath(os.path.join(HERE, "..", "tools"))
FAKE_PROGRAM = os.path.join(HERE, "fake_benchmark.py")
BROWSER = os.path.join(HERE, "browser")
CHROMIUM = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
# The pages are driven by puppeteer-core, installed with npm ci into tests/browser.
PAGE_DRIVER = (CHROMIUM and shutil.which("node")
               and os.path.isdir(os.path.join(BROWSER, "node_modules", "puppeteer-core")))
sys.path.insert(0, TOOLS)
from measure import processes  # noqa: E402


def tool(name):
    """The command that runs tools/name.py."""
    return [sys.executable, os.path.join(TOOLS, name + ".py")]


def run_tool(name, arguments, env=None, **options):
    """Runs a tool to its end: the subprocess.CompletedProcess, its output as text."""
    return subprocess.run(tool(name) + list(arguments), env=dict(os.environ, **(env or {})),
                          capture_output=True, text=True, **options)


def flat(text):
    """text with every run of white space one space: a sentence reads the same wherever the
    summary broke its lines."""
    return re.sub(r"\s+", " ", text)


def fake_programs(folder, names=("fake_opt", "fake_noopt")):
    """The fake program under the names given, as the runner takes programs: paths."""
    paths = []
    for name in names:
        path = os.path.join(folder, name)
        os.symlink(FAKE_PROGRAM, path)
        paths.append(path)
    return paths


def wait_for(predicate, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting")
        time.sleep(0.05)


def alive(pid):
    """Whether process pid runs: a zombie, which only waits to be reaped, does not."""
    return processes.alive(pid)


def read_pid(path):
    wait_for(lambda: os.path.exists(path) and os.path.getsize(path))
    with open(path) as file:
        return int(file.read())


def logged(log):
    """The runs that FAKE_RUN_LOG lists so far."""
    try:
        with open(log) as file:
            return file.read().split()
    except FileNotFoundError:
        return []


class ToolTestCase(unittest.TestCase):
    def assert_refused(self, result, tool_name, words):
        """Bad input: status 2, nothing on standard output, one line on standard error that
        names the tool and says words."""
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stdout, "")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith(tool_name + ": "), lines[0])
        self.assertIn(words, lines[0])
        self.assertNotIn("Traceback", result.stderr)


class Terminal:
    """A pseudo-terminal that a tool runs on as its controlling terminal, columns wide: what it
    wrote is read as it comes; closing it hangs the terminal up."""

    def __init__(self, command, env=None, columns=80):
        self.controller, terminal = pty.openpty()
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        self.process = subprocess.Popen(
            command, env=dict(os.environ, **(env or {})), stdin=terminal, stdout=terminal,
            stderr=subprocess.PIPE, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(terminal)
        self.output = b""

    def read_until(self, pattern, timeout=30.0):
        """Reads until the output matches pattern (bytes) or the terminal closes."""
        deadline = time.monotonic() + timeout
        while not re.search(pattern, self.output):
            if time.monotonic() > deadline:
                raise AssertionError("no %r in %r" % (pattern, self.output[-500:]))
            try:
                chunk = os.read(self.controller, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.output += chunk
        return self.output

    def finish(self, timeout=60.0):
        """Reads to the end; (exit status, output as text, standard error)."""
        try:
            self.read_until(rb"(?!x)x", timeout)
        except AssertionError:
            pass
        os.close(self.controller)
        _, errors = self.process.communicate(timeout=timeout)
        return (self.process.returncode, self.output.decode(errors="replace").replace("\r\n", "\n"),
                errors.decode(errors="replace"))

    def hang_up(self, timeout=60.0):
        """Closes the terminal, as a closed window or a dropped connection does."""
        os.close(self.controller)
        _, errors = self.process.communicate(timeout=timeout)
        return self.process.returncode, errors.decode(errors="replace")


class Tmux:
    """A real terminal, drawn by tmux, columns wide: keys typed into it, its screen read back."""

    def __init__(self, command, columns=80, rows=40):
        self.socket = "fibonacci-test-%d" % os.getpid()
        subprocess.run(["tmux", "-L", self.socket, "new-session", "-d", "-x", str(columns),
                        "-y", str(rows), "sh", "-c",
                        # The shell outlives the interrupt, to show the tool's exit status.
                        "trap '' INT; " + command + "; echo exit=$?; sleep 60"],
                       check=True)

    def keys(self, *keys):
        subprocess.run(["tmux", "-L", self.socket, "send-keys"] + list(keys), check=True)

    def screen(self):
        return subprocess.run(["tmux", "-L", self.socket, "capture-pane", "-p", "-S", "-"],
                              check=True, capture_output=True, text=True).stdout

    def state(self):
        """(whether the alternate screen is on, the pane's title): what escape sequences change."""
        shown = subprocess.run(["tmux", "-L", self.socket, "display-message", "-p",
                                "#{alternate_on}|#{pane_title}"], check=True, capture_output=True,
                               text=True).stdout.rstrip("\n")
        alternate, title = shown.split("|", 1)
        return alternate == "1", title

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)

    @staticmethod
    def available():
        return shutil.which("tmux") is not None


def take_arguments(count):
    """The first count command-line arguments that are paths (fewer where fewer were given),
    taken off before unittest reads the rest: a test's name given alone stays unittest's. A path
    is one that exists or names a folder (a work folder not made yet)."""
    taken = []
    for argument in sys.argv[1:1 + count]:
        if not (os.path.exists(argument) or os.sep in argument):
            break
        taken.append(argument)
    del sys.argv[1:1 + len(taken)]
    return taken


def drive_page(check, url, folder):
    """Runs tests/browser/drive.js: Chromium opens url and the module check (a file of
    tests/browser) drives it, leaving screenshots in folder. What it returned, and the page's
    console errors: (result, errors)."""
    result = subprocess.run(["node", os.path.join(BROWSER, "drive.js"),
                             os.path.join(BROWSER, check), url, folder],
                            capture_output=True, text=True, timeout=720,
                            env=dict(os.environ, CHROMIUM=CHROMIUM))
    if result.returncode != 0:
        raise AssertionError("the page's driver failed: %s" % result.stderr.strip()[-2000:])
    answer = json.loads(result.stdout.strip().splitlines()[-1])
    return answer["result"], answer["errors"]


SKIPPED = 77  # the exit status ctest shows as skipped (SKIP_RETURN_CODE, FibonacciTestSuite.cmake)


def main():
    """unittest.main, except that a run whose every test was skipped (a tool missing here) says
    why and exits SKIPPED, so that ctest shows it skipped rather than passed."""
    result = unittest.main(exit=False).result
    if result.testsRun and len(result.skipped) == result.testsRun:
        reasons = sorted({reason for _, reason in result.skipped})
        print("skipped: %s" % "; ".join(reasons))
        sys.exit(SKIPPED)
    sys.exit(0 if result.wasSuccessful() else 1)
