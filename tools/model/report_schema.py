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

    def __init__(self, shapes=None):
        self.shapes = shapes

    def check(self, value, where):
        shapes = self.shapes or FINDINGS
        check(value, {"code": Choice(*shapes)}, where)
        check(value, shapes[value["code"]], where)


REF = {"tree": str, "build": str}
# Version 4 on, every estimate of the timing: its point, its interval and the estimator's name.
ESTIMATE = {"point_estimate": TIME, "confidence_interval": {
    "confidence_level": SHARE, "lower_bound": TIME, "upper_bound": TIME}, "estimator": str}
BAND = {"point_estimate": SHARE, "confidence_interval": {
    "confidence_level": SHARE, "lower_bound": SHARE, "upper_bound": SHARE}, "estimator": str}
# Before version 5, a build's times and the findings' as an interval about a median.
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
# Version 4: the counts of pairs named for what they count; a build's standing in the tie.
SPEED_UP_4 = dict(INTERVAL, estimator=str, over=str)
TIMING_4 = {
    "code": str, "unit": str, "clock": str, "n": [COUNT], "pairs": POSITIVE_COUNT,
    "processes": Nullable(POSITIVE_COUNT),
    "per_n": Names(dict(INTERVAL, spread_cv=SHARE)), "pooled_with": [str],
    "figure": dict(INTERVAL, speed=COUNT, per_process=[TIME], pooled_per_n=Names(TIME),
                   pooled_spread_cv=Names(SHARE)),
    "speed_up": Nullable(SPEED_UP_4),
    "standing": Nullable(Choice("fastest", "tied", "at_edge", "slower")),
    "not_distinguishable_from": [str]}
# Version 5: a build's times, per n and speed-up, and the findings', as estimates too.
SPEED_UP_5 = dict(ESTIMATE, over=str)
TIMING_5 = dict(TIMING_4, per_n=Names(dict(ESTIMATE, spread_cv=SHARE)),
                figure=dict(ESTIMATE, speed=COUNT, per_process=[TIME], pooled_per_n=Names(TIME),
                            pooled_spread_cv=Names(SHARE)),
                speed_up=Nullable(SPEED_UP_5))
TIMED_CODE = {
    "builds": [{"tree": str, "build": str}], "size": Nullable(POSITIVE_COUNT),
    "sha256": Nullable(str), "entry": dict,
    "ratio": ESTIMATE, "pairs": POSITIVE_COUNT, "processes": POSITIVE_COUNT,
    "per_placement": Names(ESTIMATE), "layout_band": BAND,
    "ns_per_call": [dict(ESTIMATE, speed=COUNT)],
    "per_n": Names({"ratio": TIME, "spread_cv": SHARE}), "over_fastest": ESTIMATE,
    "standing": Choice("fastest", "tied", "at_edge", "slower")}
PLATFORM_TIMING = {
    "reference": str, "reference_builds": [{"tree": str, "build": str}],
    "estimator": {"name": str}, "clock": Choice("thread_cpu_time", "wall"),
    "epochs": Nullable({"count": POSITIVE_COUNT, "processes": POSITIVE_COUNT}),
    "placements": [COUNT],
    "speeds": {"count": POSITIVE_COUNT,
               "speeds": [{"ns_per_call": TIME, "share": SHARE, "spread_cv": SHARE}]},
    "main_speed": COUNT, "codes": Names(TIMED_CODE), "half_width_median": Nullable(SHARE),
    "zero_width": COUNT,
    "control": Nullable({"code": str, "of": str, "ratio": ESTIMATE, "holds": bool,
                         "pairs": POSITIVE_COUNT, "processes": POSITIVE_COUNT}),
    "ranking": {"fastest": str, "tied_with": [str], "at_edge": [str], "next": Nullable(str),
                "edge": TIME, "layout_band": SHARE, "tie_floor": SHARE,
                "next_over_fastest": Nullable(ESTIMATE), "order": [str]}}
