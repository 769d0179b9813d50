"""Many machines in one view, from their reports' models and the runner's
results: each file one run of the machine its block names, two files of one
machine two runs of it. The counts once per binary, by the hash of its bytes:
the same bytes count the same on every machine, or the run is at fault. The
times never pooled: each run's own ratios to its own reference with their
intervals, and ns per call, side by side; a conclusion across machines is each
machine's own verdict, by the report's own rule, counted over the machines."""

import hashlib
import statistics

from model import json_file
from model import machine_block
from model import report_model
from model import report_schema
from model import run_result
from model import timing_estimate

SCHEMA = "fibonacci-machines"
KIND = json_file.Kind(SCHEMA, "a view of many machines", 1, lambda view, version: view)
PLATFORMS = ("native", "windows")
VERDICTS = ("faster", "edge", "tie", "slower", "same")  # edge: at the tie's edge; same: the
# very same bytes, one code


# The runs and their machines -----------------------------------------------------------------

def machines_of(inputs):
    """[{"id", "label", "block", "runs": [run ids]}] and [{"id", "machine", ...}] of inputs,
    [(source as given, kind name, document)], in the order given. An unnamed file is a machine
    of its own: nothing says which other it might be."""
    machines, runs, by_identity = [], [], {}
    for number, (source, kind, document) in enumerate(inputs, start=1):
        origin = document["provenance"]
        block = origin["machine"]
        identity = ("unnamed", number) if block["name"] == machine_block.UNNAMED \
            else machine_block.identity(block)
        if identity not in by_identity:
            by_identity[identity] = {"id": "m%d" % (len(machines) + 1), "label": block["name"],
                                     "block": block, "runs": []}
            machines.append(by_identity[identity])
        machine = by_identity[identity]
        run = {"id": "r%d" % number, "machine": machine["id"], "source": source,
               "kind": "report" if kind == report_model.SCHEMA else "result",
               "date": origin["date"], "commit": origin.get("commit"),
               "usable_processors": block["usable_processors"]}
        machine["runs"].append(run["id"])
        runs.append(run)
    names = [m["label"] for m in machines]
    for machine in machines:  # one name, two processors: each said with its processor
        if names.count(machine["label"]) > 1:
            machine["label"] = machine_block.label(machine["block"]) \
                if machine["block"]["name"] != machine_block.UNNAMED \
                else "unnamed (%s)" % runs[int(machine["runs"][0][1:]) - 1]["source"]
    for machine in machines:
        count = len(machine["runs"])
        for index, run_id in enumerate(machine["runs"], start=1):
            run = runs[int(run_id[1:]) - 1]
            run["label"] = machine["label"] + (" run %d" % index if count > 1 else "")
    return machines, runs


# A report's builds ---------------------------------------------------------------------------

def title(tree_name, build):
    return "%s %s" % (tree_name, build["label"])


def code_hash(build):
    """The SHA-256 of the bytes the counts were made of: the counted code's instructions."""
    if not build["code"]:
        return None
    return hashlib.sha256(bytes.fromhex("".join(
        entry["bytes"] for entry in build["code"]["instructions"]))).hexdigest()


def report_builds(model):
    """[(platform, (tree, build), title, build)] in the report's order."""
    return [(tree["platform"], (tree_name, name), title(tree_name, build), build)
            for tree_name, tree in model["trees"].items()
            for name, build in tree["builds"].items()]


def counted_entries(run, document):
    """What one run counted, each with the hash of its bytes: a report's builds' code (per n
    and over a whole run), a result's whole programs."""
    entries = []
    if run["kind"] == "report":
        for platform, key, name, build in report_builds(document):
            if build["counts"] is None or code_hash(build) is None:
                continue
            whole = build["counts"]["whole_run"]
            entries.append({"what": "code", "platform": platform, "hash": code_hash(build),
                            "name": name, "run": run["id"],
                            "per_n": {str(r["n"]): [r["calls"], r["instructions"]]
                                      for r in build["counts"]["per_n"]},
                            "whole_run": [whole["calls"], whole["instructions"]]})
    else:
        for name, counts in (document["counts"] or {}).items():
            identity = document["provenance"]["programs"].get(name)
            if identity is None:
                continue
            entries.append({"what": "program", "platform": "windows" if counts["kind"] ==
                            "function" else "native", "hash": identity["sha256"], "name": name,
                            "run": run["id"], "per_n": {},
                            "counted": counts["kind"] if counts["kind"] == "program"
                            else "fibonacci(%d)" % counts["n"],
                            "whole_run": [counts["calls"], counts["instructions"]]})
    return entries


