"""What the report's page shows of each build, taken from the model once: its
name, compiler and flags, its time and share of calls, its machine code by
source line with the exact subtotals, and the pairs worth comparing. The page's
markup and its script both read this; neither computes a figure of its own
beyond the difference and ratio of two of these."""

import statistics

from model import report_counts
from render import report_view as view


def key_text(key):
    """How the page's address names a build: gcc-12/opt."""
    return "%s/%s" % key


def compiler_words(model, tree_name):
    compiler = model["trees"][tree_name]["compiler"]
    return "%s %s" % ({"GNU": "GCC"}.get(compiler["id"], compiler["id"]), compiler["version"])


def code_rows(code):
    """[[address in hex, instruction, source line, count, calls, mark]]; mark is "call"
    for a call of fibonacci itself, "back" for a jump backwards (a loop), else ""."""
    calls, back = set(code["self_call_sites"]), {j["address"] for j in code["backward_jumps"]}
    return [["%x" % i["address"], ("%s %s" % (i["mnemonic"], i["operands"])).strip()
             if i.get("mnemonic") else i.get("bytes", ""), i["line"], i["count"], i["calls"],
             "call" if i["address"] in calls else "back" if i["address"] in back else ""]
            for i in code["instructions"]]


def line_totals(code):
    """{source line or "": [instructions, real calls made from it]}, exact, for one call of
    fibonacci(n). The outermost call is nobody's; it is not on any line."""
    totals = {}
    for i in code["instructions"]:
        entry = totals.setdefault("" if i["line"] is None else str(i["line"]), [0, 0])
        entry[0] += i["count"]
        if i["address"] in code["self_call_sites"]:
            entry[1] += i["calls"]
    return totals


def instructions_per_call(model, key):
    """Instructions per call of the text, median over the n both timed and counted: what the
    time per call is split by. None where the build lacks either."""
    entry = view.build(model, key)
    if not entry["timing"] or not entry["counts"]:
        return None
    counts = view.counts_at(model, key)
    common = [n for n in view.per_n(entry["timing"]["figure"]["pooled_per_n"])
              if n in counts and counts[n]["instructions"]]
    return statistics.median(counts[n]["instructions"] / counts[n]["text_calls"]
                             for n in common) if common else None


def sharing(model, keys):
    """{the first build of each distinct code: the keys of the others of that very code}, in
    one pass over the builds."""
    found = {}
    for key in keys:
        first = view.first(model, key)
        found.setdefault(first, [])
        if first != key:
            found[first].append(key_text(key))
    return found


def build_data(model, key, shared):
    """One build as the page holds it. Its code and lines only if it is the first of its code,
    the others naming that first one: a code shared by many builds is in the page once."""
    entry = view.build(model, key)
    timing, counts = entry["timing"], entry["counts"]
    first = view.first(model, key)
    code = entry["code"] if first == key else None
    whole = counts["whole_run"] if counts else None
    return {
        "key": key_text(key), "tree": key[0], "build": key[1], "title": view.title(model, key),
        "label": entry["label"], "program": entry["program"],
        "compiler": compiler_words(model, key[0]),
        "platform": model["trees"][key[0]]["platform"], "flags": entry["flags"],
        "command": entry["compile_command"], "same": shared.get(key, []),
        "first": key_text(first),
        "time": None if timing is None else dict(zip(("median", "low", "high", "coverage"),
                                                     view.estimate(timing["figure"]))),
        "speed_up": timing and timing["speed_up"],
        "per_call": instructions_per_call(model, key),
        "share": whole and whole["share_of_text_calls"],
        "whole_calls": whole and whole["calls"],
        "whole_instructions": whole and whole["instructions"],
        "loop_depth": whole and whole["loop_depth"],
        "total": entry["code"] and entry["code"]["total"],
        "calls": entry["code"] and entry["code"]["real_calls"],
        "lines": code and line_totals(code), "code": code and code_rows(code)}


def page_data(model):
    """Every build the page can open, in the report's order, and what the page needs
    besides: the source, n of the code, the pairs to offer and the default pair."""
    keys = view.keys(model)
    shared = sharing(model, keys)
    source = view.source(model)
    annotated = model["settings"]["annotated_n"]
    return {"n": annotated, "text_calls": next(
                (view.build(model, k)["code"]["text_calls"] for k in keys
                 if view.build(model, k)["code"]), None),
            "whole": [0, model["settings"]["last_index"]],
            "whole_text_calls": next((view.build(model, k)["counts"]["whole_run"]["text_calls"]
                                      for k in keys if view.build(model, k)["counts"]), None),
            "source": [[line, text] for line, text in source.items()],
            "order": [key_text(k) for k in keys],
            "builds": {key_text(k): build_data(model, k, shared) for k in keys},
            "opened": [key_text(view.key_of(r)) for r in model["opened"]],
            "pairs": pairs(model)}


def pairs(model):
    """The comparisons worth one click, each [title, first key, second key]: the default
    compiler's two programs, its -O2 against -O3, the same level across consecutive versions
    of a compiler, and GCC against Clang at -O2."""
    found = []
    native = [name for name, tree in model["trees"].items() if tree["platform"] == "native"]
    programs = view.findings(model, "programs")
    if programs:
        opt, noopt = view.key_of(programs[0]["opt"]), view.key_of(programs[0]["noopt"])
        found.append(["%s -O2 against -O0" % opt[0], opt, noopt])
        if "O3" in model["trees"][opt[0]]["builds"]:
            found.append(["%s -O2 against -O3" % opt[0], opt, (opt[0], "O3")])
    for tree_name in native:
        changes = model["trees"][tree_name]["changes"]
        if changes and "opt" in changes["builds"]:
            found.append(["-O2: %s to %s" % (changes["from"], tree_name),
                          (changes["from"], "opt"), (tree_name, "opt")])
    newest = {}
    for tree_name in sorted(native, key=report_counts.order):
        newest[report_counts.family(tree_name)] = tree_name
    if "gcc" in newest and "clang" in newest:
        found.append(["-O2: %s against %s" % (newest["gcc"], newest["clang"]),
                      (newest["gcc"], "opt"), (newest["clang"], "opt")])
    return [[title, key_text(a), key_text(b)] for title, a, b in found
            if a[1] in model["trees"][a[0]]["builds"] and b[1] in model["trees"][b[0]]["builds"]]
