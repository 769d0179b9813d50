"""Runs the benchmark programs whole, where the runner cannot go: Windows has no
pseudo-terminal to show each line as it is computed, and no /proc to read a
program's processor time from. Each program runs to its end with its output on
a pipe, interleaved with the others as the runner interleaves them; its output
is then checked whole, exactly as the runner checks it (program_output), and its
own figure and the wall time are kept. The result is the runner's own
(run_result), marked as made by whole runs, saved after every run.

Nothing here needs a terminal, /proc or a POSIX-only module: it runs on Windows
as it runs here."""

import os
import signal
import subprocess
import threading
import time

from measure import program_identity
from measure import program_output
from measure import provenance
from model import result_file
from model import run_result

READ = 65536
JOIN = 5.0  # seconds the readers have to finish once the program has gone


class Stopped(Exception):
    """A signal ended the tool (SIGINT, SIGTERM, where there is one SIGHUP). run: the run it
    cut short."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum
        self.run = None


def newline_of(emulator):
    """How the programs end their lines: a Windows program (on Windows, or under Wine on a
    pipe) in CR LF, msvcrt's text mode; a native one in LF."""
    return "\r\n" if emulator or os.name == "nt" else "\n"


def end(process):
    """Ends the program and, where it has a session of its own (POSIX), all it started in it;
    and waits for it."""
    try:
        if os.name == "posix":
            os.killpg(process.pid, signal.SIGKILL)
        else:
            process.kill()
    except (ProcessLookupError, PermissionError):
        pass
    process.wait()


def _reader(stream, kept, limit, overflow):
    """Reads stream to its end into kept; past limit bytes, calls overflow once and stops."""
    while True:
        chunk = stream.read1(READ)
        if not chunk:
            return
        kept += chunk
        if len(kept) > limit:
            overflow()
            return


def run_whole(command, newline, timeout=None, env=None, name=None):
    """Runs command to its end, its standard output and error on pipes of their own: the
    run (program_output.Run) with its wall time, its status, its figure and what is wrong.
    A Stopped or KeyboardInterrupt meanwhile ends the program and goes on up."""
    run = program_output.Run(name or os.path.basename(command[-1]))
    started = time.perf_counter()
    try:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env,
                                   start_new_session=os.name == "posix")
    except OSError as error:
        run.problem = "could not be started: %s" % (error.strerror or error)
        return run
    output, errors, too_much = bytearray(), bytearray(), threading.Event()

    def overflow():
        too_much.set()
        end(process)

    readers = [threading.Thread(target=_reader, args=(process.stdout, output,
                                                      program_output.MAX_OUTPUT, overflow)),
               threading.Thread(target=_reader, args=(process.stderr, errors,
                                                      program_output.ERROR_BYTES, lambda: None))]
    for reader in readers:
        reader.daemon = True
        reader.start()
    try:
        run.status = process.wait(timeout)
    except subprocess.TimeoutExpired:
        end(process)
        run.problem = "timed out after %g s" % timeout
    except BaseException as error:
        end(process)
        if isinstance(error, Stopped):
            error.run = run
        raise
    finally:
        run.wall = time.perf_counter() - started
        for reader in readers:
            reader.join(JOIN)
        process.stdout.close()
        process.stderr.close()
    if too_much.is_set():
        run.problem = "wrong output: more than %d KiB" % (program_output.MAX_OUTPUT // 1024)
    if run.problem:
        return run
    run.output += output
    run.errors += errors[:program_output.ERROR_BYTES]
    run.problem = program_output.output_problem(run, newline)
    return run


class WholeRuns:
    """The runs made so far, and the result built from them. programs: their paths; names:
    each as shown; emulator: its path or None; machine: the name given, or None."""

    def __init__(self, programs, names, runs, timeout=None, emulator=None, compiler=None,
                 compile_commands="compile_commands.json", machine=None, json=None):
        self.programs, self.names, self.planned = programs, names, runs
        self.timeout, self.emulator, self.json = timeout, emulator, json
        self.runs = {name: [] for name in names}
        self.stopped = None
        self.unsaved = None
        self.emulator_startup = None
        self.where = {"program": None, "run": None}
        self.origin = provenance.gather(programs, compiler, compile_commands, emulator, None,
                                        machine)

    def result(self, complete=False):
        plan = {"programs": self.names, "runs": self.planned, "counts": False,
                "timeout": self.timeout, "timing": run_result.WHOLE_RUNS}
        return run_result.build(plan, self.runs, self.origin, stopped=self.stopped,
                                failures=[self.unsaved] if self.unsaved else [],
                                complete=complete, emulator_startup=self.emulator_startup)

    def warm_up(self):
        """Under Wine, its prefix and server started before the first run, as the runner starts
        them (measurement.warm_up): only the first start makes them, and says so on standard
        error in Wine's words, not the program's. Under an emulator alone, which is never
        on Windows: the runner's measuring, POSIX's, is imported only here."""
        if not self.emulator or not os.path.basename(self.emulator).startswith("wine"):
            return
        from measure import measurement

        self.emulator_startup = measurement.warm_up(self.emulator,
                                                    program_output.environment(self.emulator))

    def save(self, document=None):
        """Saves the result so far (or document) to json; keeps why it could not. The path
        saved to, or None."""
        if not self.json:
            return None
        try:
            result_file.save(self.json, document or self.result())
        except OSError as error:
            self.unsaved = "JSON: not saved to %s: %s" % (self.json, error.strerror or error)
            return None
        self.unsaved = None
        return self.json

    def run_all(self, say):
        """Every run, interleaved (opt, noopt, opt, noopt, ...), saved after each; say: is
        given a line as each run starts and ends."""
        prefix = [self.emulator] if self.emulator else []
        newline, environment = newline_of(self.emulator), program_output.environment(self.emulator)
        for number in range(1, self.planned + 1):
            for program, name in zip(self.programs, self.names):
                self.where.update(program=name, run=number)
                program_identity.check_before_run(program, self.origin["programs"][name], number)
                say("== %s ==\n" % (name if self.planned == 1 else "%s, run %d of %d" % (
                    name, number, self.planned)))
                run = run_whole(prefix + [program], newline, self.timeout, environment, name)
                record = run.record(number)
                record.update(index_seconds=[], machine=None)  # no line timed, no /proc read
                self.runs[name].append(record)
                say("%s: %s\n" % (name, run.problem or "figure %s s, wall time %.3f s" % (
                    run.figure, run.wall)))
                self.save()
        self.where.update(program=None, run=None)

    def stop(self, reason, signal_name=None):
        """Keeps what ended the runs early, and where."""
        during = self.where["program"] is not None
        self.stopped = {"reason": reason, "signal": signal_name, "stage": "runs",
                        "program": self.where["program"],
                        "run": self.where["run"] if during else None,
                        "of": self.planned if during else None, "index": None}
