"""The timing section of the report's model, made from an Estimate of the slice
table: per platform (native, windows) the reference, the estimator and its
parameters, the clock, the epochs, the speeds the machine ran at, every distinct
code's ratio to the reference with its interval, per placement, its layout band,
its time per call at each speed and its standing in the tie, the identical-code
control, and the ranking; per build, the summary the time table reads, pointing
at its code; the fastest of each platform as a finding. Numbers only: the words
are the renderings'."""

import math
import statistics

from model import timing_estimate
from model.timing_slices import WALL_BUDGET

PLATFORMS = ("native", "windows")
BY_CONSTRUCTION = "by_construction"  # the reference's ratio to itself, 1


def ref(build_key):
    return {"tree": build_key[0], "build": build_key[1]}


def main_speed(speeds):
    """The speed most of the reference's slices ran at: where one figure must stand for a
    time per call, it is the time at this speed, never a median of both."""
    return max(range(len(speeds.ns)), key=lambda i: speeds.shares[i])


class Section:
    """The timing of one report: estimate, the codes' builds and their names. titles:
    {(tree, build): "gcc-12 -O2"}; named: {platform: the build whose name the reference's
    speeds go by}, else its code's first build."""

    def __init__(self, estimate, titles, named=None):
        self.estimate, self.table, self.titles = estimate, estimate.table, titles
        self.named = named or {}
        self.rankings = {}

    def members(self, code):
        """The builds of a code, with those of the very same bytes listed apart."""
        return [tuple(member) for same in [code] + sorted(
            c for c, first in self.estimate.same.items() if first == code)
            for member in self.table.codes[same]["builds"]]

    def name(self, code):
        """A code's name: its builds', those of the very same bytes joined by " = "."""
        return " = ".join(self.titles.get(k, "%s %s" % k) for k in self.members(code))

    def ranking_of(self, platform):
        if platform not in self.rankings:
            self.rankings[platform] = self.estimate.ranking(platform)
        return self.rankings[platform]

    def ratio_json(self, code):
        figures = self.estimate.codes[code]
        platform = self.table.codes[code]["platform"]
        by = BY_CONSTRUCTION if code == self.table.references.get(platform) \
            else timing_estimate.ESTIMATOR
        return figures.ratio.as_json(estimator=by)

    def code_record(self, code, speeds, standing, over):
        figures, data = self.estimate.codes[code], self.table.codes[code]
        return {
            "builds": [ref(k) for k in self.members(code)],
            "size": data.get("size"), "sha256": data.get("sha256"),
            "entry": data.get("entry", {}),
            "ratio": self.ratio_json(code), "pairs": figures.count,
            "processes": figures.processes,
            "per_placement": {str(p): r.as_json() for p, r in figures.placements.items()},
            "layout_band": figures.band.as_json(),
            "ns_per_call": [dict(figures.ratio.as_json(ns), speed=i)
                            for i, ns in enumerate(speeds.ns)],
            "per_n": {str(n): {"ratio": v, "spread_cv": figures.spread_cv[n]}
                      for n, v in figures.per_n.items()},
            "over_fastest": over.as_json(), "standing": standing}

    def ranking(self, platform):
        found = self.ranking_of(platform)
        following = found["next"]
        return {"fastest": found["fastest"], "tied_with": found["tied_with"],
                "at_edge": found["at_edge"], "next": following, "edge": found["edge"],
                "layout_band": found["layout_band"], "tie_floor": timing_estimate.TIE_FLOOR,
                "next_over_fastest": found["over_fastest"][following].as_json()
                if following else None,
                "order": found["order"]}

    def reference_name(self, platform):
        reference = self.table.references[platform]
        named = self.named.get(platform)
        build_key = named if named in self.members(reference) else self.members(reference)[0]
        return self.titles.get(build_key, "%s %s" % build_key)

    def control(self, platform):
        found = self.estimate.control(platform)
        if found is None:
            return None
        code, ratio, holds = found
        figures = self.estimate.codes[code]
        return {"code": code, "of": self.table.references[platform],
                "ratio": ratio.as_json(), "holds": holds, "pairs": figures.count,
                "processes": figures.processes,
                "per_placement": {str(p): r.as_json() for p, r in figures.placements.items()}}

    def platform(self, platform):
        """The model's timing of one platform, or None where it was not timed."""
        if platform not in self.estimate.speeds:
            return None
        speeds, reference = self.estimate.speeds[platform], self.table.references[platform]
        found = self.ranking_of(platform)
        others = [c for c in found["order"] if c != reference]
        widths = [self.estimate.codes[c].ratio.half_width() for c in others]
        units = self.estimate.epochs[platform]
        return {
            "reference": reference, "reference_builds": [ref(k) for k in self.members(reference)],
            "estimator": timing_estimate.parameters(),
            "resampled_from": self.estimate.draws[platform].top,
            "clock": timing_estimate.clock_of(self.table),
            "clocks": timing_estimate.clocks(self.table, reference),
            "epochs": {"count": len(units), "processes": sum(map(len, units.values()))},
            "placements": self.estimate.placements,
            "speeds": speeds.as_json(),
            "main_speed": main_speed(speeds),
            "codes": {code: self.code_record(code, speeds, found["standings"][code],
                                             found["over_fastest"][code])
                      for code in found["order"]},
            "half_width_median": statistics.median(widths) if widths else None,
            "zero_width": sum(1 for w in widths if w == 0),
            "control": self.control(platform),
            "ranking": self.ranking(platform)}

    def model(self):
        return {platform: self.platform(platform) for platform in PLATFORMS}

    def build_timing(self, build_key, code, baseline_code, tree_firsts, baseline=None):
        """One build's summary, in the fields the time table reads: its code's figure as ns
        per call at the main speed (ratio times the reference's time there), per n, the
        speed-up over its tree's -O0 from the same resamples, and the builds of its tree it
        cannot be told from by the tie rule. tree_firsts: {build key: code} of the first build
        of each distinct code of its tree; baseline: the name of its tree's -O0 build."""
        platform = self.table.codes[code]["platform"]
        figures, speeds = self.estimate.codes[code], self.estimate.speeds[platform]
        main = main_speed(speeds)
        ns = speeds.ns[main]
        ratio = figures.ratio
        per_n = {str(n): dict(ratio.as_json(ns * v / ratio.point),
                              spread_cv=figures.spread_cv[n])
                 for n, v in figures.per_n.items()}
        speed_up = None
        if baseline_code is not None and baseline_code != code \
                and baseline_code in self.estimate.codes:
            over = self.estimate.between(baseline_code, code)
            speed_up = dict(over.as_json(), over=baseline or baseline_code)
        ranking = self.ranking_of(platform)
        return {
            "unit": "ns per call", "clock": timing_estimate.clock_of(self.table), "code": code,
            "n": sorted(figures.per_n), "pairs": figures.count, "processes": figures.processes,
            "per_n": per_n,
            "pooled_with": [k[1] for k in self.members(code) if k[0] == build_key[0]],
            "figure": dict(ratio.as_json(ns), speed=main,
                           per_process=[math.exp(v) * ns
                                        for _, v in sorted(figures.per_process.items(),
                                                           key=lambda i: str(i[0]))],
                           pooled_per_n={str(n): v * ns for n, v in figures.per_n.items()},
                           pooled_spread_cv={str(n): v for n, v in figures.spread_cv.items()}),
            "speed_up": speed_up,
            "standing": ranking["standings"].get(code) if ranking else None,
            "not_distinguishable_from": [
                other[1] for other, other_code in tree_firsts.items()
                if other_code != code and self.estimate.tied(code, other_code)]}

    def fastest_finding(self, platform, busy):
        """The fastest code of platform in the fields the words on it read: its first build,
        its time at the main speed, the builds it ties with and those at the tie's edge, and
        the next with the ratio that separates them, all the model's figures."""
        section = self.estimate.speeds.get(platform)
        if section is None:
            return None
        ns = section.ns[main_speed(section)]
        found = self.ranking_of(platform)
        best = self.estimate.codes[found["fastest"]].ratio
        evidence = dict(best.as_json(ns), platform=platform,
                        build=ref(self.members(found["fastest"])[0]),
                        code_id=found["fastest"],
                        same_code=[ref(k) for k in self.members(found["fastest"])],
                        busy=busy, tied_with=[ref(self.members(c)[0]) for c in found["tied_with"]],
                        at_edge=[ref(self.members(c)[0]) for c in found["at_edge"]],
                        runner_up=None)
        if found["next"]:
            other = self.estimate.codes[found["next"]].ratio
            versus = found["over_fastest"][found["next"]]
            evidence["runner_up"] = dict(other.as_json(ns),
                                         build=ref(self.members(found["next"])[0]),
                                         distinguishable=True, ratio=versus.as_json())
        return dict(code="fastest", **evidence)


