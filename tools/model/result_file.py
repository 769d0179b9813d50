"""The runner's result on disk: saved whole by the one writer of the tools' files,
and read back by their one reader with every field checked, so that no reader
meets a field that is missing, of the wrong type, not a finite number or a
series of the wrong length."""

from files import whole_file
from fibonacci_output import LAST_INDEX
from model import json_file
from model import machine_block
from model import run_result
from model.json_shape import (ANY_NUMBER, COUNT, POSITIVE_COUNT, SHARE, Choice, Invalid, Names,
                              Nullable, WHOLE, check)

SERIES_LENGTH = LAST_INDEX + 1
Number = ANY_NUMBER


def save(path, document):
    """Writes document whole in path's place."""
    whole_file.write_json(path, document)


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
            SHARE.check(item, "%s[%d]" % (where, index))


class Counts:
    """A program's counts, whose fields depend on their kind."""

    COMMON = {"kind": Choice("program", "function"), "name": str,
              "calls": Nullable(POSITIVE_COUNT), "instructions": Nullable(POSITIVE_COUNT),
              "text_calls": COUNT, "growth": Nullable(Number), "counted": [dict]}
    KINDS = {"program": {"last_counted": COUNT,
                         "per_index": {"calls": Nullable(Series()),
                                       "instructions": Nullable(Series())},
                         "recurrences": Names(Nullable({"recurrence": str, "fitted": [COUNT],
                                                        "checked": [COUNT]}))},
             "function": {"n": COUNT, "main_runs_recursion": bool}}

    @classmethod
    def check(cls, value, where):
        check(value, cls.COMMON, where)
        check(value, cls.KINDS[value["kind"]], where)


PAIR = [Number]
RUN = {"run": WHOLE, "figure": Nullable(Number), "wall": Number, "status": Nullable(WHOLE),
       "problem": Nullable(str), "stderr": [str], "left_running": WHOLE,
       "left_processes": [str],
       "index_seconds": Series(exact=False), "index_cpu_seconds": Nullable(Series(exact=False)),
       "index_cpu_late_seconds": Nullable(Series(exact=False)),
       "machine": Nullable({"processors": WHOLE, "wall": Number, "own_share": Nullable(Number),
                            "others": Number, "load": [Nullable(Number)]})}
MACHINE = {"busy": bool, "runs": WHOLE, "processors": WHOLE, "others": Number,
           "load": Nullable(Number), "own_share": Nullable(Number), "words": Nullable(str)}
TIME_VERDICT = {"outcome": Choice("consistent", "inconclusive", "flagged"), "growth": Number,
                "interval": PAIR, "expected": Number, "expected_from": str, "band": PAIR,
                "words": str}
WORK_VERDICT = {"outcome": Choice("consistent", "flagged", "unverified"),
                "growth": Nullable(Number), "calls_growth": Nullable(Number), "expected": Number,
                "band": PAIR, "share_of_text_calls": Nullable(Number), "words": str}