def disagreement(entries):
    """Where entries of the very same bytes counted differently: [(what, n or None)]."""
    found = []
    common = set.intersection(*(set(entry["per_n"]) for entry in entries))
    for n in sorted(common, key=int):
        if len({tuple(entry["per_n"][n]) for entry in entries}) > 1:
            found.append(("calls and instructions", int(n)))
    whole = [entry for entry in entries if None not in entry["whole_run"]]  # else not projected
    if len({tuple(entry["whole_run"]) for entry in whole}) > 1 \
            and len({entry.get("counted") for entry in whole}) == 1:
        found.append(("a whole run's calls and instructions", None))
    return found


def counts_section(entries, runs):
    """One record a binary: its names, the runs and machines that counted it, whether the
    counts agree; machines: how many machines counted those very bytes."""
    machine_of = {run["id"]: run["machine"] for run in runs}
    by_hash = {}
    for entry in entries:
        by_hash.setdefault((entry["what"], entry["platform"], entry["hash"]), []).append(entry)
    binaries = []
    for (what, platform, digest), found in by_hash.items():
        differ = disagreement(found)
        binaries.append({
            "what": what, "platform": platform, "sha256": digest,
            "names": list(dict.fromkeys(entry["name"] for entry in found)),
            "runs": list(dict.fromkeys(entry["run"] for entry in found)),
            "machines": len({machine_of[entry["run"]] for entry in found}),
            "whole_run": {entry["run"]: entry["whole_run"] for entry in found},
            "agree": not differ,
            "differ": [{"what": words, "n": n,
                        "by_run": {entry["run"]: entry["per_n"][str(n)] if n is not None
                                   else entry["whole_run"] for entry in found}}
                       for words, n in differ]})
    return binaries


# A report's times ----------------------------------------------------------------------------

def bounds(saved):
    """(point, low, high) of a saved estimate, in any version's shape."""
    return report_schema.figures(saved)[:3]


class Placed:
    """A saved interval in the shape the estimate's rules read it."""

    def __init__(self, point, low, high):
        self.median = self.point = point
        self.low, self.high = low, high

    def as_json(self):
        return {"median": self.median, "low": self.low, "high": self.high}


def apart(slower, faster):
    """slower over faster from their two intervals, with the bounds those allow: never
    narrower than the ratio of the two from their own slices."""
    return Placed(slower.point / faster.point, slower.low / faster.high,
                  slower.high / faster.low)


class SavedCode:
    def __init__(self, record):
        self.ratio = Placed(*bounds(record["ratio"]))
        self.placements = {int(p): Placed(*bounds(r)) for p, r in record["per_placement"].items()}
        band = record["layout_band"]
        self.band = bounds(band)[0] if isinstance(band, dict) else band
        self.over_fastest = Placed(*bounds(record["over_fastest"])) \
            if record.get("over_fastest") else None


