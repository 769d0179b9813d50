"""The report's model, report.json: every number the report shows, once, keyed
by tree and build ("gcc-12" / "opt"), built from what was measured before
anything is rendered. report.md, report.html, the plots and the code files are
renderings of it; docs/report.md describes it field by field."""

import os
import statistics

from fibonacci_output import LAST_INDEX
from model import machine_code
from model import recurrence_fit
from model import report_builds
from model import count_records
from model import json_file
from model import report_schema
from model import run_statistics
from model import timing_estimate

SCHEMA = "fibonacci-report"
SCHEMA_VERSION = 2  # 2 holds the default compilers in provenance.defaults
NAME = "report.json"
TIMING_NAME = "timing.json"
CHANGE = 0.01  # a change in instructions below this share is no change
TEXT_WHOLE_RUN = sum(recurrence_fit.text_calls(n) for n in range(LAST_INDEX + 1))


def ref(build_key):
    """How the model names a build wherever it points at one."""
    return {"tree": build_key[0], "build": build_key[1]}


def timing_samples(samples):
    """The one adapter from the timing's measurements to the model: {build key: {n: [ns per
    call, one a round, in round order]}}. samples: report_timing.measure's."""
    found = {}
    for build_key, rounds in samples.items():
        per_n = {}
        for number in sorted(rounds):
            for n, value in sorted(rounds[number].items()):
                per_n.setdefault(n, []).append(value)
        found[build_key] = per_n
    return found


def interval(values):
    low, high, coverage = run_statistics.median_interval(values)
    return {"median": statistics.median(values), "low": low, "high": high, "coverage": coverage}


def build_timing(build_key, builds, samples, timings, busy):
    """One native build's timing: its own samples per n, the figure pooled over the builds of
    the very same code, the speed-up over -O0 and the builds it cannot be told from."""
    timing = timings[build_key]
    own = timing_samples({build_key: samples[build_key]})[build_key]
    per_n = {str(n): dict(interval(values), samples=values,
                          spread_cv=run_statistics.spread(values)) for n, values in own.items()}
    ratio = timing_estimate.speed_up(samples, builds, build_key)
    return {
        "unit": "ns per call", "clock": "processor time",
        "method": timing.method + "; interval between order statistics of the rounds",
        "rounds": len(samples[build_key]), "pooled_rounds": len(timing.all),
        "rounds_used": len(timing.used),
        "per_round": [{"round": r.number, "processor": r.processor, "others_share": r.others,
                       "figure": r.figure, "used": r in timing.used} for r in timing.all],
        "per_n": per_n,
        "pooled_with": [other[1] for other in builds.groups(timings)[builds.first[build_key]]],
        "figure": {"median": timing.value, "low": timing.low, "high": timing.high,
                   "coverage": timing.coverage, "per_round": timing.figures,
                   "pooled_per_n": {str(n): v for n, v in timing.medians.items()},
                   "pooled_spread_cv": {str(n): v for n, v in timing.spreads.items()}},
        "speed_up": None if ratio is None else dict(ratio, over=builds.baseline(build_key)[1]),
        "not_distinguishable_from": [
            other_key[1] for other_key, other in timings.items()
            if other_key[0] == build_key[0] and other is not timing and timing.tied(other, busy)
            and builds.first[other_key] == other_key]}


def build_counts(counts, projection, baseline):
    """One build's counts per n, their recurrences and the whole run they project."""
    whole = projection.whole_run
    noopt = baseline.whole_run if baseline else {}
    return {
        "per_n": [{key: counts[n][key] for key in ("n", "calls", "text_calls", "instructions")}
                  for n in sorted(counts)],
        "recurrences": {key: r.as_json() if r else None for key, r in projection.recurrences.items()},
        "whole_run": {
            "first_index": 0, "last_index": LAST_INDEX, "text_calls": TEXT_WHOLE_RUN,
            "calls": whole["calls"], "instructions": whole["instructions"],
            "share_of_text_calls": whole["calls"] / TEXT_WHOLE_RUN if whole["calls"] else None,
            "instructions_against_noopt": (whole["instructions"] / noopt["instructions"]
                                           if whole["instructions"] and noopt.get("instructions")
                                           else None),
            "loop_depth": projection.depth()}}


def build_code(instructions, n, file_name):
    """One build's machine code for one call of fibonacci(n), counted, with its subtotals."""
    start = instructions[0].address
    totals = machine_code.per_line(instructions)
    return {
        "n": n, "file": file_name, "text_calls": recurrence_fit.text_calls(n),
        "instructions": [i.as_json() for i in instructions],
        "per_line": [{"line": line, "instructions": count} for line, count in
                     sorted(totals.items(), key=lambda item: (item[0] is None, item[0] or 0))],
        "total": sum(i.count for i in instructions),
        "real_calls": sum(i.calls for i in instructions if machine_code.is_self_call(i, start)) + 1,
        "self_call_sites": [i.address for i in instructions if machine_code.is_self_call(i, start)],
        "backward_jumps": [{"address": address, "count": count}
                           for address, count in machine_code.loops(instructions)]}


