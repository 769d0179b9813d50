"""The timing of a model of version 2 or 3 in the shape version 4 holds: each
estimate as {point_estimate, confidence_interval, estimator}, the standing of
each code from its ranking, no words, and the build summaries' counts of pairs
under the names of what they count; then that of version 4 in the shape of 5:
a build's times, per n and speed-up, and the findings' as estimates too. A
model of version 1 keeps its own timing."""

ESTIMATOR = "moving_block_bootstrap"  # what versions 2 and 3 estimated with


def estimate(old, estimator=ESTIMATOR, scale=1.0):
    """{median, low, high, confidence or coverage} as an estimate."""
    return {"point_estimate": old["median"] * scale,
            "confidence_interval": {
                "confidence_level": old.get("confidence", old.get("coverage", 0.95)),
                "lower_bound": old["low"] * scale, "upper_bound": old["high"] * scale},
            "estimator": estimator}


def exact(value):
    return {"point_estimate": value, "confidence_interval": {
        "confidence_level": 0.95, "lower_bound": value, "upper_bound": value},
        "estimator": "as_measured"}


def over(record, fastest):
    """A code's figure over the fastest's, its interval the bounds the two intervals allow."""
    mine, best = record["ratio"], fastest["ratio"]
    return {"point_estimate": mine["median"] / best["median"],
            "confidence_interval": {"confidence_level": mine.get("confidence", 0.95),
                                    "lower_bound": min(mine["low"] / best["high"],
                                                       mine["median"] / best["median"]),
                                    "upper_bound": max(mine["high"] / best["low"],
                                                       mine["median"] / best["median"])},
            "estimator": "bounds_of_two_intervals"}


def platform(old):
    """One platform's timing of version 2 or 3 in the shape of 4."""
    ranking = old["ranking"]
    standings = {c: "slower" for c in old["codes"]}
    standings.update({c: "tied" for c in ranking["tied_with"]})
    standings[ranking["fastest"]] = "fastest"
    codes = {}
    for code, record in old["codes"].items():
        codes[code] = {
            "builds": record["builds"], "size": record.get("size"),
            "sha256": record.get("sha256"), "entry": record.get("entry", {}),
            "ratio": estimate(record["ratio"]), "pairs": record["ratio"].get("pairs", 1),
            "processes": record["ratio"].get("processes", 1),
            "per_placement": {p: estimate(r) for p, r in record["per_placement"].items()},
            "layout_band": exact(record["layout_band"]),
            "ns_per_call": [dict(estimate(at), speed=at["speed"])
                            for at in record["ns_per_call"]],
            "per_n": record["per_n"], "standing": standings[code],
            "over_fastest": over(record, old["codes"][ranking["fastest"]])}
    following = ranking["next"]
    versus = ranking.get("next_against_fastest")
    control = None
    for same in old.get("identical_bytes") or []:
        if same["codes"][0] == old["reference"]:
            control = {"code": same["codes"][1], "of": same["codes"][0],
                       "ratio": estimate(same["ratio"]),
                       "holds": same["ratio"]["low"] <= 1 <= same["ratio"]["high"],
                       "pairs": same["ratio"].get("pairs", 1),
                       "processes": same["ratio"].get("processes", 1),
                       "per_placement": {p: estimate(r)
                                         for p, r in same["per_placement"].items()}}
    speeds = {k: v for k, v in old["speeds"].items() if k != "words"}
    return {
        "reference": old["reference"], "reference_builds": old["reference_builds"],
        "estimator": {"name": ESTIMATOR, "resamples": old.get("resamples")},
        "resampled_from": "block of pairs", "clock": "wall", "clocks": None,
        "epochs": None, "placements": old["placements"], "speeds": speeds,
        "main_speed": old["main_speed"], "codes": codes,
        "half_width_median": old.get("half_width_median"),
        "zero_width": sum(1 for c, r in old["codes"].items() if c != old["reference"]
                          and r["ratio"]["low"] == r["ratio"]["high"]),
        "control": control,
        "ranking": {"fastest": ranking["fastest"], "tied_with": ranking["tied_with"],
                    "at_edge": [], "next": following, "edge": 1 + old["codes"][
                        ranking["fastest"]]["layout_band"],
                    "layout_band": old["codes"][ranking["fastest"]]["layout_band"],
                    "tie_floor": 0.0,
                    "next_over_fastest": estimate(versus["ratio"]) if versus else None,
                    "order": [entry["code"] for entry in ranking["order"]]}}


