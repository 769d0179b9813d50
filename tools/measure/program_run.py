"""Runs one benchmark program and times each line as it arrives.

The program runs on a pseudo-terminal, so that every number line shows the
moment it is computed: natively its standard output is then line buffered.
msvcrt.dll under Wine fills a whole buffer before it writes to a pipe, but
writes at once to a console, and Wine makes a console of the terminal. That
console draws the text with escape sequences of its own (the cursor hidden and
shown around each character, a space drawn as a move to the right); with
console set, they are read back into the text. Its standard error is a pipe
of its own, read apart: it never reaches the runner's terminal.

Each line is timed by the wall clock and, natively, by the processor time of
every process of the run (its session, and what left it: processes.Family),
read from /proc as the line arrives.

The program runs in a session of its own, so that a signal meant for the
runner does not reach it by chance, and dies with the runner, even by SIGKILL.
Whatever ends a run early ends the program's whole process group with it
(under Wine, the Windows processes that it started) and waits for it; what it
leaves running when it exits, in its session or out of it, is ended and named.
"""

import os
import pty
import re
import select
import signal
import subprocess
import time
import tty

import fibonacci_output
from measure import processes
from measure.program_output import (  # noqa: F401  Run and its checks, here as before
    ERROR_BYTES, MAX_OUTPUT, Run, output_problem, status_problem)
from printable import shown
from measure.processes import Interrupted
from terminal import status_line

CURSOR_FORWARD = re.compile(rb"\x1b\[([0-9]*)C")
OTHER_SEQUENCE = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)")
REDRAW = 0.5  # seconds between redraws of the status line
DRAIN = 0.05  # seconds without output after the program exited that end the reading


class OutputFailed(Exception):
    """Writing the runner's own standard output failed: a broken pipe, a full disk, a
    terminal that has gone. error: the OSError."""

    def __init__(self, error):
        super().__init__(error.strerror or str(error))
        self.error = error
        self.run = None


class Output:
    """The runner's standard output, written unbuffered; a failed write raises OutputFailed
    once, and what comes after it is dropped."""

    def __init__(self, fd=1):
        self.fd = fd
        self.failed = None

    def write(self, text):
        if self.failed:
            return
        data = text.encode("utf-8", errors="replace")
        try:
            while data:
                data = data[os.write(self.fd, data):]
        except OSError as error:
            self.failed = error
            raise OutputFailed(error) from None

    def flush(self):
        pass


def console_text(line):
    """A line as Wine's console drew it, read back into the text written."""
    line = CURSOR_FORWARD.sub(lambda match: b" " * int(match.group(1) or 1), line)
    return OTHER_SEQUENCE.sub(b"", line)


def _signal_group(process, signum):
    try:
        os.killpg(process.pid, signum)
    except (ProcessLookupError, PermissionError):
        pass


def stop(process):
    """Ends process and everything in its process group, and waits for it."""
    _signal_group(process, signal.SIGTERM)
    try:
        process.wait(processes.GRACE)
    except subprocess.TimeoutExpired:
        pass
    _signal_group(process, signal.SIGKILL)  # whatever of the group is left
    process.wait()


class _Reading:
    """The program's two streams, read as they come."""

    def __init__(self, run, family, started, output, errors, echo, console, progress):
        self.run, self.family, self.started, self.echo = run, family, started, echo
        self.console, self.progress = console, progress
        self.streams = {output: self._output, errors: self._errors}
        self.pending = bytearray()
        self.read_bytes = 0
        # Natively the program is what the session runs; under an emulator its clock is the wall.
        self.timed_by_cpu = not console
        # The runner's own scheduled time when it last knew no line was waiting: a line that
        # arrives later is read at most the runner's run and queue time since then too late,
        # and the program burns at most that much processor time meanwhile.
        self.quiet_since = processes.own_delay_seconds()

    def _output(self, chunk, now):
        self.read_bytes += len(chunk)
        if self.read_bytes > MAX_OUTPUT:
            raise _TooMuch()
        cpu = self.family.processor_seconds() if self.timed_by_cpu else None
        if cpu is None:
            self.timed_by_cpu = False
            self.run.cpu_arrivals = []
        late = self._lateness()
        self.pending += chunk
        start = 0
        while True:
            end = self.pending.find(b"\n", start)
            if end < 0:
                break
            line = bytes(self.pending[start:end])
            start = end + 1
            if self.console:
                line = console_text(line)
            self.run.arrivals.append(now)
            if self.timed_by_cpu:
                self.run.cpu_arrivals.append(cpu)
                if late is not None:
                    self.run.cpu_lateness.append(late)
            self.run.output += line + b"\n"
            if self.progress:
                self.progress.clear()
            # Shown, never obeyed: a program's escape sequences do not reach the terminal.
            self.echo.write(shown(line.rstrip(b"\r")) + "\n")
        del self.pending[:start]

    def _lateness(self):
        """How late the reading just taken could be; from now on, the next one's start."""
        now = processes.own_delay_seconds()
        late = now - self.quiet_since if now is not None and self.quiet_since is not None else None
        self.quiet_since = now
        return late

    def _errors(self, chunk, _now):
        if len(self.run.errors) < ERROR_BYTES:
            self.run.errors += chunk[: ERROR_BYTES - len(self.run.errors)]

    def read(self, wait):
        """Reads what is ready within wait seconds; False when nothing was."""
        wait = max(wait, 0.0)
        if not self.streams:
            time.sleep(wait)
            return False
        ready, _, _ = select.select(list(self.streams), [], [], wait)
        now = time.monotonic() - self.started
        if not ready:
            self.quiet_since = processes.own_delay_seconds()
        for fd in ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # EIO: no process holds the terminal's other side any more
                chunk = b""
            if chunk:
                self.streams[fd](chunk, now)
            else:
                del self.streams[fd]
        return bool(ready)

    def rest(self):
        return console_text(bytes(self.pending)) if self.console else bytes(self.pending)


