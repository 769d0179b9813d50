"""The runner's result on disk: written whole or not at all, locked while one
runner saves it, and read back with every field checked, so that no reader meets
a field that is missing, of the wrong type, not a finite number or a series of
the wrong length."""

import fcntl
import json
import math
import os
import re
import stat
import tempfile

from fibonacci_output import LAST_INDEX
from model import run_result

SERIES_LENGTH = LAST_INDEX + 1
WHOLE_LIMIT = 2 ** 63  # no count or figure comes near it; beyond it arithmetic would overflow


def save(path, document):
    """Writes document whole in path's place (write_whole)."""
    write_whole(path, json.dumps(document, indent=1, allow_nan=False) + "\n")


def write_whole(path, text):
    """Writes text to a temporary file beside path, then puts it in path's place: a reader
    never sees half a file, and a crash leaves the last whole one. A file replaced keeps its
    mode."""
    folder, name = os.path.split(os.path.abspath(path))
    try:
        mode = stat.S_IMODE(os.lstat(path).st_mode)
    except FileNotFoundError:
        mask = os.umask(0)
        os.umask(mask)
        mode = 0o666 & ~mask
    fd, temporary = tempfile.mkstemp(prefix=".%s." % name, suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "w") as file:
            file.write(text)
            file.flush()
            os.fsync(file.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


class Invalid(ValueError):
    pass


# The shapes a field may take: a type, a tuple of alternatives, [shape] for a list of it, a
# dict of required fields, or one of the checks below.
class Number:
    @staticmethod
    def check(value, where):
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise Invalid("%s is not a number" % where)
        if isinstance(value, int) and abs(value) > WHOLE_LIMIT or not math.isfinite(value):
            raise Invalid("%s is not a finite number" % where)


class Whole:
    @staticmethod
    def check(value, where):
        if isinstance(value, bool) or not isinstance(value, int):
            raise Invalid("%s is not a whole number" % where)
        if abs(value) > WHOLE_LIMIT:
            raise Invalid("%s is a whole number beyond 2^63" % where)


class Series:
    """A list of numbers, one an index: exactly SERIES_LENGTH of them, or at most as many."""

    def __init__(self, exact=True):
        self.exact = exact

    def check(self, value, where):
        if not isinstance(value, list):
            raise Invalid("%s is not a list of numbers" % where)
        if len(value) != SERIES_LENGTH if self.exact else len(value) > SERIES_LENGTH:
            raise Invalid("%s holds %d numbers, not %s%d (F(0) .. F(%d))" % (
                where, len(value), "" if self.exact else "at most ", SERIES_LENGTH, LAST_INDEX))
        for index, item in enumerate(value):
            Number.check(item, "%s[%d]" % (where, index))


class Choice:
    def __init__(self, *values):
        self.values = values

    def check(self, value, where):
        if value not in self.values:
            raise Invalid("%s is %r, not one of %s" % (where, value, ", ".join(self.values)))


class Names:
    """An object whose fields are names, each holding shape."""

    def __init__(self, shape):
        self.shape = shape

    def check(self, value, where):
        if not isinstance(value, dict):
            raise Invalid("%s is not an object" % where)
        for name, item in value.items():
            check(item, self.shape, "%s.%s" % (where, name))


class Nullable:
    def __init__(self, shape):
        self.shape = shape

    def check(self, value, where):
        if value is not None:
            check(value, self.shape, where)


class Counts:
    """A program's counts, whose fields depend on their kind."""

    COMMON = {"kind": Choice("program", "function"), "name": str, "calls": Nullable(Whole),
              "instructions": Nullable(Whole), "text_calls": Whole, "growth": Nullable(Number),
              "counted": [dict]}
    KINDS = {"program": {"last_counted": Whole,
                         "per_index": {"calls": Nullable(Series()),
                                       "instructions": Nullable(Series())},
                         "recurrences": Names(Nullable({"recurrence": str, "fitted": [Whole],
                                                        "checked": [Whole]}))},
             "function": {"n": Whole, "main_runs_recursion": bool}}

    @classmethod
    def check(cls, value, where):
        check(value, cls.COMMON, where)
        check(value, cls.KINDS[value["kind"]], where)


PAIR = [Number]
RUN = {"run": Whole, "figure": Nullable(Number), "wall": Number, "status": Nullable(Whole),
       "problem": Nullable(str), "stderr": [str], "left_running": Whole,
       "left_processes": [str],
       "index_seconds": Series(exact=False), "index_cpu_seconds": Nullable(Series(exact=False)),
       "index_cpu_late_seconds": Nullable(Series(exact=False)),
       "machine": Nullable({"processors": Whole, "wall": Number, "own_share": Nullable(Number),
                            "others": Number, "load": [Nullable(Number)]})}
MACHINE = {"busy": bool, "runs": Whole, "processors": Whole, "others": Number,
           "load": Nullable(Number), "own_share": Nullable(Number), "words": Nullable(str)}
TIME_VERDICT = {"outcome": Choice("consistent", "inconclusive", "flagged"), "growth": Number,
                "interval": PAIR, "expected": Number, "expected_from": str, "band": PAIR,
                "words": str}
WORK_VERDICT = {"outcome": Choice("consistent", "flagged", "unverified"),
                "growth": Nullable(Number), "calls_growth": Nullable(Number), "expected": Number,
                "band": PAIR, "share_of_text_calls": Nullable(Number), "words": str}
PROGRAM_3 = {"name": str, "complete": bool, "runs": [RUN], "sound_runs": Whole,
           "median_figure": Nullable(Number), "min_figure": Nullable(Number),
           "max_figure": Nullable(Number), "median_wall": Nullable(Number),
           "timed_by": Nullable(Choice("processor", "wall")),
           "index_seconds": Nullable(Series()), "index_cpu_seconds": Nullable(Series()),
           "cpu_against_figure": Nullable(Number), "cpu_reading_late": Nullable(Number),
           "growth_per_run": Nullable([Number]),
           "time_verdict": Nullable(TIME_VERDICT), "work_verdict": Nullable(WORK_VERDICT),
           "machine": Nullable(MACHINE)}
SPEED_CHANGE = {"per": str, "within": [dict], "between": Nullable(dict), "words": Nullable(str)}
PROGRAM = dict(PROGRAM_3, speed_change=Nullable(SPEED_CHANGE))
SPEED_UP = {"of": str, "over": str, "figure": Number, "by_figures": Number,
            "by_wall_time": Number, "paired_ratios": [Number], "interval": Nullable(PAIR),
            "coverage": Nullable(Number), "interval_method": Nullable(str),
            "distinguishable": bool, "instructions_ratio": Nullable(Number),
            "per_instruction_ratio": Nullable(Number), "busy_machine": bool, "words": str}
IDENTITY = {"size": Whole, "mtime": Number, "sha256": str}
PROVENANCE = {"programs": Names(IDENTITY), "compiler": str, "compile_commands": Names(str), "emulator": Nullable(str),
              "valgrind": Nullable(str), "cpu": str, "kernel": str, "date": str}
STOPPED = {"reason": str, "signal": Nullable(str), "stage": Choice("runs", "counts"),
           "program": Nullable(str), "run": Nullable(Whole), "of": Nullable(Whole),
           "index": Nullable(Whole)}
PLAN = {"programs": [str], "runs": Whole, "counts": bool, "timeout": Nullable(Number)}
DOCUMENT = {"schema": Whole, "complete": bool, "stopped": Nullable(STOPPED), "failures": [str],
            "plan": PLAN, "emulator_startup": Nullable(Number), "provenance": PROVENANCE,
            "programs": [PROGRAM], "speed_ups": [SPEED_UP], "missing_speed_ups": [str], "counts": Nullable(Names(Counts))}
DOCUMENTS = {3: dict(DOCUMENT, programs=[PROGRAM_3]), run_result.SCHEMA: DOCUMENT}  # by schema
TYPE_NAMES = {str: "text", bool: "true or false", dict: "an object"}


def check(value, shape, where):
    """Raises Invalid, naming the field, unless value has shape."""
    if isinstance(shape, type):
        if shape in TYPE_NAMES and isinstance(value, shape):
            return
        if shape in TYPE_NAMES:
            raise Invalid("%s is not %s" % (where, TYPE_NAMES[shape]))
        shape.check(value, where)
    elif isinstance(shape, list):
        if not isinstance(value, list):
            raise Invalid("%s is not a list" % where)
        for index, item in enumerate(value):
            check(item, shape[0], "%s[%d]" % (where, index))
    elif isinstance(shape, dict):
        if not isinstance(value, dict):
            raise Invalid("%s is not an object" % where)
        for field, inner in shape.items():
            if field not in value:
                raise Invalid("%s has no field %r" % (where, field))
            check(value[field], inner, "%s.%s" % (where, field) if where else field)
    else:
        shape.check(value, where)


def validate(document):
    """Raises Invalid unless document is a whole result of this runner's schema."""
    if not isinstance(document, dict):
        raise Invalid("not a result of the runner: the file is not an object")
    if document.get("schema") not in run_result.READABLE:
        raise Invalid("not a result of the runner's schema %d: its field 'schema' is %r"
                      % (run_result.SCHEMA, document.get("schema", "missing")))
    check(document, DOCUMENTS[document["schema"]], "")
    if not document["programs"]:
        raise Invalid("programs holds no program")
    for number, program in enumerate(document["programs"]):
        if program["timed_by"] == "processor" and program["index_cpu_seconds"] is None:
            raise Invalid("programs[%d] is timed by processor time without its "
                          "index_cpu_seconds" % number)
        for run_number, run in enumerate(program["runs"]):
            if run["problem"] is None and (run["figure"] is None
                                           or len(run["index_seconds"]) != SERIES_LENGTH):
                raise Invalid("programs[%d].runs[%d] is a sound run without its figure and %d "
                              "index times" % (number, run_number, SERIES_LENGTH))


def load(path):
    """A result saved by save, read back and checked; ValueError says what is wrong, in one
    line that names the file and the field."""
    try:
        with open(path) as file:
            document = json.load(file, parse_constant=_no_constant)
    except OSError as error:
        raise ValueError("%s: %s" % (path, error.strerror or error)) from None
    except ValueError as error:
        raise ValueError("%s: not JSON: %s" % (path, str(error).splitlines()[0])) from None
    except RecursionError:
        raise ValueError("%s: not a result of the runner: nested too deep to read" % path) from None
    try:
        validate(document)
    except Invalid as error:
        raise ValueError("%s: %s" % (path, error)) from None
    return run_result.upgraded(document)


def _no_constant(name):
    raise ValueError("%s is no number of strict JSON" % name)


def is_result(path):
    """Whether path holds a result of the runner, of any schema: what it may overwrite. A
    "schema" alone is not the runner's mark (many a configuration file has one): every
    result holds its programs as a list and its provenance as an object."""
    try:
        with open(path, "rb") as file:
            document = json.load(file)
    except (OSError, ValueError, UnicodeDecodeError, RecursionError):
        return False
    return (isinstance(document, dict) and isinstance(document.get("programs"), list)
            and isinstance(document.get("provenance"), dict)
            and (isinstance(document.get("schema"), int) or "schema" not in document))


class Busy(Exception):
    """Another tool holds the lock of a result; holder: its process id, or None."""

    def __init__(self, holder):
        super().__init__(holder)
        self.holder = holder


class Lock:
    """The lock of a result: a file beside it, ".NAME.lock", that holds the id of the
    process saving the result and is locked by it for as long as it runs; a second
    tool saving there is told who. Ended with the process, even by SIGKILL; a lock file
    left then is taken over."""

    def __init__(self, path):
        folder, name = os.path.split(os.path.abspath(path))
        self.path = os.path.join(folder, ".%s.lock" % name)
        while True:
            fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o644)
            try:
                held = self._take(fd)
            except BaseException:
                os.close(fd)
                raise
            if held:
                self.fd = fd
                break
            os.close(fd)  # its holder removed it as it ended: a new one is made
        os.ftruncate(self.fd, 0)
        os.write(self.fd, b"%d\n" % os.getpid())

    def _take(self, fd):
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError("%s is not a regular file" % self.path)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            holder = os.pread(fd, 32, 0).strip()
            raise Busy(int(holder) if holder.isdigit() else None) from None
        if not re.fullmatch(rb"[0-9]*\s*", os.pread(fd, 64, 0)):
            raise OSError("%s is not a lock of the runner's; not touched" % self.path)
        try:
            return os.stat(self.path, follow_symlinks=False).st_ino == os.fstat(fd).st_ino
        except FileNotFoundError:
            return False

    def release(self):
        """Removes the lock file, still holding it, so that no one takes a file on its way out."""
        try:
            os.unlink(self.path)
        except OSError:
            pass
        os.close(self.fd)