class SavedTiming:
    """One platform's timing as a saved model holds it, read by the report's own rule: the
    tie's standing (timing_estimate.standing) where the model holds each code's time over the
    fastest's, else the comparison of an older model's estimate (Estimate.compare). A pair
    holding the fastest takes the model's own figure; any other pair the bounds that the two
    codes' own intervals allow, which are never narrower."""

    def __init__(self, timing):
        self.timing = timing
        self.codes = {code: SavedCode(record) for code, record in timing["codes"].items()}
        ranking = timing["ranking"]
        self.fastest = ranking["fastest"]
        self.standings = {code: record.get("standing") for code, record in
                          timing["codes"].items()}
        self.against_fastest = {entry["code"]: entry["against_fastest"]
                                for entry in ranking["order"]
                                if isinstance(entry, dict) and entry["against_fastest"]}

    def ratio(self, slower, faster, placement=None):
        return apart(self.codes[slower].ratio, self.codes[faster].ratio)

    def standing(self, fast, slow):
        """The tie's rule from the faster of the two: "tie", "faster" or "edge"; against the
        fastest, the standing the model saved."""
        if fast == self.fastest:
            over, found = self.codes[slow].over_fastest, self.standings[slow]
        else:
            over = apart(self.codes[slow].over_fastest, self.codes[fast].over_fastest)
            found = timing_estimate.standing(over, max(self.codes[fast].band,
                                                       timing_estimate.TIE_FLOOR))
        words = "%.3fx (%.3fx .. %.3fx) as long" % (over.point, over.low, over.high)
        return {"tied": "tie", "slower": "faster", "at_edge": "edge"}[found], words

    def compared(self, fast, slow):
        """An older model's verdict: faster at every placement and beyond the layout band."""
        if fast == self.fastest:
            found = self.against_fastest[slow]
        else:
            found = timing_estimate.Estimate.compare(self, fast, slow)
        return ("faster" if found["faster"] else "tie"), found["words"]

    def verdict(self, one, other):
        """"faster" (one is faster than other), "slower", "tie", "edge" (at the tie's edge) or
        "same" (the very same code), with the words of it."""
        if one == other:
            return "same", "the very same code, timed once"
        fast, slow = sorted((one, other), key=lambda c: self.codes[c].ratio.point)
        found, words = (self.standing if self.codes[slow].over_fastest else self.compared)(
            fast, slow)
        if found == "faster" and fast != one:
            found = "slower"
        return found, words


def report_times(document):
    """{platform: {"reference": title, "timing": SavedTiming, "builds": {title: {"code",
    "ratio", "ns_per_call"}}}} of one report; a model of version 1 has no ratios to compare."""
    found = {}
    for platform in PLATFORMS:
        timing = (document.get("timing") or {}).get(platform)
        if not timing:
            continue
        names = {}
        for build_platform, key, name, build in report_builds(document):
            if build_platform != platform or not build["timing"] \
                    or build["timing"].get("code") not in timing["codes"]:
                continue
            record = timing["codes"][build["timing"]["code"]]
            names[name] = {"code": build["timing"]["code"],
                           "ratio": dict(zip(("median", "low", "high"), bounds(record["ratio"]))),
                           "ns_per_call": dict(zip(("median", "low", "high"),
                                                   bounds(build["timing"]["figure"])))}
        reference = timing["reference_builds"][0]
        found[platform] = {"reference": "%s %s" % (reference["tree"], document["trees"][
            reference["tree"]]["builds"][reference["build"]]["label"]),
            "timing": SavedTiming(timing), "builds": names}
    return found


def spread(values):
    """How far runs' figures lie apart: (max - min) over their median."""
    return (max(values) - min(values)) / statistics.median(values)


def times_section(machines, runs, times):
    """{platform: {"references": {run: title}, "builds": [{"name", "by_run": {run: figures},
    "spread": {machine: {"runs", "half_width"}}}]}}: nothing pooled, each run's own."""
    section = {}
    for platform in PLATFORMS:
        timed = [run for run in runs if platform in times.get(run["id"], {})]
        if not timed:
            continue
        names = list(dict.fromkeys(name for run in timed
                                   for name in times[run["id"]][platform]["builds"]))
        builds = []
        for name in names:
            by_run = {run["id"]: times[run["id"]][platform]["builds"].get(name) for run in timed}
            spreads = {}
            for machine in machines:
                ratios = [by_run[r]["ratio"] for r in machine["runs"] if by_run.get(r)]
                if len(ratios) > 1:
                    spreads[machine["id"]] = {
                        "runs": spread([r["median"] for r in ratios]),
                        "half_width": statistics.median(
                            (r["high"] - r["low"]) / 2 / r["median"] for r in ratios)}
            builds.append({"name": name, "by_run": by_run, "spread": spreads})
        section[platform] = {"references": {run["id"]: times[run["id"]][platform]["reference"]
                                            for run in timed}, "builds": builds}
    return section


