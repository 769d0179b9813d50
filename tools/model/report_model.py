"""The report's model, report.json: every number the report shows, once, keyed
by tree and build ("gcc-12" / "opt"), built from what was measured before
anything is rendered. report.md, report.html, the plots and the code files are
renderings of it; docs/report.md describes it field by field."""

import os
import re

from files import whole_file
from fibonacci_output import LAST_INDEX
import project_facts
from model import machine_code
from model import recurrence_fit
from model import report_builds
from model import report_counts
from model import json_file
from model import machine_block
from model import report_schema
from model import timing_estimate
from model import timing_model
from model import timing_upgrade

SCHEMA = "fibonacci-report"
SCHEMA_VERSION = 5  # 2: the timing per platform and code, from slices; 3: the default
# compilers in provenance.defaults; 4: the timing's estimates as numbers, over epochs and
# processes, with the identical-code control and each code's standing in the tie, and
# provenance.machine; 5: a build's times and the findings' in the same shape of estimate
MACHINE_FROM = 4  # the first version whose every model holds provenance.machine
NAME = "report.json"
TIMING_NAME = "timing.json.gz"  # the slice table, compressed: a tenth of its size
OLDER_TIMING_NAME = "timing.json"  # as reports wrote it before
CHANGE = 0.01  # a change in instructions below this share is no change
TEXT_WHOLE_RUN = sum(recurrence_fit.text_calls(n) for n in range(LAST_INDEX + 1))


def ref(build_key):
    """How the model names a build wherever it points at one."""
    return {"tree": build_key[0], "build": build_key[1]}


def timing_of(samples, builds, trees, programs):
    """(the Estimate, its model Section) of what the timing measured, or (None, None):
    samples, a slice table (timing_slices.Table), each platform's reference the optimised
    build of the tree whose programs speak for it."""
    if not samples or not samples.slices:
        return None, None  # nothing could be timed: every build's code refused
    named = {tree.name: tree for tree in trees}
    references = {platform: report_builds.optimised(named[name])
                  for platform, name in programs if name in named}
    estimate = timing_estimate.Estimate(samples)
    titles = {report_builds.key(tree, entry): "%s %s" % (tree.name, entry.label)
              for tree, entry in builds.all}
    return estimate, timing_model.Section(estimate, titles, references)


def tree_timings(tree, estimate, section):
    """{build name: its timing summary, or None} of one tree's builds."""
    code_of = {k: estimate.canonical(c) for k, c in estimate.table.code_of().items()} \
        if estimate else {}
    keys = [report_builds.key(tree, entry) for entry in tree.builds]
    timed = [k for k in keys if code_of.get(k) in (estimate.codes if estimate else {})]
    firsts = {}
    for build_key in timed:
        if code_of[build_key] not in firsts.values():
            firsts[build_key] = code_of[build_key]
    baseline = code_of.get(report_builds.key(tree, tree.baseline()))
    return {k[1]: section.build_timing(k, code_of[k], baseline, firsts, tree.baseline().name)
            if k in timed else None for k in keys}