def run_record(estimate):
    """How the timing ran, in the fields the words on the machine read: what the measurement
    says of itself, the processors and rounds the slices name where it does not, and each
    processor's reference slices against the speed nearest them."""
    table = estimate.table
    run = dict(table.run or {})
    run.setdefault("processors", sorted({e["processor"] for e in table.slices}))
    run.setdefault("rounds", max(e["round"] for e in table.slices))
    run.setdefault("processes", len({e["process"] for e in table.slices}))
    run.setdefault("slices", len(table.slices))
    run.setdefault("least_time_per_n", None)
    run.setdefault("seconds", sum(e["seconds"] for e in table.slices))
    run.setdefault("others_share", None)
    run.setdefault("others_share_per_processor", {})
    run.setdefault("busy", False)
    run.setdefault("wall_budget", WALL_BUDGET)
    run.pop("harness", None)  # words of older tables: the renderings say how it ran
    run.pop("each_process", None)  # in timing.json, beside the model
    run.update(processor_ratios={str(c): v for c, v in estimate.processor_ratios().items()},
               slower_above=timing_estimate.SLOWER_ABOVE, resamples=timing_estimate.RESAMPLES,
               confidence=timing_estimate.CONFIDENCE)
    return run


def control_holds(model_timing):
    """False where some platform's identical-code control does not hold 1: the report's times
    are not to be trusted on this machine now; True otherwise (no control: nothing said)."""
    return all(not platform or not platform.get("control") or platform["control"]["holds"]
               for platform in (model_timing or {}).values())


def noisy_findings(estimate, table):
    """Each code whose paired ratios at one n spread beyond MAX_CV at a placement."""
    found = []
    for code, figures in estimate.codes.items():
        noisy = [n for n, cv in figures.spread_cv.items() if cv >= timing_estimate.MAX_CV]
        if noisy and code not in estimate.same and code not in estimate.controls.values():
            found.append({"code": "noisy", "build": ref(tuple(table.codes[code]["builds"][0])),
                          "n": noisy, "spread_cv": [figures.spread_cv[n] for n in noisy],
                          "threshold": timing_estimate.MAX_CV})
    return found