def pairs_of(document_names):
    """The pairs a conclusion is drawn on, per platform: each level of a compiler against the
    same level of every other compiler, and each level against its compiler's -O2."""
    pairs = []
    for platform, names in document_names.items():
        by_tree = {}
        for tree, label, name in names:
            by_tree.setdefault(tree, {})[label] = name
        trees = list(by_tree)
        for index, tree in enumerate(trees):
            for other in trees[index + 1:]:
                for label, name in by_tree[tree].items():
                    if label in by_tree[other]:
                        pairs.append((platform, name, by_tree[other][label]))
        for tree, labels in by_tree.items():
            if "-O2" in labels:
                pairs += [(platform, name, labels["-O2"]) for label, name in labels.items()
                          if label != "-O2"]
    return pairs


def conclusions_section(machines, runs, times, documents):
    """Each pair's verdict on each run, by the report's rule from that run's own intervals,
    and over the machines: how many found one faster, a tie, the other faster; a machine
    whose runs disagree is said so, never counted for either."""
    names = {}
    for run in runs:
        if run["kind"] != "report":
            continue
        for platform, key, name, build in report_builds(documents[run["id"]]):
            names.setdefault(platform, {}).setdefault((key[0], build["label"], name), None)
    found = []
    for platform, one, other in pairs_of({p: list(n) for p, n in names.items()}):
        by_run = {}
        for run in runs:
            timed = times.get(run["id"], {}).get(platform)
            if not timed or one not in timed["builds"] or other not in timed["builds"]:
                continue
            verdict, words = timed["timing"].verdict(timed["builds"][one]["code"],
                                                     timed["builds"][other]["code"])
            by_run[run["id"]] = {"verdict": verdict, "words": words}
        if not by_run:
            continue
        by_machine, split = {}, []
        for machine in machines:
            verdicts = {by_run[r]["verdict"] for r in machine["runs"] if r in by_run}
            if len(verdicts) == 1:
                by_machine[machine["id"]] = verdicts.pop()
            elif verdicts:
                split.append(machine["id"])
        tally = {verdict: sum(v == verdict for v in by_machine.values()) for verdict in VERDICTS}
        found.append({"platform": platform, "one": one, "other": other, "by_run": by_run,
                      "by_machine": by_machine, "runs_disagree": split, "tally": tally,
                      "machines": len(by_machine) + len(split),
                      "holds_everywhere": len(by_machine) > 1 and not split
                      and len(set(by_machine.values())) == 1})
    return found


def conclusion_words(conclusion, labels):
    """"gcc-12 -O2 over clang-14 -O2: faster on 3 of 3 machines", or "faster on 1, a tie on
    2"; labels: {machine id: its label}."""
    tally, total = conclusion["tally"], conclusion["machines"]
    head = "%s over %s" % (conclusion["one"], conclusion["other"])
    words = {"faster": "faster", "edge": "at the tie's edge", "tie": "a tie", "slower": "slower",
             "same": "the same code"}
    parts = [(words[v], tally[v]) for v in VERDICTS if tally[v]]
    if len(parts) == 1 and not conclusion["runs_disagree"]:
        text = "%s on %d of %d machine%s" % (parts[0][0], parts[0][1], total,
                                            "" if total == 1 else "s")
    else:
        text = ", ".join("%s on %d" % part for part in parts)
        if conclusion["runs_disagree"]:
            text += "%sits runs disagree on %s" % ("; " if parts else "", ", ".join(
                labels[m] for m in conclusion["runs_disagree"]))
    return "%s: %s" % (head, text)


# The runner's results ------------------------------------------------------------------------

