"""Runs one benchmark program and times each line as it arrives.

The program runs on a pseudo-terminal, so that every number line shows the
moment it is computed: natively its standard output is then line buffered.
msvcrt.dll under Wine fills a whole buffer before it writes to a pipe, but
writes at once to a console, and Wine makes a console of the terminal. That
console draws the text with escape sequences of its own (the cursor hidden and
shown around each character, a space drawn as a move to the right); with
console set, they are read back into the text.

Each line is timed by the wall clock and, natively, by the program's own
processor time, read from /proc as the line arrives.

The program runs in a session of its own, so that a signal meant for the
runner does not reach it by chance; whatever ends a run early ends the
program's whole process group with it (under Wine, the Windows processes that
it started) and waits for it.
"""

import os
import pty
import re
import select
import shutil
import signal
import subprocess
import time
import tty

import fibonacci_output
import run_statistics

CURSOR_FORWARD = re.compile(rb"\x1b\[([0-9]*)C")
OTHER_SEQUENCE = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)")
REDRAW = 0.5  # seconds between redraws of the progress line
QUIET = 1.0  # the progress line shows once a program has been silent this long
GRACE = 2.0  # seconds a stopped program has to end before it is killed
CLOCK_TICKS = os.sysconf("SC_CLK_TCK") if hasattr(os, "sysconf") else 100


class Interrupted(Exception):
    """The runner got a signal that ends it (SIGINT, SIGTERM, SIGHUP). run: the run it cut short."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum
        self.run = None


class Run:
    def __init__(self, name):
        self.name = name
        self.arrivals = []  # seconds after start at which each line arrived
        self.cpu_arrivals = []  # the program's processor seconds then; empty where unknown
        self.output = b""
        self.wall = 0.0
        self.status = None
        self.figure = None
        self.problem = None

    def number_lines(self):
        return min(len(self.arrivals), fibonacci_output.LAST_INDEX + 1)

    def index_times(self):
        """Seconds between one number line and the next: the wall time of each index."""
        return _differences(self.arrivals)

    def index_cpu_times(self):
        """The program's processor seconds between one number line and the next, or None."""
        if len(self.cpu_arrivals) < len(self.arrivals) or not self.cpu_arrivals:
            return None
        return _differences(self.cpu_arrivals)


def _differences(readings):
    starts = [0.0] + readings[:-1]
    return [end - begin for begin, end in zip(starts, readings[: fibonacci_output.LAST_INDEX + 1])]