def tree_changes(older, newer, model_trees):
    """What changed, build by build, from the version before: numbers, and a code for each
    kind of change."""
    changes = {}
    for name, now_build in model_trees[newer]["builds"].items():
        before = model_trees[older]["builds"].get(name)
        if before is None or before["counts"] is None or now_build["counts"] is None:
            continue
        was, now = before["counts"]["whole_run"], now_build["counts"]["whole_run"]
        if was["calls"] is None or now["calls"] is None or not was["instructions"] \
                or not now["instructions"]:
            continue
        codes = []
        if was["calls"] != now["calls"]:
            codes.append("calls_changed")
            if now["calls"] < was["calls"] and not (was["loop_depth"] or 0) > 1 \
                    and was["share_of_text_calls"] > 0.99:
                codes.append("call_became_loop")
        elif abs(now["instructions"] / was["instructions"] - 1) >= CHANGE:
            codes.append("fewer_instructions" if now["instructions"] < was["instructions"]
                         else "more_instructions")
        if was["loop_depth"] != now["loop_depth"] and ((was["loop_depth"] or 0) > 1
                                                       or (now["loop_depth"] or 0) > 1):
            codes.append("loop_depth_changed")
        changes[name] = {
            "codes": codes,
            "calls": [was["calls"], now["calls"]],
            "share_of_text_calls": [was["share_of_text_calls"], now["share_of_text_calls"]],
            "instructions": [was["instructions"], now["instructions"]],
            "instructions_ratio": now["instructions"] / was["instructions"],
            "loop_depth": [was["loop_depth"], now["loop_depth"]]}
    return {"from": older, "threshold": CHANGE, "builds": changes}


def program_finding(platform, tree_name, model_trees):
    """The two programs of one platform: what fibonacci_opt does against fibonacci_noopt."""
    tree = model_trees[tree_name]
    opt = next(name for name, b in tree["builds"].items() if b["role"] == "optimised")
    evidence = {"code": "programs", "platform": platform, "opt": ref((tree_name, opt)),
                "noopt": ref((tree_name, tree["baseline"])), "share_of_text_calls": None,
                "instructions_against_noopt": None, "ns_per_call": None, "speed_up": None}
    counts = tree["builds"][opt]["counts"]
    if counts and counts["whole_run"]["instructions_against_noopt"] is not None:
        evidence["share_of_text_calls"] = counts["whole_run"]["share_of_text_calls"]
        evidence["instructions_against_noopt"] = counts["whole_run"]["instructions_against_noopt"]
    timing, baseline = tree["builds"][opt]["timing"], tree["builds"][tree["baseline"]]["timing"]
    if timing and baseline:
        evidence["ns_per_call"] = [timing["figure"]["median"], baseline["figure"]["median"]]
        evidence["speed_up"] = timing["speed_up"]
    return evidence


def fastest_finding(timings, builds, busy):
    """The fastest build: alone only where the rounds paired put it ahead of every other, else
    with the builds it ties with."""
    distinct = sorted({builds.first[k]: t for k, t in timings.items()}.items(),
                      key=lambda item: item[1].value)
    (best_key, best), rest = distinct[0], distinct[1:]
    evidence = {"build": ref(best_key), "median": best.value, "low": best.low,
                "high": best.high, "coverage": best.coverage, "busy": busy,
                "tied_with": [ref(k) for k, t in rest if best.tied(t, busy)],
                "runner_up": None}
    if rest:
        next_key, runner_up = rest[0]
        ratio = best.against(runner_up)
        evidence["runner_up"] = {
            "build": ref(next_key), "median": runner_up.value, "low": runner_up.low,
            "high": runner_up.high, "distinguishable": not best.tied(runner_up, busy),
            "ratio": None if ratio is None else {"median": ratio[0], "low": ratio[1],
                                                 "high": ratio[2], "coverage": ratio[3]}}
    return dict(code="fastest", **evidence)


def findings(model_trees, timings, builds, programs, busy=False):
    """The verdicts on the whole report, each a code with its evidence. programs: [(platform,
    the tree whose programs speak for it)]."""
    found = [program_finding(platform, name, model_trees) for platform, name in programs]
    if timings:
        found.append(fastest_finding(timings, builds, busy))
    counted = [(build["counts"]["whole_run"]["instructions"], (tree_name, name))
               for tree_name, tree in model_trees.items() for name, build in tree["builds"].items()
               if build["counts"] and build["counts"]["whole_run"]["instructions"]]
    if counted:
        instructions, build_key = min(counted)
        found.append({"code": "fewest_instructions", "build": ref(build_key),
                      "instructions": instructions})
    for build_key, timing in timings.items():
        noisy = [n for n, cv in timing.spreads.items() if cv >= timing_estimate.MAX_CV]
        if noisy and builds.first[build_key] == build_key:
            found.append({"code": "noisy", "build": ref(build_key), "n": noisy,
                          "spread_cv": [timing.spreads[n] for n in noisy],
                          "threshold": timing_estimate.MAX_CV})
    for tree_name, tree in model_trees.items():
        for name, build in tree["builds"].items():
            if build["counts"] is None:
                continue
            for key, recurrence in build["counts"]["recurrences"].items():
                if recurrence is None:
                    found.append({"code": "no_recurrence", "build": ref((tree_name, name)),
                                  "series": key, "max_order": recurrence_fit.MAX_ORDER,
                                  "max_depth": recurrence_fit.MAX_DEPTH})
    return found


