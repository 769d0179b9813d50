"""What a whole report's model holds, checked in full before anything is
rendered from it: every field a rendering or compare reads, of its type, every
count a whole number of at least 0 (a whole run's and a code's of at least 1),
every time a finite number above 0, and every build or tree a field names
present in the model."""

import datetime

from model import machine_block
from model.json_shape import (ANY_NUMBER, COUNT, POSITIVE_COUNT, SHARE, TIME, WHOLE, Choice,
                              Invalid, Names, Nullable, check)


class Date:
    def check(self, value, where):
        try:
            datetime.datetime.strptime(value, "%Y-%m-%dT%H:%M:%SZ")
        except (TypeError, ValueError):
            raise Invalid("%s is %r, not a date as YYYY-MM-DDTHH:MM:SSZ"
                          % (where, value)) from None


class Hex:
    def check(self, value, where):
        try:
            bytes.fromhex(value)
        except (TypeError, ValueError):
            raise Invalid("%s is %r, not bytes in hexadecimal" % (where, value)) from None


class Rational:
    """A number, or a fraction as [numerator, denominator]."""

    def check(self, value, where):
        if not isinstance(value, list):
            ANY_NUMBER.check(value, where)
        elif len(value) != 2 or any(isinstance(v, bool) or not isinstance(v, int)
                                    for v in value) or value[1] == 0:
            raise Invalid("%s is %r, not a fraction [numerator, denominator]" % (where, value))


class Finding:
    """A finding, whose fields depend on its code."""

    def check(self, value, where):
        check(value, {"code": Choice(*FINDINGS)}, where)
        check(value, FINDINGS[value["code"]], where)


REF = {"tree": str, "build": str}
INTERVAL = {"median": TIME, "low": TIME, "high": TIME, "coverage": SHARE}
SPEED_UP = dict(INTERVAL, method=str, over=str)
TIMING = {
    "unit": str, "clock": str, "method": str, "rounds": POSITIVE_COUNT,
    "pooled_rounds": POSITIVE_COUNT, "rounds_used": POSITIVE_COUNT,
    "per_round": [{"round": COUNT, "processor": COUNT, "others_share": Nullable(SHARE),
                   "figure": TIME, "used": bool}],
    "per_n": Names(dict(INTERVAL, samples=[TIME], spread_cv=SHARE)), "pooled_with": [str],
    "figure": dict(INTERVAL, per_round=[TIME], pooled_per_n=Names(TIME),
                   pooled_spread_cv=Names(SHARE)),
    "speed_up": Nullable(SPEED_UP), "not_distinguishable_from": [str]}
# Version 2 on: the timing per platform and code, from slices; a build's timing is its code's.
TIMING_2 = {
    "code": str, "unit": str, "clock": str, "method": str, "rounds": COUNT,
    "pooled_rounds": COUNT, "rounds_used": COUNT,
    "per_n": Names(dict(INTERVAL, samples=[TIME], spread_cv=SHARE)), "pooled_with": [str],
    "figure": dict(INTERVAL, per_round=[TIME], pooled_per_n=Names(TIME),
                   pooled_spread_cv=Names(SHARE)),
    "speed_up": Nullable(SPEED_UP), "not_distinguishable_from": [str]}
RECURRENCE = {"coefficients": [Rational()], "constant": Rational(),
              "loop_depth": Nullable(COUNT), "name": Nullable(str), "fitted": [COUNT],
              "checked": [COUNT], "holds_from": COUNT}
COUNTS = {
    "per_n": [{"n": COUNT, "calls": COUNT, "text_calls": COUNT, "instructions": COUNT}],
    "recurrences": Names(Nullable(RECURRENCE)),
    "whole_run": {"counted": Choice("program", "function"), "first_index": COUNT, "last_index": COUNT, "text_calls": POSITIVE_COUNT,
                  "calls": Nullable(POSITIVE_COUNT), "instructions": Nullable(POSITIVE_COUNT),
                  "share_of_text_calls": Nullable(SHARE),
                  "instructions_against_noopt": Nullable(TIME), "loop_depth": Nullable(COUNT)}}
CODE = {"n": COUNT, "file": str, "text_calls": COUNT,
        "instructions": [{"address": COUNT, "bytes": Hex(), "mnemonic": str, "operands": str,
                          "line": Nullable(COUNT), "count": COUNT, "calls": COUNT}],
        "per_line": [{"line": Nullable(COUNT), "instructions": COUNT}],
        "total": POSITIVE_COUNT, "real_calls": COUNT, "self_call_sites": [COUNT],
        "backward_jumps": [{"address": COUNT, "count": COUNT}]}
BUILD = {"label": str, "flags": str, "program": Nullable(str), "role": Nullable(str),
         "training": Nullable(str), "compile_command": str, "identical_code": str,
         "counted_binary": str, "timing": Nullable(TIMING), "counts": Nullable(COUNTS),
         "code": Nullable(CODE)}
CHANGE = {"codes": [str], "calls": [POSITIVE_COUNT], "share_of_text_calls": [SHARE],
          "instructions": [POSITIVE_COUNT], "instructions_ratio": TIME,
          "loop_depth": [Nullable(COUNT)]}
TREE = {"platform": Choice("native", "windows"), "family": str,
        "compiler": {"id": str, "version": str, "path": str},
        "version_string": Nullable(str), "baseline": str, "builds": Names(BUILD),
        "changes": Nullable({"from": str, "threshold": SHARE, "builds": Names(CHANGE)})}