def build_counts(counts, projection, baseline, program=None, program_baseline=None):
    """One build's counts per n, their recurrences and the whole run: its whole program's,
    program (main included, as the runner counts it), where it was counted, else the one its
    fibonacci's counts project, called once for each index; against the baseline's of the
    same kind."""
    # A program in which no call of fibonacci was counted (its main calls another) or whose
    # calls follow no recurrence says nothing of fibonacci's: its function's counts do.
    counted = "program" if program and program_baseline and program.whole_run["calls"] \
        and program_baseline.whole_run["calls"] else "function"
    whole = (program if counted == "program" else projection).whole_run
    noopt = (program_baseline if counted == "program" else baseline)
    noopt = noopt.whole_run if noopt else {}
    return {
        "per_n": [{key: counts[n][key] for key in ("n", "calls", "text_calls", "instructions")}
                  for n in sorted(counts)],
        "recurrences": {key: r.as_json() if r else None for key, r in projection.recurrences.items()},
        "whole_run": {
            "counted": counted,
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
        # A whole program that never called fibonacci (its main calls another) has no share.
        if not was["calls"] or not now["calls"] or not was["instructions"] \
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
    if counts and None not in (counts["whole_run"]["instructions_against_noopt"],
                               counts["whole_run"]["share_of_text_calls"]):
        evidence["share_of_text_calls"] = counts["whole_run"]["share_of_text_calls"]
        evidence["instructions_against_noopt"] = counts["whole_run"]["instructions_against_noopt"]
    timing, baseline = tree["builds"][opt]["timing"], tree["builds"][tree["baseline"]]["timing"]
    if timing and baseline:
        evidence["ns_per_call"] = [timing["figure"]["point_estimate"],
                                   baseline["figure"]["point_estimate"]]
        evidence["speed_up"] = timing["speed_up"]
    return evidence


def findings(model_trees, estimate, section, programs, busy=False):
    """The verdicts on the whole report, each a code with its evidence. programs: [(platform,
    the tree whose programs speak for it)]."""
    found = [program_finding(platform, name, model_trees) for platform, name in programs]
    if estimate:
        found += [f for f in (section.fastest_finding(platform, busy)
                              for platform in timing_model.PLATFORMS) if f]
    counted = [(build["counts"]["whole_run"]["instructions"], (tree_name, name))
               for tree_name, tree in model_trees.items() for name, build in tree["builds"].items()
               if build["counts"] and build["counts"]["whole_run"]["instructions"]]
    if counted:
        instructions, build_key = min(counted)
        found.append({"code": "fewest_instructions", "build": ref(build_key),
                      "instructions": instructions})
    if estimate:
        found += timing_model.noisy_findings(estimate, estimate.table)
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
    wherever its tree is, however its path was spelt ("tests/../build" or "build")."""
    for folder in (tree.path, os.path.dirname(tree.source)):
        for spelt in dict.fromkeys((folder, os.path.abspath(folder))):
            text = text.replace(spelt + os.sep, "")
    return text


def build(trees, builds, samples, counted, projected, annotated, source, provenance,
          settings, opened, programs, whole_programs=None):
    """The model of one report. samples: report_timing.measure's; counted, projected:
    report_counts' by_build and projections (empty without valgrind); annotated: {build
    key: counted instructions}; source: {line: text} of fibonacci; provenance: where it was
    made; settings: the report's ranges of n and rounds; opened: the builds a page shows first;
    programs: findings'; whole_programs: {build key: the projection of its whole program's
    counts}, of the builds counted as whole programs, each used where it found calls."""
    whole_programs = whole_programs or {}
    estimate, section = timing_of(samples, builds, trees, programs)
    busy = bool(estimate and (estimate.table.run or {}).get("busy"))
    model_trees = {}
    for tree in trees:
        entries = {}
        timed = tree_timings(tree, estimate, section)
        for entry in tree.builds:
            build_key = report_builds.key(tree, entry)
            baseline_key = report_builds.key(tree, tree.baseline())
            entries[entry.name] = {
                "label": entry.label, "flags": relative(tree, entry.flags),
                "program": entry.program, "role": entry.role, "training": training(entry),
                "compile_command": relative(tree, tree.compile_command(entry)),
                "identical_code": builds.first[build_key][1],
                "counted_binary": os.path.basename(tree.binary(entry)),
                "timing": timed[entry.name],
                "counts": build_counts(counted[build_key], projected[build_key],
                                       projected.get(baseline_key),
                                       whole_programs.get(build_key),
                                       whole_programs.get(baseline_key))
                if build_key in counted else None,
                "code": build_code(annotated[build_key], settings["annotated_n"], "code/%s.txt"
                                   % report_builds.file_name(build_key))
                if build_key in annotated else None}
        model_trees[tree.name] = {
            "platform": "windows" if tree.windows else "native",
            "family": report_counts.family(tree.name), "compiler": dict(tree.compiler),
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
            "timing": section.model() if section else None,
            "timing_run": timing_model.run_record(estimate) if estimate else None,
            "findings": findings(model_trees, estimate, section, programs, busy)}


def save(folder, model):
    """Writes report.json into the report's folder, whole or not at all."""
    whole_file.write_json(folder.file(NAME), model)