def how_run(document, windows):
    """How a result's programs ran, in words: where (natively, under the emulator, on Windows)
    and how they were timed (by the runner, each line as it arrived, or whole runs)."""
    emulator = document["provenance"]["emulator"]
    system = document["provenance"]["machine"]["os"] or ""
    where = "natively"
    if windows and emulator:
        where = "under %s" % emulator.replace("\\", "/").rsplit("/", 1)[-1]
    elif windows and system.startswith("Windows"):
        where = "on Windows"
    if document["plan"]["timing"] == run_result.WHOLE_RUNS:
        return "%s, whole runs, no line timing" % where
    return "%s by the runner, each line timed" % where


def result_programs(run, document):
    """Each program of a runner's result: its median figure over its sound runs, their range,
    its median wall time, its speed-up over the others with the interval, ns per call where
    its calls were counted, and how it ran (how_run)."""
    found = []
    for program in document["programs"]:
        counts = (document["counts"] or {}).get(program["name"])
        windows = program["name"].lower().endswith(".exe")
        how = how_run(document, windows)
        calls = counts["calls"] if counts and counts["kind"] == "program" else None
        speed_ups = [s for s in document["speed_ups"] if s["of"] == program["name"]]
        found.append({
            "run": run["id"], "name": program["name"], "how": how, "windows": windows,
            "sound_runs": program["sound_runs"], "median": program["median_figure"],
            "range": [program["min_figure"], program["max_figure"]],
            "median_wall": program["median_wall"], "timing": document["plan"]["timing"],
            "ns_per_call": 1e9 * program["median_figure"] / calls
            if calls and program["median_figure"] is not None else None,
            "speed_ups": [{"over": s["over"], "figure": s["figure"], "interval": s["interval"],
                           "coverage": s["coverage"]} for s in speed_ups]})
    return found


def home_section(runs, times, programs):
    """Which run timed the home platform's programs, and how: a report's harness timing the
    .exe's own code natively, or the .exe programs run under Wine or on Windows, by the runner
    or whole; their figures are the programs' entries, each run's own."""
    found = []
    for run in runs:
        if "windows" in times.get(run["id"], {}):
            timed = times[run["id"]]["windows"]
            found.append({"run": run["id"], "how": "the .exe's own code, timed natively by the "
                          "report's harness", "reference": timed["reference"],
                          "builds": len(timed["builds"])})
        exes = [p for p in programs.get(run["id"], []) if p["windows"]]
        if exes:
            found.append({"run": run["id"], "how": "the .exe programs run %s" % exes[0]["how"],
                          "programs": [p["name"] for p in exes]})
    return found


# The whole view ------------------------------------------------------------------------------

def build(inputs):
    """The view of inputs, [(source as given, kind name, document)]: machines, runs, the
    counts by binary, the times by platform, the conclusions, the runner's programs and the
    home platform. Saved as JSON, rendered by render/machines_document."""
    machines, runs = machines_of(inputs)
    documents = {run["id"]: document for run, (_, _, document) in zip(runs, inputs)}
    entries, times, programs = [], {}, {}
    for run in runs:
        document = documents[run["id"]]
        entries += counted_entries(run, document)
        if run["kind"] == "report":
            times[run["id"]] = report_times(document)
            timing_run = document.get("timing_run") or {}
            run["busy"] = bool(timing_run.get("busy"))
            run["others_share"] = timing_run.get("others_share")
        else:
            programs[run["id"]] = result_programs(run, document)
            run["busy"] = any((p["machine"] or {}).get("busy") for p in document["programs"])
            run["others_share"] = None
    counts = counts_section(entries, runs)
    view = {"machines": machines, "runs": runs, "counts": counts,
            "faults": [binary for binary in counts if not binary["agree"]],
            "times": times_section(machines, runs, times),
            "conclusions": conclusions_section(machines, runs, times, documents),
            "programs": [p for run in runs for p in programs.get(run["id"], [])],
            "home": home_section(runs, times, programs)}
    labels = {machine["id"]: machine["label"] for machine in machines}
    for conclusion in view["conclusions"]:
        conclusion["words"] = conclusion_words(conclusion, labels)
    return KIND.envelope(view)