FINDINGS = {
    "programs": {"platform": Choice("native", "windows"), "opt": REF, "noopt": REF,
                 "share_of_text_calls": Nullable(SHARE),
                 "instructions_against_noopt": Nullable(TIME), "ns_per_call": Nullable([TIME]),
                 "speed_up": Nullable(SPEED_UP)},
    "fastest": dict(INTERVAL, build=REF, busy=bool, tied_with=[REF], runner_up=Nullable({
        "build": REF, "median": TIME, "low": TIME, "high": TIME, "distinguishable": bool,
        "ratio": Nullable({"median": TIME, "low": TIME, "high": TIME})})),
    "fewest_instructions": {"build": REF, "instructions": POSITIVE_COUNT},
    "noisy": {"build": REF, "n": [COUNT], "spread_cv": [SHARE], "threshold": SHARE},
    "no_recurrence": {"build": REF, "series": str, "max_order": COUNT, "max_depth": COUNT}}
PROVENANCE = {
    "commit": Nullable(str), "dirty": Nullable(bool), "date": Date(),
    "cpu": {"model": str, "count": Nullable(COUNT), "usable": COUNT}, "kernel": str,
    "python": str,
    "compilers": Names({"id": str, "version": str, "path": str, "version_string": Nullable(str)}),
    "valgrind": Nullable(str), "looked_for": str,
    "left_out": Names(str), "defaults": {"native": str, "windows": Nullable(str)},
    "machine": machine_block.SHAPE}
SETTINGS = {"quick": bool, "rounds": COUNT, "timed_n": [COUNT], "counted_n": [COUNT],
            "annotated_n": COUNT, "last_index": COUNT, "max_spread_cv": SHARE}
TIMING_RUN = {
    "processors": [COUNT], "rounds": COUNT, "least_time_per_n": Nullable(TIME),
    "seconds": SHARE, "others_share": Nullable(SHARE),
    "others_share_per_processor": Names(SHARE), "processor_ratios": Names(TIME), "busy": bool,
    "busy_above": SHARE, "shared_above": SHARE, "slower_above": SHARE, "slowed_beyond": WHOLE,
    "wall_budget": SHARE}
MODEL = {"provenance": PROVENANCE, "settings": SETTINGS,
         "source": {"file": str, "lines": [{"line": COUNT, "text": str}]}, "opened": [REF],
         "trees": Names(TREE), "timing_run": Nullable(TIMING_RUN), "findings": [Finding()]}


def refs(model):
    """(where, the reference) of every build a field names: {"tree", "build"}, where build
    may be None for a tree alone."""
    for index, ref in enumerate(model["opened"]):
        yield "opened[%d]" % index, ref
    for index, finding in enumerate(model["findings"]):
        for field in ("build", "opt", "noopt"):
            if field in finding:
                yield "findings[%d].%s" % (index, field), finding[field]
        for field in ("tied_with", "same_code"):
            for number, ref in enumerate(finding.get(field, [])):
                yield "findings[%d].%s[%d]" % (index, field, number), ref
        if finding.get("runner_up"):
            yield "findings[%d].runner_up.build" % index, finding["runner_up"]["build"]
    for name, tree in model["trees"].items():
        where = "trees.%s" % name
        yield where + ".baseline", {"tree": name, "build": tree["baseline"]}
        if tree["changes"]:
            yield where + ".changes.from", {"tree": tree["changes"]["from"], "build": None}
            for build in tree["changes"]["builds"]:
                yield where + ".changes.builds", {"tree": name, "build": build}
        for build_name, build in tree["builds"].items():
            inner = "%s.builds.%s" % (where, build_name)
            named = [("identical_code", build["identical_code"])]
            if build["timing"]:
                timing = build["timing"]
                named += [("timing.pooled_with", other) for other in timing["pooled_with"]]
                named += [("timing.not_distinguishable_from", other)
                          for other in timing["not_distinguishable_from"]]
                if timing["speed_up"]:
                    named.append(("timing.speed_up.over", timing["speed_up"]["over"]))
            for field, other in named:
                yield "%s.%s" % (inner, field), {"tree": name, "build": other}
    yield "provenance.defaults.native", {"tree": model["provenance"]["defaults"]["native"],
                                         "build": None}
    if model["provenance"]["defaults"]["windows"]:
        yield "provenance.defaults.windows", {"tree": model["provenance"]["defaults"]["windows"],
                                              "build": None}


def shape_of(version):
    """The shape of a whole model of version: 1 held the timing pooled by rounds; 2 on, by
    code from slices, with the whole timing beside the trees."""
    if version == 1:
        return MODEL
    builds = Names(dict(BUILD, timing=Nullable(TIMING_2)))
    return dict(MODEL, trees=Names(dict(TREE, builds=builds)), timing_run=Nullable(dict),
                timing=Nullable(Names(Nullable(dict))))


def validate(model, version=3):
    """Raises Invalid, naming the field, unless model is a whole model of version that every
    rendering can read."""
    check(model, shape_of(version), "")
    if not model["trees"]:
        raise Invalid("trees holds no tree")
    for name, tree in model["trees"].items():
        if not tree["builds"]:
            raise Invalid("trees.%s.builds holds no build" % name)
    if not any(tree["platform"] == "native" for tree in model["trees"].values()):
        raise Invalid("trees holds no native tree")
    for where, ref in refs(model):
        tree = model["trees"].get(ref["tree"])
        if tree is None:
            raise Invalid("%s names the tree %r, which the model does not hold"
                          % (where, ref["tree"]))
        if ref["build"] is not None and ref["build"] not in tree["builds"]:
            raise Invalid("%s names the build %s %s, which the model does not hold"
                          % (where, ref["tree"], ref["build"]))
