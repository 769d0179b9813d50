"""What every rendering of the report reads the model through: its builds in
the report's order, how a build is named, the builds of the very same code,
and a build's recurrences and instructions as objects. Nothing here measures."""

from model import machine_code
from model import recurrence_fit
from model import report_builds
from model import report_schema

# The model's own reading by key, and the files' names, for every renderer.
keys, build, file_name = report_builds.keys, report_builds.build, report_builds.file_name


def key_of(reference):
    """A build's key from the model's {"tree", "build"}."""
    return reference["tree"], reference["build"]


def first(model, key):
    """The key of the first build of its tree with the very same code."""
    return key[0], build(model, key)["identical_code"]


def baseline(model, key):
    return key[0], model["trees"][key[0]]["baseline"]


def title(model, key):
    """tree name and label: gcc-12 -O2."""
    return "%s %s" % (key[0], build(model, key)["label"])


def name(model, key):
    """The label, the program built at it, and the build whose code it shares."""
    entry = build(model, key)
    notes = [entry["program"]] if entry["program"] else []
    if first(model, key) != key:
        notes.append("same code as %s" % title(model, first(model, key)))
    return "%s (%s)" % (entry["label"], ", ".join(notes)) if notes else entry["label"]


def groups(model, found):
    """{the first build of each distinct code: [the builds among found of that very code]}."""
    result = {}
    for key in found:
        result.setdefault(first(model, key), []).append(key)
    return result


def recurrence(model, key, series):
    data = build(model, key)["counts"]["recurrences"][series]
    return recurrence_fit.Recurrence.from_json(data) if data else None


def instructions(model, key):
    return [machine_code.Instruction.from_json(entry)
            for entry in build(model, key)["code"]["instructions"]]


def source(model):
    """{line number: text} of fibonacci."""
    return {entry["line"]: entry["text"] for entry in model["source"]["lines"]}


def counts_at(model, key):
    """{n: the counts' record} of a counted build."""
    return {record["n"]: record for record in build(model, key)["counts"]["per_n"]}


def per_n(values):
    """A model's {"24": value} as {24: value}."""
    return {int(n): value for n, value in values.items()}


def findings(model, code):
    return [finding for finding in model["findings"] if finding["code"] == code]


def timing(model, platform):
    """One platform's timing: its speeds, its codes' figures and their ranking; None where
    it was not timed, and in a model of version 1, which has none."""
    return (model.get("timing") or {}).get(platform)


def code_timing(model, key):
    """The figures of a build's code (its ratio, per placement, layout band, ns per call at
    each speed), or None."""
    entry = build(model, key)
    found = timing(model, model["trees"][key[0]]["platform"])
    if not entry["timing"] or not found or "code" not in entry["timing"]:
        return None
    return found["codes"].get(entry["timing"]["code"])


def estimate(value):
    """(point, lower bound, upper bound, confidence level) of one of the timing's estimates,
    or of a build's interval in a model of version 1."""
    return report_schema.figures(value)


def code_name(model, code):
    """A timed code's name: its builds', joined by " = "."""
    return " = ".join(title(model, key_of(b)) for b in code["builds"])


def speeds_words(model, timing):
    """The speeds the machine ran the reference at, in words, by the reference's name."""
    reference = title(model, reference_build(model, timing))
    ns = [s["ns_per_call"] for s in timing["speeds"]["speeds"]]
    if len(ns) == 1:
        return "this machine ran at one speed, %.2f ns per call for %s" % (ns[0], reference)
    return "this machine ran at two speeds, %s ns per call for %s" % (
        " and ".join("%.2f" % v for v in ns), reference)


def reference_build(model, timing):
    """The build the reference goes by: the platform's fibonacci_opt where it is among the
    reference's builds."""
    builds = [key_of(b) for b in timing["reference_builds"]]
    programs = [key_of(f["opt"]) for f in findings(model, "programs")]
    return next((b for b in builds if b in programs), builds[0])


def untrusted(model):
    """The platforms whose identical-code control did not hold 1: their times are not to be
    trusted on this machine now."""
    return [platform for platform, found in (model.get("timing") or {}).items()
            if found and found.get("control") and not found["control"]["holds"]]