PROGRAM_3 = {"name": str, "complete": bool, "runs": [RUN], "sound_runs": WHOLE,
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
IDENTITY = {"size": WHOLE, "mtime": Number, "sha256": str}
PROVENANCE_5 = {"programs": Names(IDENTITY), "compiler": str, "compile_commands": Names(str),
                "emulator": Nullable(str), "valgrind": Nullable(str), "cpu": str, "kernel": str,
                "date": str}
PROVENANCE = dict(PROVENANCE_5, machine=machine_block.SHAPE)
STOPPED = {"reason": str, "signal": Nullable(str), "stage": Choice("runs", "counts"),
           "program": Nullable(str), "run": Nullable(WHOLE), "of": Nullable(WHOLE),
           "index": Nullable(WHOLE)}
PLAN_6 = {"programs": [str], "runs": WHOLE, "counts": bool, "timeout": Nullable(Number)}
PLAN = dict(PLAN_6, timing=Choice(*run_result.TIMINGS))
DOCUMENT = {"complete": bool, "stopped": Nullable(STOPPED), "failures": [str],
            "plan": PLAN, "emulator_startup": Nullable(Number), "provenance": PROVENANCE,
            "programs": [PROGRAM], "speed_ups": [SPEED_UP], "missing_speed_ups": [str],
            "counts": Nullable(Names(Counts))}
DOCUMENT_6 = dict(DOCUMENT, plan=PLAN_6)
DOCUMENT_5 = dict(DOCUMENT_6, provenance=PROVENANCE_5)
DOCUMENTS = {3: dict(DOCUMENT_5, programs=[PROGRAM_3]), 4: DOCUMENT_5,
             5: DOCUMENT_5, 6: DOCUMENT_6}  # by version, where not DOCUMENT


def validate(document, version=run_result.SCHEMA_VERSION):
    """Raises Invalid unless document's body is a whole result of the runner of version."""
    if not isinstance(document, dict):
        raise Invalid("not a result of the runner: the file is not an object")
    check(document, DOCUMENTS.get(version, DOCUMENT), "")
    if not document["programs"]:
        raise Invalid("programs holds no program")
    # A whole run times no index: its sound runs hold no index times, theirs 51.
    whole = document["plan"].get("timing") == run_result.WHOLE_RUNS
    lines = 0 if whole else SERIES_LENGTH
    for number, program in enumerate(document["programs"]):
        if program["timed_by"] == "processor" and program["index_cpu_seconds"] is None:
            raise Invalid("programs[%d] is timed by processor time without its "
                          "index_cpu_seconds" % number)
        for run_number, run in enumerate(program["runs"]):
            if whole and (run["index_seconds"] or run["index_cpu_seconds"] is not None):
                raise Invalid("programs[%d].runs[%d] holds index times, which whole runs do "
                              "not measure" % (number, run_number))
            if run["problem"] is None and (run["figure"] is None
                                           or len(run["index_seconds"]) != lines):
                raise Invalid("programs[%d].runs[%d] is a sound run without its figure and %d "
                              "index times" % (number, run_number, lines))
            if run["problem"] is None and run["figure"] < 0:
                raise Invalid("programs[%d].runs[%d].figure is %r: a sound run's figure is at "
                              "least 0" % (number, run_number, run["figure"]))


NAMED = ("of", "over", "timed_by", "outcome")  # the words among the derived fields that are facts
SHOWN_WHOLE = 4  # a longer series contradicted is named by its first index that differs
TOLERANCE = 1e-9  # a figure derived again agrees with the saved one within this share


def _shown(value):
    if isinstance(value, float):
        return "%.6g" % value
    if isinstance(value, list):
        return "[%s]" % ", ".join(_shown(item) for item in value)
    return repr(value) if isinstance(value, str) else str(value)


def _agree(saved, derived):
    numbers = (int, float)
    if (isinstance(saved, numbers) and isinstance(derived, numbers) and type(saved) is not bool
            and type(derived) is not bool):
        return abs(saved - derived) <= TOLERANCE * max(abs(saved), abs(derived))
    return saved == derived


def _first_difference(saved, derived, where):
    """(where, what saved holds, what derived holds), in words, of the first figure of saved
    that derived contradicts, or None. Text other than NAMED is words about the figures, left
    to the version that wrote it; the runs themselves are what the figures are derived from."""
    if isinstance(saved, dict) and isinstance(derived, dict):
        for key, value in saved.items():
            if key == "runs" or key not in derived or (isinstance(value, str)
                                                       and key not in NAMED):
                continue
            found = _first_difference(value, derived[key], "%s.%s" % (where, key) if where
                                      else key)
            if found:
                return found
        return None
    if isinstance(saved, list) and isinstance(derived, list):
        flat = all(isinstance(item, (int, float)) for item in saved + derived)
        if len(saved) != len(derived) and not flat:
            return where, "holds %d entries" % len(saved), "%d" % len(derived)
        if flat and (len(saved) != len(derived) or len(saved) <= SHOWN_WHOLE):
            return None if len(saved) == len(derived) and all(
                map(_agree, saved, derived)) else (where, "is " + _shown(saved), _shown(derived))
        for index, (one, other) in enumerate(zip(saved, derived)):
            if isinstance(one, str) and isinstance(other, str):
                continue
            found = _first_difference(one, other, "%s[%d]" % (where, index))
            if found:
                return found
        return None
    return None if _agree(saved, derived) else (where, "is " + _shown(saved), _shown(derived))


def contradiction(document):
    """Where a result's derived figures (each program's median, range and verdicts, the
    speed-ups and what they are of) are not what its own runs and counts give, in words; None
    where every one agrees. A reader renders the figures it is given, so a result that was
    edited, or written wrong, is stopped here."""
    runs = {program["name"]: program["runs"] for program in document["programs"]}
    if sorted(runs) != sorted(document["plan"]["programs"]) or len(runs) != len(
            document["programs"]):
        return "its programs %s are not the %s of its plan" % (
            ", ".join(sorted(p["name"] for p in document["programs"])),
            ", ".join(sorted(document["plan"]["programs"])))
    derived = run_result.build(document["plan"], runs, document["provenance"],
                               document["counts"], document["stopped"], document["failures"],
                               document["complete"], document["emulator_startup"])
    found = _first_difference({key: document[key] for key in ("programs", "speed_ups",
                                                              "missing_speed_ups")},
                              derived, "")
    if found is None:
        return None
    where, saved, given = found
    return "%s %s, where its runs give %s: not a result as the runner wrote it" % (
        where, saved, given)


def checked(document, version):
    """A result of a version read (3 and 4 held their version alone as "schema"), checked as
    that version, as the current one holds it."""
    validate(document, version)
    return run_result.upgraded(document, version)


KIND = json_file.Kind(run_result.SCHEMA, "a result of the runner", run_result.SCHEMA_VERSION,
                      checked, older=run_result.OLDER)


def load(path):
    """A result saved by save, read back and checked; ValueError says what is wrong, in one
    line that names the file and the field."""
    return json_file.load(path, KIND)[1]