def processor_seconds(pid):
    """The processor time that process pid has used so far, in seconds, or None."""
    try:
        with open("/proc/%d/schedstat" % pid) as file:
            return int(file.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        pass
    try:
        with open("/proc/%d/stat" % pid) as file:
            fields = file.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime
    except (OSError, ValueError, IndexError):
        return None


def duration(seconds):
    seconds = round(max(seconds, 0.0))
    if seconds < 60:
        return "%d s" % seconds
    if seconds < 3600:
        return "%d min %02d s" % divmod(seconds, 60)
    return "%d h %02d min" % divmod(round(seconds / 60), 60)


def terminal_width(stream, default=80):
    try:
        return os.get_terminal_size(stream.fileno()).columns or default
    except (OSError, ValueError, AttributeError):
        return shutil.get_terminal_size((default, 24)).columns


class Progress:
    """A status line on a terminal, redrawn in place and cleared before each line.

    It is cut to the terminal's width as it is when drawn, one column short, so
    that it never wraps: a wrapped line leaves its first row behind at each redraw."""

    def __init__(self, stream):
        self.stream = stream
        self.shown = False

    def text(self, run, since):
        """What the status line says while run has been on its next index for since seconds."""
        times = run.index_times()
        index = len(run.arrivals)
        if index < 2:
            return "%s: computing F(%d), %s so far" % (run.name, index, duration(since))
        if since > run_statistics.expected_time(times, index):
            return "%s: F(%d) is taking longer than expected: %s so far" % (
                run.name, index, duration(since))
        on_index, on_program = run_statistics.time_left(times, since)
        return "%s: computing F(%d), %s so far; F(%d) in about %s, the program in about %s" % (
            run.name, index, duration(since), index, duration(on_index), duration(on_program))

    def draw(self, run, now):
        if len(run.arrivals) > fibonacci_output.LAST_INDEX:
            return
        since = now - (run.arrivals[-1] if run.arrivals else 0.0)
        if since < QUIET:
            return
        text = self.text(run, since)[: max(terminal_width(self.stream) - 1, 0)]
        self.stream.write("\r" + text + "\x1b[K")
        self.stream.flush()
        self.shown = True

    def clear(self):
        if self.shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.shown = False


def console_text(line):
    """A line as Wine's console drew it, read back into the text written."""
    line = CURSOR_FORWARD.sub(lambda match: b" " * int(match.group(1) or 1), line)
    return OTHER_SEQUENCE.sub(b"", line)


def status_problem(status):
    """What an exit status other than 0 says, in words."""
    if status < 0:
        number = -status
        try:
            name = signal.Signals(number).name
        except ValueError:
            name = "signal %d" % number
        return "ended by %s (%s)" % (name, signal.strsignal(number) or "unknown signal")
    return "exited with status %d" % status


def _signal_group(process, signum):
    try:
        os.killpg(process.pid, signum)
    except (ProcessLookupError, PermissionError):
        pass


def stop(process):
    """Ends process and everything in its process group, and waits for it."""
    _signal_group(process, signal.SIGTERM)
    try:
        process.wait(GRACE)
    except subprocess.TimeoutExpired:
        pass
    _signal_group(process, signal.SIGKILL)  # whatever of the group is left
    process.wait()


def run_program(command, echo, newline="\n", console=False, progress=None, name=None):
    """Runs command with its standard output on a new pseudo-terminal.

    Each line is echoed as it arrives, without its line end's CR; console: the
    lines come drawn by Wine's console; progress, if given, is a Progress for
    the echo's terminal. An Interrupted raised while it runs stops the program
    and goes on up, with the run so far attached."""
    run = Run(name or os.path.basename(command[-1]))
    reader, terminal = pty.openpty()
    tty.setraw(terminal)  # pass the bytes as written: no CR added to each LF
    started = time.monotonic()
    try:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=terminal,
                                   start_new_session=True)
    except OSError as error:
        os.close(terminal)
        os.close(reader)
        run.problem = "could not be started: %s" % (error.strerror or error)
        return run
    os.close(terminal)
    # Natively the program is the process started; under an emulator its clock is the wall.
    timed_by_cpu = not console
    pending = b""
    try:
        while True:
            ready, _, _ = select.select([reader], [], [], REDRAW)
            if not ready:
                if progress:
                    progress.draw(run, time.monotonic() - started)
                continue
            try:
                chunk = os.read(reader, 4096)
            except OSError:  # EIO: the program closed its side of the terminal
                chunk = b""
            if not chunk:
                break
            now = time.monotonic() - started
            cpu = processor_seconds(process.pid) if timed_by_cpu else None
            if cpu is None:
                timed_by_cpu = False
                run.cpu_arrivals = []
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                if console:
                    line = console_text(line)
                run.arrivals.append(now)
                if timed_by_cpu:
                    run.cpu_arrivals.append(cpu)
                run.output += line + b"\n"
                if progress:
                    progress.clear()
                echo.write(line.rstrip(b"\r").decode("ascii", errors="replace") + "\n")
                echo.flush()
        run.status = process.wait()
    except BaseException as error:
        stop(process)
        if isinstance(error, Interrupted):
            error.run = run
        raise
    finally:
        if progress:
            progress.clear()
        os.close(reader)
    run.output += console_text(pending) if console else pending
    run.wall = time.monotonic() - started
    try:
        run.figure = fibonacci_output.parse_output(run.output, newline)
    except ValueError as error:
        run.problem = "wrong output: %s" % error
    if not run.output:
        run.problem = "printed nothing"
    if run.status != 0:
        run.problem = status_problem(run.status)
        if run.number_lines() and run.figure is None:
            run.problem += " after %d number lines" % run.number_lines()
    return run