def relative(tree, text):
    """Paths in text relative to the tree and to the sources: the same build reads the same
    wherever its tree is."""
    return text.replace(tree.path + os.sep, "").replace(os.path.dirname(tree.source) + os.sep, "")


def build(trees, builds, samples, counted, projected, annotated, source, provenance,
          settings, opened, programs):
    """The model of one report. samples: report_timing.measure's; counted, projected:
    count_records' by_build and projections (empty without valgrind); annotated: {build
    key: counted instructions}; source: {line: text} of fibonacci; provenance: where it was
    made; settings: the report's ranges of n and rounds; opened: the builds a page shows first;
    programs: findings'."""
    timings = timing_estimate.timings_of(samples, builds) if samples else {}
    busy = timing_estimate.is_busy(samples)
    model_trees = {}
    for tree in trees:
        entries = {}
        for entry in tree.builds:
            build_key = report_builds.key(tree, entry)
            baseline_key = report_builds.key(tree, tree.baseline())
            entries[entry.name] = {
                "label": entry.label, "flags": relative(tree, entry.flags),
                "program": entry.program, "role": entry.role, "training": entry.training,
                "compile_command": relative(tree, tree.compile_command(entry)),
                "identical_code": builds.first[build_key][1],
                "counted_binary": os.path.basename(tree.binary(entry)),
                "timing": build_timing(build_key, builds, samples, timings, busy)
                if build_key in timings else None,
                "counts": build_counts(counted[build_key], projected[build_key],
                                       projected.get(baseline_key))
                if build_key in counted else None,
                "code": build_code(annotated[build_key], settings["annotated_n"], "code/%s.txt"
                                   % report_builds.file_name(build_key))
                if build_key in annotated else None}
        model_trees[tree.name] = {
            "platform": "windows" if tree.windows else "native",
            "family": count_records.family(tree.name), "compiler": dict(tree.compiler),
            "version_string": provenance["compilers"].get(tree.name, {}).get("version_string"),
            "baseline": tree.baseline().name, "builds": entries, "changes": None}
    by_family = {}
    for name in model_trees:
        by_family.setdefault(model_trees[name]["family"], []).append(name)
    for names in by_family.values():
        for older, newer in zip(names, names[1:]):
            model_trees[newer]["changes"] = tree_changes(older, newer, model_trees)
    return {"schema": SCHEMA, "schema_version": SCHEMA_VERSION, "provenance": provenance,
            "settings": settings,
            "source": {"file": os.path.basename(trees[0].source),
                       "lines": [{"line": n, "text": text} for n, text in source.items()]},
            "opened": [ref(k) for k in opened], "trees": model_trees,
            "timing_run": timing_estimate.run_record(samples) if samples else None,
            "findings": findings(model_trees, timings, builds, programs,
                                 busy)}


def save(folder, model):
    """Writes report.json into the report's folder, whole or not at all."""
    json_file.save(folder.file(NAME), model)


def save_timing(folder, record):
    """Writes timing.json, the timing as data, into the report's folder."""
    json_file.save(folder.file(TIMING_NAME), TIMING_KIND.envelope(record))


def defaults_of(model):
    """{"native", "windows"}: the trees of the default compilers, as the programs' findings
    name them; the model of version 1 held them there alone."""
    found = {"native": None, "windows": None}
    for finding in model.get("findings") or []:
        if isinstance(finding, dict) and finding.get("code") == "programs" \
                and isinstance(finding.get("opt"), dict):
            found[finding.get("platform")] = finding["opt"].get("tree")
    return found


def checked(model, version):
    """A model of a version read, checked in full, as the current version holds it."""
    if version == 1 and isinstance(model.get("provenance"), dict) \
            and "defaults" not in model["provenance"]:
        model["provenance"]["defaults"] = defaults_of(model)
    report_schema.validate(model)
    return KIND.envelope({key: value for key, value in model.items()
                          if key not in ("schema", "schema_version")})


KIND = json_file.Kind(SCHEMA, "a report's model", SCHEMA_VERSION, checked, older=(1,))
TIMING_KIND = json_file.Kind("fibonacci-timing", "the report's timing", 1,
                             lambda record, version: record, older=(0,))


class Unreadable(ValueError):
    pass


def load(path):
    """A report.json, checked in full; Unreadable, in one line naming the file and the field,
    for anything wrong with it."""
    try:
        return json_file.load(path, KIND)[1]
    except ValueError as error:
        raise Unreadable(str(error)) from None
