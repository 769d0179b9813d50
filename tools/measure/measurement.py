"""What the runner measures, as it measures it: each program's runs, interleaved,
the machine's readings around each run, and callgrind's counts after the runs;
the result built from them (run_result) and saved after every step, and what
ended the measuring early, and where.

The order of the work, the checks before it and what a fault makes of it are
the command's (run_benchmark); this is the work itself.
"""

import datetime
import os
import subprocess
import tempfile
import time

from measure import harness_counts
from measure import callgrind
from measure import machine_readings
from measure import pe_function
from measure import processes
from measure import program_identity
from measure import program_output
from measure import program_run
from measure import provenance
from measure import program_counts
from model import result_file
from model import run_result

WARM_UP_TIMEOUT = 300.0  # seconds that starting the emulator's prefix and server may take


class Errors:
    """Standard error, for the lines that must reach a log; a failed write is let go."""

    @staticmethod
    def write(text):
        try:
            os.write(2, text.encode("utf-8", errors="replace"))
        except OSError:
            pass


class Measurement:
    """What the runner has measured so far, and the result built from it."""

    def __init__(self, options):
        self.options = options
        self.runs = {name: [] for name in options.names}
        self.counts = {}
        self.stopped = None
        self.failures = []
        self.emulator_startup = None
        self.valgrind = harness_counts.valgrind_version() if options.counts else None
        self.origin = provenance.gather(options.programs, options.compiler,
                                        options.compile_commands, options.emulator,
                                        self.valgrind, options.machine)
        self.where = {"stage": "runs", "program": None, "run": None}
        self.unsaved = None  # why the last save failed, or None

    def result(self, complete=False):
        plan = {"programs": self.options.names, "runs": self.options.runs,
                "counts": self.options.counts, "timeout": self.options.timeout,
                "timing": run_result.BY_LINES}
        return run_result.build(plan, self.runs, self.origin, self.counts, self.stopped,
                                self.failures + ([self.unsaved] if self.unsaved else []),
                                complete, self.emulator_startup)

    def save(self, document=None, path=None):
        """Saves the result so far (or document) to path, by default --json; says once on
        standard error if it cannot. Returns the path, or None."""
        path = path or self.options.json
        if not path:
            return None
        document = document or self.result()
        with processes.signals_held():
            try:
                result_file.save(path, document)
            except OSError as error:
                if not self.unsaved:
                    Errors.write("run_benchmark: the result could not be saved to %s: %s\n"
                                 % (path, error.strerror or error))
                self.unsaved = "JSON: not saved to %s: %s" % (path, error.strerror or error)
                return None
        self.unsaved = None
        return path

    def warm_up(self):
        """Starts the emulator's prefix and server before the first timed run (warm_up)."""
        self.emulator_startup = warm_up(self.options.emulator, program_environment(self.options))

    def run_all(self, output, progress, heartbeat):
        options = self.options
        prefix = [options.emulator] if options.emulator else []
        newline = "\r\n" if options.emulator else "\n"
        environment = program_environment(options)
        for number in range(1, options.runs + 1):
            for program, name in zip(options.programs, options.names):
                self.where.update(program=name, run=number)
                program_identity.check_before_run(program, self.origin["programs"][name], number)
                output.write("== %s ==\n" % (name if options.runs == 1 else "%s, run %d of %d"
                                             % (name, number, options.runs)))
                before = machine_readings.Reading()
                run = program_run.run_program(
                    prefix + [program], output, newline, console=bool(options.emulator),
                    progress=progress, name=name, timeout=options.timeout, heartbeat=heartbeat,
                    env=environment)
                self.runs[name].append(with_machine(run.record(number), before))
                self.save()
        self.where.update(program=None, run=None)

    def count(self, output):
        """Counted only after the runs, so that they had the machine to themselves; each
        program's count has its deadline (counts_deadline), said as it starts."""
        options = self.options
        if not options.counts or not self.valgrind:
            return
        self.where.update(stage="counts", program=None)
        deadline, given = counts_deadline(options)
        for program, name in zip(options.programs, options.names):
            self.where["program"] = name
            output.write("== counting %s under callgrind, for at most %s (%s) ==\n" % (
                name, program_run.timeout_words(deadline), given))
            try:
                if options.pe_runner:
                    counted = pe_function.FunctionCount(program, options.pe_runner,
                                                        timeout=deadline)
                else:
                    counted = program_counts.ProgramCounts(
                        name, program_counts.count([program], timeout=deadline))
            except (processes.Interrupted, program_run.OutputFailed):
                raise
            except callgrind.DeadlinePassed:
                # Each program has its own deadline: the next one is still counted.
                self.failures.append("counts: %s cut short at its deadline, %s (%s); not "
                                     "counted" % (name, program_run.timeout_words(deadline), given))
                continue
            except Exception as error:  # noqa: BLE001: what was measured must still be kept
                self.failures.append("counts: %s" % (
                    str(error).splitlines() or [type(error).__name__])[0])
                break
            self.counts[name] = counted.export()
        self.where["program"] = None
        self.save()

    def stop(self, reason, signal_name=None, run=None):
        """Keeps what ended the measuring early, and where."""
        where = self.where
        during_run = where["stage"] == "runs" and where["program"] is not None
        self.stopped = {"reason": reason, "signal": signal_name, "stage": where["stage"],
                        "program": where["program"],
                        "run": where["run"] if during_run else None,
                        "of": self.options.runs if during_run else None,
                        "index": run.number_lines() if during_run and run else None}

    def rescue(self, document):
        """Where the result goes when there is no --json and the summary cannot be shown: a
        new file, never one that was there."""
        stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d-%H%M%S")
        for folder in (os.getcwd(), tempfile.gettempdir()):
            path = os.path.join(folder, "run_benchmark-%s.json" % stamp)
            try:
                os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
            except OSError:
                continue
            if self.save(document, path):
                return path
            os.remove(path)  # the empty file it made, where the result could not go
        return None


def warm_up(emulator, environment):
    """Starts the emulator's prefix and server before the first timed run, so that every run
    pays the same: only the first start of Wine makes its server (and, the first time, its
    prefix). The seconds that took, or None where it did not start or end in time."""
    command = [emulator, "cmd", "/c", "exit"]
    started = time.monotonic()
    try:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True,
                                   preexec_fn=processes.die_with_parent, env=environment)
    except OSError:
        return None
    deadline = started + WARM_UP_TIMEOUT
    try:
        process.wait(WARM_UP_TIMEOUT)
        # A new prefix is still being made by what the first start left running.
        while (processes.session_members(process.pid, living=True)
               and time.monotonic() < deadline):
            time.sleep(0.1)
    except subprocess.TimeoutExpired:
        program_run.stop(process)
        return None
    finally:
        processes.end_session(process.pid)
    return time.monotonic() - started


def counts_deadline(options):
    """(seconds, where they come from) that callgrind may count each program for: the runs'
    --timeout where given (the counted indices are a small part of a whole run, even at
    callgrind's pace), else program_counts.TIMEOUT."""
    if options.timeout is not None:
        return options.timeout, "--timeout"
    return program_counts.TIMEOUT, "the counts' deadline"


def with_machine(record, before):
    """A run's record with how busy the machine was from before to now."""
    own = record["index_cpu_seconds"]
    record["machine"] = machine_readings.between(before, machine_readings.Reading(),
                                             sum(own) if own else None)
    return record


def program_environment(options):
    """The programs' environment (program_output.environment)."""
    return program_output.environment(options.emulator)