TIMING_RUN_4 = {
    "processors": [COUNT], "rounds": COUNT, "processes": COUNT, "slices": COUNT,
    "seconds": SHARE, "least_time_per_n": Nullable(TIME), "others_share": Nullable(SHARE),
    "others_share_per_processor": Names(SHARE), "processor_ratios": Names(TIME),
    "busy": bool, "busy_above": SHARE, "slower_above": SHARE, "wall_budget": SHARE}
RECURRENCE = {"coefficients": [Rational()], "constant": Rational(),
              "loop_depth": Nullable(COUNT), "name": Nullable(str), "fitted": [COUNT],
              "checked": [COUNT], "holds_from": COUNT}
# Version 4 on: a recurrence by its numbers alone, its short description made when shown.
RECURRENCE_4 = {key: shape for key, shape in RECURRENCE.items() if key != "name"}
COUNTS = {
    "per_n": [{"n": COUNT, "calls": COUNT, "text_calls": COUNT, "instructions": COUNT}],
    "recurrences": Names(Nullable(RECURRENCE)),
    "whole_run": {"counted": Choice("program", "function"), "first_index": COUNT, "last_index": COUNT, "text_calls": POSITIVE_COUNT,
                  "calls": Nullable(POSITIVE_COUNT), "instructions": Nullable(POSITIVE_COUNT),
                  "share_of_text_calls": Nullable(SHARE),
                  "instructions_against_noopt": Nullable(TIME), "loop_depth": Nullable(COUNT)}}
COUNTS_4 = dict(COUNTS, recurrences=Names(Nullable(RECURRENCE_4)))
# Version 4 on: how a profiled build was trained, as numbers: its harness ran fibonacci(n) so
# many times for each n of the range.
TRAINING_4 = {"harness": Choice("counting_harness"), "first_n": COUNT, "last_n": COUNT,
              "calls_each_n": POSITIVE_COUNT}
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
        for field in ("tied_with", "same_code", "at_edge"):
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
    code from slices, with the whole timing beside the trees; 4 every estimate of it as
    numbers, checked in full; 5 a build's and the findings' times as estimates too."""
    if version == 1:
        return MODEL
    if version < 4:
        builds = Names(dict(BUILD, timing=Nullable(TIMING_2)))
        return dict(MODEL, trees=Names(dict(TREE, builds=builds)), timing_run=Nullable(dict),
                    timing=Nullable(Names(Nullable(dict))))
    builds = Names(dict(BUILD, timing=Nullable(TIMING_4 if version == 4 else TIMING_5),
                        training=Nullable(TRAINING_4), counts=Nullable(COUNTS_4)))
    if version == 4:
        fastest = dict(FINDINGS["fastest"], at_edge=[REF])
        programs = dict(FINDINGS["programs"], speed_up=Nullable(SPEED_UP_4))
    else:
        fastest = dict(ESTIMATE, build=REF, busy=bool, tied_with=[REF], at_edge=[REF],
                       runner_up=Nullable(dict(ESTIMATE, build=REF, distinguishable=bool,
                                               ratio=Nullable(ESTIMATE))))
        programs = dict(FINDINGS["programs"], speed_up=Nullable(SPEED_UP_5))
    return dict(MODEL, trees=Names(dict(TREE, builds=builds)),
                timing_run=Nullable(TIMING_RUN_4),
                timing=Nullable({"native": Nullable(PLATFORM_TIMING),
                                 "windows": Nullable(PLATFORM_TIMING)}),
                findings=[Finding(dict(FINDINGS, fastest=fastest, programs=programs))])


def figures(value):
    """(point, lower bound, upper bound, confidence level) of an estimate, or of an interval
    as models before version 5 held a build's times ({median, low, high, coverage}; a
    runner-up's without its coverage, the fastest's)."""
    if "point_estimate" in value:
        interval = value["confidence_interval"]
        return (value["point_estimate"], interval["lower_bound"], interval["upper_bound"],
                interval["confidence_level"])
    return value["median"], value["low"], value["high"], value.get("coverage")


def ordered(estimate, where):
    """An estimate's lower bound, point and upper bound in order."""
    point, low, high, _ = figures(estimate)
    if not low <= point <= high:
        raise Invalid("%s has %r .. %r about %r, not a lower bound, the figure and an upper "
                      "bound in order" % (where, low, high, point))


