"""The runner's result on disk: written whole or not at all, and read back with
every field checked, so that no reader meets a field that is missing, of the
wrong type, not a finite number or a series of the wrong length."""

import json
import math
import os
import tempfile

from fibonacci_output import LAST_INDEX
import run_result

SERIES_LENGTH = LAST_INDEX + 1


def save(path, document):
    """Writes document to a temporary file beside path, then puts it in path's place: a
    reader never sees half a file, and a crash leaves the last whole one."""
    text = json.dumps(document, indent=1, allow_nan=False) + "\n"
    folder, name = os.path.split(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=".%s." % name, suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "w") as file:
            file.write(text)
            file.flush()
            os.fsync(file.fileno())
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(temporary, 0o666 & ~mask)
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
        if not math.isfinite(value):
            raise Invalid("%s is not a finite number" % where)


class Whole:
    @staticmethod
    def check(value, where):
        if isinstance(value, bool) or not isinstance(value, int):
            raise Invalid("%s is not a whole number" % where)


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
       "index_seconds": Series(exact=False), "index_cpu_seconds": Nullable(Series(exact=False)),
       "index_cpu_late_seconds": Nullable(Series(exact=False))}
TIME_VERDICT = {"outcome": Choice("consistent", "inconclusive", "flagged"), "growth": Number,
                "interval": PAIR, "expected": Number, "expected_from": str, "band": PAIR,
                "words": str}
WORK_VERDICT = {"outcome": Choice("consistent", "flagged"), "growth": Number, "expected": Number,
                "band": PAIR, "share_of_text_calls": Number, "words": str}
PROGRAM = {"name": str, "complete": bool, "runs": [RUN], "sound_runs": Whole,
           "median_figure": Nullable(Number), "min_figure": Nullable(Number),
           "max_figure": Nullable(Number), "median_wall": Nullable(Number),
           "timed_by": Nullable(Choice("processor", "wall")),
           "index_seconds": Nullable(Series()), "index_cpu_seconds": Nullable(Series()),
           "cpu_against_figure": Nullable(Number), "cpu_reading_late": Nullable(Number),
           "growth_per_run": Nullable([Number]),
           "time_verdict": Nullable(TIME_VERDICT), "work_verdict": Nullable(WORK_VERDICT)}
SPEED_UP = {"of": str, "over": str, "figure": Number, "by_figures": Number,
            "by_wall_time": Number, "paired_ratios": [Number], "interval": Nullable(PAIR),
            "coverage": Nullable(Number), "interval_method": Nullable(str),
            "distinguishable": bool, "instructions_ratio": Nullable(Number),
            "per_instruction_ratio": Nullable(Number), "words": str}
PROVENANCE = {"compiler": str, "compile_commands": Names(str), "emulator": Nullable(str),
              "valgrind": Nullable(str), "cpu": str, "kernel": str, "date": str}
STOPPED = {"reason": str, "signal": Nullable(str), "stage": Choice("runs", "counts"),
           "program": Nullable(str), "run": Nullable(Whole), "of": Nullable(Whole),
           "index": Nullable(Whole)}
PLAN = {"programs": [str], "runs": Whole, "counts": bool, "timeout": Nullable(Number)}
DOCUMENT = {"schema": Whole, "complete": bool, "stopped": Nullable(STOPPED), "failures": [str],
            "plan": PLAN, "emulator_startup": Nullable(Number), "provenance": PROVENANCE,
            "programs": [PROGRAM], "speed_ups": [SPEED_UP], "counts": Nullable(Names(Counts))}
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
    if document.get("schema") != run_result.SCHEMA:
        raise Invalid("not a result of the runner's schema %d: its field 'schema' is %r"
                      % (run_result.SCHEMA, document.get("schema", "missing")))
    check(document, DOCUMENT, "")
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
    try:
        validate(document)
    except Invalid as error:
        raise ValueError("%s: %s" % (path, error)) from None
    return document


def _no_constant(name):
    raise ValueError("%s is no number of strict JSON" % name)


def is_result(path):
    """Whether path holds a result of the runner, of any schema: what it may overwrite."""
    try:
        with open(path) as file:
            document = json.load(file)
    except (OSError, ValueError, UnicodeDecodeError):
        return False
    return isinstance(document, dict) and ("schema" in document
                                           or {"programs", "provenance"} <= set(document))