class _TooMuch(Exception):
    pass


class _TimedOut(Exception):
    pass


def run_program(command, echo, newline="\n", console=False, progress=None, name=None,
                timeout=None, heartbeat=None, env=None):
    """Runs command with its standard output on a new pseudo-terminal, its standard error
    on a pipe.

    Each line is echoed as it arrives, without its line end's CR; console: the
    lines come drawn by Wine's console; progress, if given, is a status_line.StatusLine
    on the echo's terminal; timeout: the seconds the run may take; heartbeat:
    (stream, seconds), a line on stream after each such stretch without a number
    line. An Interrupted or OutputFailed raised while it runs stops the program
    and goes on up, with the run so far attached."""
    run = Run(name or os.path.basename(command[-1]))
    reader, terminal = pty.openpty()
    tty.setraw(terminal)  # pass the bytes as written: no CR added to each LF
    error_reader, error_writer = os.pipe()
    family = processes.Family()
    started = time.monotonic()
    # An ending signal that came between the start and the watch below would leave the
    # program unwatched and unstopped: it waits until the watch can stop the program.
    processes.hold_signals()
    try:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=terminal,
                                   stderr=error_writer, start_new_session=True,
                                   preexec_fn=processes.die_with_parent, env=env)
    except OSError as error:
        processes.release_signals()
        for fd in (terminal, reader, error_writer, error_reader):
            os.close(fd)
        run.problem = "could not be started: %s" % (error.strerror or error)
        return run
    family.root = process.pid
    os.close(terminal)
    os.close(error_writer)
    reading = _Reading(run, family, started, reader, error_reader, echo, console, progress)
    beat = heartbeat[1] if heartbeat else None
    next_beat = beat
    try:
        processes.release_signals()
        while not _exited(process):
            now = time.monotonic() - started
            if timeout is not None and now > timeout:
                raise _TimedOut()
            lines = len(run.arrivals)
            # Never past the deadline: a run that outlives its timeout is ended at it.
            wait = REDRAW if timeout is None else min(REDRAW, timeout - now)
            if not reading.read(wait) and progress:
                progress.draw(run, time.monotonic() - started)
            if not beat:
                continue
            if len(run.arrivals) != lines:
                next_beat = now + beat
            elif now >= next_beat and lines <= fibonacci_output.LAST_INDEX:
                heartbeat[0].write("%s: F(%d) for %s so far\n" % (
                    run.name, lines, status_line.duration(now - run_start(run))))
                next_beat += beat
        # What it wrote before it exited; a process it left running may keep writing.
        while reading.read(DRAIN):
            pass
        run.status = process.wait()
    except _TooMuch:
        stop(process)
        run.problem = "wrong output: more than %d KiB" % (MAX_OUTPUT // 1024)
    except _TimedOut:
        stop(process)
        run.problem = "timed out after %s, at F(%d)" % (timeout_words(timeout),
                                                         run.number_lines())
    except BaseException as error:
        stop(process)
        if isinstance(error, (Interrupted, OutputFailed)):
            error.run = run
        raise
    finally:
        if progress:
            progress.clear()
        os.close(reader)
        os.close(error_reader)
        run.left_processes = family.end()
    run.wall = time.monotonic() - started
    if run.problem:
        return run
    run.output += reading.rest()
    run.problem = output_problem(run, newline)
    return run


def _exited(process):
    """Whether process has exited, without reaping it: until it is reaped, its processor
    time can still be read, for the lines it wrote last."""
    try:
        return os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True


def timeout_words(seconds):
    """A timeout as it was given: 0.3 s stays 0.3 s; whole ones read as durations do."""
    return status_line.duration(seconds) if seconds == int(seconds) else "%g s" % seconds


def run_start(run):
    """When the index being computed began: the arrival of the line before it."""
    return run.arrivals[-1] if run.arrivals else 0.0