def estimates(platform, where):
    """(where, estimate) of every estimate of one platform's timing."""
    for code, record in platform["codes"].items():
        inner = "%s.codes.%s" % (where, code)
        yield inner + ".ratio", record["ratio"]
        yield inner + ".layout_band", record["layout_band"]
        yield inner + ".over_fastest", record["over_fastest"]
        for placement, value in record["per_placement"].items():
            yield "%s.per_placement.%s" % (inner, placement), value
        for number, value in enumerate(record["ns_per_call"]):
            yield "%s.ns_per_call[%d]" % (inner, number), value
    if platform["control"]:
        yield where + ".control.ratio", platform["control"]["ratio"]
    if platform["ranking"]["next_over_fastest"]:
        yield where + ".ranking.next_over_fastest", platform["ranking"]["next_over_fastest"]


def timing_named(model, version=5):
    """Raises Invalid unless every figure of the timing is in order (from version 5 the
    findings' too) and every code and build it names is present: the codes of each ranking,
    the reference and the control, each build's code, and each code's builds."""
    for name, platform in (model["timing"] or {}).items():
        if not platform:
            continue
        where = "timing." + name
        for inner, value in estimates(platform, where):
            ordered(value, inner)
        codes, ranking = platform["codes"], platform["ranking"]
        named = [("reference", platform["reference"]), ("ranking.fastest", ranking["fastest"])]
        named += [("ranking.tied_with", c) for c in ranking["tied_with"]]
        named += [("ranking.at_edge", c) for c in ranking["at_edge"]]
        named += [("ranking.order", c) for c in ranking["order"]]
        if ranking["next"] is not None:
            named.append(("ranking.next", ranking["next"]))
        for field, code in named:
            if code not in codes:
                raise Invalid("%s.%s names the code %r, which %s.codes does not hold"
                              % (where, field, code, where))
        if platform["main_speed"] >= len(platform["speeds"]["speeds"]):
            raise Invalid("%s.main_speed is %d, beyond its %d speeds" % (
                where, platform["main_speed"], len(platform["speeds"]["speeds"])))
        for code, record in codes.items():
            for at in record["ns_per_call"]:
                if at["speed"] >= len(platform["speeds"]["speeds"]):
                    raise Invalid("%s.codes.%s.ns_per_call names the speed %d, beyond its %d"
                                  % (where, code, at["speed"], len(platform["speeds"]["speeds"])))
            for number, build in enumerate(record["builds"]):
                tree = model["trees"].get(build["tree"])
                if tree is None or build["build"] not in tree["builds"]:
                    raise Invalid("%s.codes.%s.builds[%d] names the build %s %s, which the "
                                  "model does not hold" % (where, code, number, build["tree"],
                                                           build["build"]))
    for tree_name, tree in model["trees"].items():
        for build_name, build in tree["builds"].items():
            timing = build["timing"]
            if not timing:
                continue
            where = "trees.%s.builds.%s.timing" % (tree_name, build_name)
            platform = (model["timing"] or {}).get(tree["platform"])
            if not platform or timing["code"] not in platform["codes"]:
                raise Invalid("%s.code names the code %r, which timing.%s does not hold"
                              % (where, timing["code"], tree["platform"]))
            for field in ("figure", "speed_up") + tuple("per_n.%s" % n for n in timing["per_n"]):
                value = timing
                for part in field.split("."):
                    value = value and value[part]
                if value:
                    ordered(value, "%s.%s" % (where, field))
    for index, finding in enumerate(model["findings"] if version >= 5 else ()):
        where = "findings[%d]" % index
        if finding["code"] == "fastest":
            ordered(finding, where)
            if finding["runner_up"]:
                ordered(finding["runner_up"], where + ".runner_up")
                if finding["runner_up"]["ratio"]:
                    ordered(finding["runner_up"]["ratio"], where + ".runner_up.ratio")
        if finding["code"] == "programs" and finding["speed_up"]:
            ordered(finding["speed_up"], where + ".speed_up")


def validate(model, version=5):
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
    if version >= 4:
        timing_named(model, version)
