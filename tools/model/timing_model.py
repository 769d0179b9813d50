"""The timing section of the report's model, made from an Estimate of the slice
table: per platform (native, windows) the reference, the speeds the machine ran
at, every distinct code's ratio to the reference with its interval, per
placement, its layout band and its time per call at each speed, and the
ranking; per build, the summary the time table reads, pointing at its code;
the fastest of each platform as a finding."""

import math
import statistics

from model import run_statistics
from model import timing_estimate
from model.timing_slices import WALL_BUDGET

PLATFORMS = ("native", "windows")


def ref(build_key):
    return {"tree": build_key[0], "build": build_key[1]}


def main_speed(speeds):
    """The speed most of the reference's slices ran at: where one figure must stand for a
    time per call, it is the time at this speed, never a median of both."""
    return max(range(len(speeds.ns)), key=lambda i: speeds.shares[i])


def ratio_words(ratio):
    return "%.3fx (%.3fx .. %.3fx)" % (ratio["median"], ratio["low"], ratio["high"])


class Section:
    """The timing of one report: estimate, the codes' builds and their names. titles:
    {(tree, build): "gcc-12 -O2"}; named: {platform: the build whose name the reference's
    speeds go by}, else its code's first build."""

    def __init__(self, estimate, titles, named=None):
        self.estimate, self.table, self.titles = estimate, estimate.table, titles
        self.named = named or {}

    def members(self, code):
        """The builds of a code, with those of the very same bytes listed apart."""
        return [tuple(member) for same in [code] + sorted(
            c for c, first in self.estimate.same.items() if first == code)
            for member in self.table.codes[same]["builds"]]

    def name(self, code):
        """A code's name: its builds', those of the very same bytes joined by " = "."""
        return " = ".join(self.titles.get(k, "%s %s" % k) for k in self.members(code))

    def code_record(self, code, speeds):
        figures, data = self.estimate.codes[code], self.table.codes[code]
        ratio = figures.ratio
        return {
            "builds": [ref(k) for k in self.members(code)], "name": self.name(code),
            "size": data.get("size"), "sha256": data.get("sha256"),
            "entry": data.get("entry", {}),
            "ratio": ratio.as_json(), "half_width": ratio.half_width(),
            "per_placement": {str(p): r.as_json() for p, r in figures.placements.items()},
            "layout_band": figures.band,
            "ns_per_call": [{"speed": i, "median": ratio.median * ns, "low": ratio.low * ns,
                             "high": ratio.high * ns} for i, ns in enumerate(speeds.ns)],
            "per_n": {str(n): {"ratio": v, "spread_cv": figures.spread_cv[n]}
                      for n, v in figures.per_n.items()}}

    def ranking(self, platform):
        found = self.estimate.ranking(platform)
        best = found["fastest"]
        tie = [best] + found["tied_with"]
        if found["tied_with"]:
            words = "a tie: %s; %s" % (", ".join(self.name(c) for c in tie), "; ".join(
                "%s against %s: %s" % (self.name(best), self.name(c),
                                       self.estimate.compare(best, c)["words"])
                for c in found["tied_with"]))
        else:
            words = "the fastest: %s" % self.name(best)
        following = found["next"]
        if following:
            versus = self.estimate.compare(best, following)
            words += "; the next, %s, takes %s as long, %s" % (
                self.name(following), ratio_words(versus["ratio"]), versus["words"])
        return {"fastest": best, "tied_with": found["tied_with"], "next": following,
                "next_against_fastest": self.estimate.compare(best, following)
                if following else None,
                "order": found["order"], "words": words}

    def reference_name(self, platform):
        reference = self.table.references[platform]
        named = self.named.get(platform)
        build_key = named if named in self.members(reference) else self.members(reference)[0]
        return self.titles.get(build_key, "%s %s" % build_key)

    def platform(self, platform):
        """The model's timing of one platform, or None where it was not timed."""
        if platform not in self.estimate.speeds:
            return None
        speeds, reference = self.estimate.speeds[platform], self.table.references[platform]
        return {
            "reference": reference, "reference_builds": [ref(k) for k in self.members(reference)],
            "method": timing_estimate.METHOD, "resamples": timing_estimate.RESAMPLES,
            "placements": self.estimate.placements,
            "speeds": speeds.as_json(self.reference_name(platform)),
            "main_speed": main_speed(speeds),
            "codes": {code: self.code_record(code, speeds)
                      for code in self.estimate.of(platform)},
            "half_width_median": statistics.median(
                self.estimate.codes[c].ratio.half_width() for c in self.estimate.of(platform)),
            "identical_bytes": [
                {"codes": [first, copy], "ratio": ratio.as_json(),
                 "per_placement": {str(p): r.as_json() for p, r in at.items()}}
                for first, copy, ratio, at in self.estimate.identical(platform)],
            "ranking": self.ranking(platform)}

    def model(self):
        return {platform: self.platform(platform) for platform in PLATFORMS}

    def build_timing(self, build_key, code, baseline_code, tree_firsts, baseline=None):
        """One build's summary, in the fields the time table reads: its code's figure as ns
        per call at the main speed (ratio times the reference's time there), per n, the
        speed-up over its tree's -O0 from their own neighbouring slices, and the builds of
        its tree it cannot be told from. tree_firsts: {build key: code} of the first build
        of each distinct code of its tree; baseline: the name of its tree's -O0 build."""
        platform = self.table.codes[code]["platform"]
        figures, speeds = self.estimate.codes[code], self.estimate.speeds[platform]
        main = main_speed(speeds)
        ns = speeds.ns[main]
        ratio = figures.ratio
        pairs = timing_estimate.paired(self.estimate.found, code,
                                       self.table.references[platform])
        per_n = {}
        for n in figures.per_n:
            samples = [math.exp(i[1]) * ns for items in pairs.values() for i in items
                       if i[2] == n]
            low, high, coverage = run_statistics.median_interval(samples)
            per_n[str(n)] = {"median": statistics.median(samples), "low": low, "high": high,
                             "coverage": coverage, "samples": samples,
                             "spread_cv": figures.spread_cv[n]}
        speed_up = None
        if baseline_code is not None and baseline_code != code \
                and baseline_code in self.estimate.codes:
            over = self.estimate.ratio(baseline_code, code)
            speed_up = {"median": over.median, "low": over.low, "high": over.high,
                        "coverage": timing_estimate.CONFIDENCE, "method": timing_estimate.METHOD,
                        "over": baseline or baseline_code}
        return {
            "unit": "ns per call", "clock": "processor time", "code": code,
            "method": "%s; ns per call at the machine's speed %d (%.3f ns per call for the "
                      "reference)" % (timing_estimate.METHOD, main, ns),
            "rounds": max(len(v["samples"]) for v in per_n.values()),
            "pooled_rounds": ratio.pairs, "rounds_used": ratio.pairs, "per_n": per_n,
            "pooled_with": [k[1] for k in self.members(code) if k[0] == build_key[0]],
            "figure": {"median": ratio.median * ns, "low": ratio.low * ns,
                       "high": ratio.high * ns, "coverage": timing_estimate.CONFIDENCE,
                       "speed": main, "per_round": [math.exp(v) * ns for v in ratio.logs],
                       "pooled_per_n": {str(n): v * ns for n, v in figures.per_n.items()},
                       "pooled_spread_cv": {str(n): v for n, v in figures.spread_cv.items()}},
            "speed_up": speed_up,
            "not_distinguishable_from": [
                other[1] for other, other_code in tree_firsts.items()
                if other_code != code and self.estimate.tied(code, other_code)]}

    def fastest_finding(self, platform, busy):
        """The fastest code of platform in the fields the words on it read: its first build,
        its time at the main speed, the builds it ties with, and the next with the ratio
        that separates them."""
        section = self.estimate.speeds.get(platform)
        if section is None:
            return None
        ns = section.ns[main_speed(section)]
        found = self.ranking(platform)
        best = self.estimate.codes[found["fastest"]].ratio
        evidence = {"platform": platform, "build": ref(self.members(found["fastest"])[0]),
                    "code_id": found["fastest"],
                    "same_code": [ref(k) for k in self.members(found["fastest"])],
                    "median": best.median * ns, "low": best.low * ns, "high": best.high * ns,
                    "coverage": timing_estimate.CONFIDENCE, "busy": busy,
                    "tied_with": [ref(self.members(c)[0]) for c in found["tied_with"]],
                    "runner_up": None, "words": found["words"]}
        if found["next"]:
            other, versus = self.estimate.codes[found["next"]].ratio, found["next_against_fastest"]
            evidence["runner_up"] = {
                "build": ref(self.members(found["next"])[0]), "median": other.median * ns,
                "low": other.low * ns, "high": other.high * ns, "distinguishable": True,
                "ratio": dict(versus["ratio"], coverage=timing_estimate.CONFIDENCE)}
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
    run.update(processor_ratios={str(c): v for c, v in estimate.processor_ratios().items()},
               slower_above=timing_estimate.SLOWER_ABOVE, resamples=timing_estimate.RESAMPLES,
               confidence=timing_estimate.CONFIDENCE)
    return run


def noisy_findings(estimate, table):
    """Each code whose paired ratios at one n spread beyond MAX_CV at a placement."""
    found = []
    for code, figures in estimate.codes.items():
        noisy = [n for n, cv in figures.spread_cv.items() if cv >= timing_estimate.MAX_CV]
        if noisy and code not in estimate.same:  # a copy's figures are its first's
            found.append({"code": "noisy", "build": ref(tuple(table.codes[code]["builds"][0])),
                          "n": noisy, "spread_cv": [figures.spread_cv[n] for n in noisy],
                          "threshold": timing_estimate.MAX_CV})
    return found