def build_timing(old):
    """A build's timing summary of version 2 or 3 in the shape of 4."""
    new = {key: value for key, value in old.items()
           if key not in ("rounds", "pooled_rounds", "rounds_used", "method")}
    new["n"] = sorted(int(n) for n in old["per_n"])
    new["pairs"] = old.get("rounds_used", old["rounds"])
    new["processes"] = None
    new["per_n"] = {n: {k: v for k, v in at.items() if k != "samples"}
                    for n, at in old["per_n"].items()}
    figure = dict(old["figure"])
    figure["per_process"] = figure.pop("per_round", [])
    new["figure"] = figure
    if old.get("speed_up"):
        new["speed_up"] = {k: v for k, v in old["speed_up"].items() if k != "method"}
        new["speed_up"]["estimator"] = ESTIMATOR
    new["standing"] = None
    return new


def upgrade(model):
    """A model of version 2 or 3, in place, in the shape of 4."""
    if model.get("timing"):
        model["timing"] = {p: platform(t) if t else None for p, t in model["timing"].items()}
    for tree in model["trees"].values():
        for build in tree["builds"].values():
            if build.get("timing"):
                build["timing"] = build_timing(build["timing"])
    for finding in model["findings"]:
        if finding.get("code") == "fastest":
            finding.setdefault("at_edge", [])
            finding.pop("words", None)
        if finding.get("code") == "programs" and finding.get("speed_up"):
            finding["speed_up"] = {k: v for k, v in finding["speed_up"].items() if k != "method"}
            finding["speed_up"]["estimator"] = ESTIMATOR
    return model


def estimate_of_4(old, estimator, confidence=None):
    """An interval of version 4 ({median, low, high, coverage}, or a runner-up's without
    coverage) as an estimate, its other fields beside it."""
    new = {key: value for key, value in old.items()
           if key not in ("median", "low", "high", "coverage", "confidence")}
    new.update(estimate(dict(old, coverage=old.get("coverage", confidence)), estimator))
    return new


def estimates_of_4(model):
    """A model of version 4, in place, in the shape of 5: each build's figure, per n and
    speed-up, and the fastest's and the programs' findings, as estimates by the estimator
    its platform's timing names."""
    timing = model.get("timing") or {}

    def estimator(platform):
        return (timing.get(platform) or {}).get("estimator", {}).get("name", ESTIMATOR)
    for tree in model["trees"].values():
        by = estimator(tree["platform"])
        for build in tree["builds"].values():
            summary = build.get("timing")
            if not summary:
                continue
            summary["figure"] = estimate_of_4(summary["figure"], by)
            summary["per_n"] = {n: estimate_of_4(at, by) for n, at in summary["per_n"].items()}
            if summary.get("speed_up"):
                summary["speed_up"] = estimate_of_4(summary["speed_up"],
                                                    summary["speed_up"].get("estimator", by))
    for finding in model["findings"]:
        by = estimator(finding.get("platform"))
        if finding.get("code") == "fastest":
            confidence, new = finding["coverage"], estimate_of_4(finding, by)
            finding.clear()
            finding.update(new)
            runner = finding.get("runner_up")
            if runner:
                runner = finding["runner_up"] = estimate_of_4(runner, by, confidence)
                if runner.get("ratio"):
                    runner["ratio"] = estimate_of_4(runner["ratio"], by, confidence)
        if finding.get("code") == "programs" and finding.get("speed_up"):
            finding["speed_up"] = estimate_of_4(finding["speed_up"],
                                                finding["speed_up"].get("estimator", by))
    return model