def save_timing(folder, record):
    """Writes timing.json.gz, the timing as data, into the report's folder."""
    whole_file.write_json(folder.file(TIMING_NAME), TIMING_KIND.envelope(record), compact=True,
                          compressed=True)


def defaults_of(model):
    """{"native", "windows"}: the trees of the default compilers, as the programs' findings
    name them; models of versions 1 and 2 held them there alone."""
    found = {"native": None, "windows": None}
    for finding in model.get("findings") or []:
        if isinstance(finding, dict) and finding.get("code") == "programs" \
                and isinstance(finding.get("opt"), dict):
            found[finding.get("platform")] = finding["opt"].get("tree")
    return found


def training(entry):
    """How a profiled build was trained, as numbers, or None for a build that was not: the
    counting harness ran fibonacci(n) once for each n of CMake's training range."""
    if not entry.training:
        return None
    first, last = project_facts.span("training_n")
    return {"harness": "counting_harness", "first_n": first, "last_n": last, "calls_each_n": 1}


OLDER_TRAINING = re.compile(r"the counting harness, fibonacci\((\d+)\) to fibonacci\((\d+)\), "
                            r"one call each")


def numbers_of_older(model):
    """A model of version 2 or 3 with its numbers where it held them in words: each profiled
    build's training, and no recurrence's description or timing harness's words (the
    renderings make them again from the numbers)."""
    if isinstance(model.get("timing_run"), dict):
        model["timing_run"].pop("harness", None)
    for tree in model["trees"].values():
        for entry in tree["builds"].values():
            if isinstance(entry.get("training"), str):
                found = OLDER_TRAINING.fullmatch(entry["training"])
                if not found:
                    raise report_schema.Invalid("trees.*.builds.*.training is %r, not how a "
                                                "build was trained" % entry["training"])
                entry["training"] = {"harness": "counting_harness",
                                     "first_n": int(found.group(1)),
                                     "last_n": int(found.group(2)), "calls_each_n": 1}
            for recurrence in ((entry.get("counts") or {}).get("recurrences") or {}).values():
                if isinstance(recurrence, dict):
                    recurrence.pop("name", None)


def counts_of(model):
    """Each build's counts that model holds as an object, before its shape is checked."""
    trees = model.get("trees")
    for tree in trees.values() if isinstance(trees, dict) else ():
        builds = tree.get("builds") if isinstance(tree, dict) else None
        for build in builds.values() if isinstance(builds, dict) else ():
            if isinstance(build, dict) and isinstance(build.get("counts"), dict):
                yield build["counts"]


def checked(model, version):
    """A model of a version read, checked in full, with its default compilers. One of
    version 2, 3 or 4 is then the current version's, its timing in the current shape; one of
    1 stays of 1, whose timing is another."""
    origin = model.get("provenance")
    if version < 3 and isinstance(origin, dict) and "defaults" not in origin:
        origin["defaults"] = defaults_of(model)
    if version < MACHINE_FROM and isinstance(origin, dict) and "machine" not in origin:
        cpu = origin.get("cpu") if isinstance(origin.get("cpu"), dict) else {}
        origin["machine"] = machine_block.unnamed(cpu.get("model"), origin.get("kernel"),
                                                  cpu.get("count"), cpu.get("usable"))
    for counts in counts_of(model):  # before whole programs were counted: fibonacci's
        if isinstance(counts.get("whole_run"), dict):
            counts["whole_run"].setdefault("counted", "function")
    report_schema.validate(model, version)
    if version in (2, 3, 4):
        if version < 4:
            numbers_of_older(model)
        try:
            if version < 4:
                timing_upgrade.upgrade(model)
            timing_upgrade.estimates_of_4(model)
        except (KeyError, TypeError, ValueError, AttributeError, IndexError) as error:
            raise report_schema.Invalid("timing of a version %d model is not whole: %s %s"
                                        % (version, type(error).__name__, error)) from None
        report_schema.validate(model, SCHEMA_VERSION)
    return dict({"schema": SCHEMA, "schema_version": 1 if version == 1 else SCHEMA_VERSION},
                **{key: value for key, value in model.items()
                   if key not in ("schema", "schema_version")})


KIND = json_file.Kind(SCHEMA, "a report's model", SCHEMA_VERSION, checked, older=(1, 2, 3, 4))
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
