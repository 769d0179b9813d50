"""The view of many machines (model/machines_view) as blocks, which the
terminal, machines.md and machines.html all render: the answer first (the
machines, the counts' check, the conclusions that hold on every machine and
those that do not), then the machines and their runs, the counts once per
binary, each platform's times one column group per machine, every conclusion
machine by machine, the runner's programs and the home platform."""

import os

from model import machine_block
from render import document as doc
from render import run_page

GENERATOR = "machines"
GENERATOR_MARK = '<meta name="generator" content="%s">' % GENERATOR
PAGE_MARK = doc.html_page("", "", "", head=GENERATOR_MARK).split(GENERATOR_MARK)[0] \
    + GENERATOR_MARK  # how the tool's page begins: only such a file is one it may replace
MARKDOWN_MARK = "<!-- made by machines -->"
PLATFORM_NAMES = {"native": "natively", "windows": "the home platform (Windows code)"}
SHORT = 8  # conclusions of each kind the answer names; the files hold them all
VERDICT_WORDS = {"faster": "faster", "edge": "at the tie's edge", "tie": "a tie", "slower": "slower",
                 "same": "the same code"}


def number(value):
    return "-" if value is None else "{:,}".format(value)


def interval(figures, digits=3):
    return "%.*f (%.*f .. %.*f)" % (digits, figures["median"], digits, figures["low"],
                                    digits, figures["high"])


def labels(view):
    return {machine["id"]: machine["label"] for machine in view["machines"]}


def run_labels(view):
    return {run["id"]: run["label"] for run in view["runs"]}


# The answer ----------------------------------------------------------------------------------

def counts_lines(view):
    shared = [b for b in view["counts"] if b["machines"] > 1]
    if view["faults"]:
        runs = run_labels(view)
        lines = []
        for binary in view["faults"]:
            first = binary["differ"][0]
            where = "at n = %d" % first["n"] if first["n"] is not None else "over a whole run"
            lines.append(doc.Line("FAULT, counts", "%s (bytes %s) counted differently %s: %s; "
                                  "the very same bytes count the same on every machine, so a "
                                  "run is at fault" % (
                                      ", ".join(binary["names"]), binary["sha256"][:12], where,
                                      "; ".join("%s %s calls, %s instructions" % (
                                          runs[r], number(c[0]), number(c[1]))
                                          for r, c in first["by_run"].items())),
                                  mark="flagged"))
        return lines
    if not shared:
        return [doc.Line("counts", "%d binaries, none counted on two machines: no bytes to "
                         "check against another machine's" % len(view["counts"]))]
    return [doc.Line("counts", "%d binaries; the %d counted on two machines or more (the very "
                     "same bytes, by their SHA-256) count exactly the same on each" % (
                         len(view["counts"]), len(shared)))]


def conclusion_lines(view):
    conclusions = view["conclusions"]
    if not conclusions:
        return []
    everywhere = [c for c in conclusions if c["holds_everywhere"]]
    differ = [c for c in conclusions if c["machines"] > 1 and not c["holds_everywhere"]]
    lines = [doc.Line("conclusions", "%d of the %d pairs that two machines or more timed hold "
                      "on every one of them, each machine's verdict from its own intervals" % (
                          len(everywhere), len(everywhere) + len(differ)))]
    # Those of a difference first: a tie everywhere says less than a speed, the same code
    # least.
    shown = sorted(everywhere, key=lambda c: (c["tally"]["same"] > 0, c["tally"]["tie"] > 0))[
        :SHORT]
    lines += [doc.Line("on every machine", c["words"]) for c in shown]
    lines += [doc.Line("not on every one", c["words"], mark="busy") for c in differ[:SHORT]]
    rest = len(everywhere) - len(shown) + len(differ) - min(len(differ), SHORT)
    if rest > 0:
        lines.append(doc.Line("", "and %d more in the files" % rest))
    return lines


def answer(view):
    """The answer's lines: the terminal prints them, machines.md and the page open with them."""
    machines = view["machines"]
    lines = [doc.Line("machines", "%d machine%s, %d run%s: %s" % (
        len(machines), "" if len(machines) == 1 else "s", len(view["runs"]),
        "" if len(view["runs"]) == 1 else "s", ", ".join(
            "%s (%d runs)" % (m["label"], len(m["runs"])) if len(m["runs"]) > 1 else m["label"]
            for m in machines)))]
    busy = [("%.0f%% on %s" % (100 * run["others_share"], run["label"])
             if run["others_share"] is not None else "on %s" % run["label"])
            for run in view["runs"] if run["busy"]]
    if busy:
        lines.append(doc.Line("busy", "other work took the machine's processors as it timed, "
                              "%s: those figures are less sure than a quiet machine's"
                              % ", ".join(busy), mark="busy"))
    return lines + counts_lines(view) + conclusion_lines(view) + home_lines(view)


def home_lines(view):
    """The home platform's programs as each run ran them: their median figures, with how."""
    runs, lines = run_labels(view), []
    for run in view["runs"]:
        found = [p for p in view["programs"] if p["windows"] and p["run"] == run["id"]]
        if found:
            lines.append(doc.Line("home platform", "%s, %s: %s" % (
                runs[run["id"]], found[0]["how"], ", ".join(
                    "%s %s" % (p["name"], "no sound run" if p["median"] is None
                               else "%.3f s" % p["median"]) for p in found))))
    return lines


# The sections --------------------------------------------------------------------------------

def machines_table(view):
    rows = []
    for machine in view["machines"]:
        block = dict(machine_block.rows(machine["block"]))
        rows.append([machine["label"], str(len(machine["runs"])), block["architecture"],
                     block["processor"], block["processors"], block["memory"], block["OS"],
                     block["kernel"], block["virtual machine"]])
    return doc.Table("machines", ["machine", "runs", "architecture", "processor", "processors",
                                  "memory", "OS", "kernel", "virtual machine"], rows,
                     "lrllllll" + "l", caption="Each machine as its block names it")


def runs_table(view):
    rows = [[run["label"], run["source"], "report" if run["kind"] == "report"
             else "runner's result", run["date"], run["commit"] or "-",
             "-" if run["usable_processors"] is None else str(run["usable_processors"]),
             "busy" if run["busy"] else "quiet"] for run in view["runs"]]
    return doc.Table("runs", ["run", "file", "kind", "date", "commit", "processors used",
                              "machine"], rows, "lllllrl",
                     caption="Each file one run of its machine")


def counts_table(view):
    runs = run_labels(view)
    rows = []
    for binary in view["counts"]:
        whole = next(iter(binary["whole_run"].values()))
        if not binary["agree"]:
            check = "DIFFER (%s): a fault of the run" % "; ".join(
                "%s%s" % (d["what"], " at n = %d" % d["n"] if d["n"] is not None else "")
                for d in binary["differ"])
        elif binary["machines"] > 1:
            check = "the same on %d machines" % binary["machines"]
        else:
            check = "one machine"
        rows.append([", ".join(binary["names"]), binary["sha256"][:12],
                     PLATFORM_NAMES[binary["platform"]].split(" ")[0] if binary["what"] == "code"
                     else "whole program", ", ".join(runs[r] for r in binary["runs"]),
                     number(whole[0]), number(whole[1]), check])
    return doc.Table("counts", ["binary", "bytes", "code", "counted by", "calls, whole run",
                                "instructions, whole run", "check"], rows, "llllrrl",
                     caption="The counts once per binary, known by the SHA-256 of its bytes "
                     "(a report's counted code, a runner's whole program)")


def time_table(view, platform, section):
    machines = view["machines"]
    runs = {run["id"]: run for run in view["runs"]}
    header, groups, align = ["build"], [], ["l"]
    columns = []  # (machine, run id or None for the spread)
    for machine in machines:
        timed = [r for r in machine["runs"] if r in section["references"]]
        if not timed:
            continue
        span = 0
        for number_of, run_id in enumerate(timed, start=1):
            suffix = " %d" % number_of if len(timed) > 1 else ""
            header += ["ratio" + suffix, "ns per call" + suffix]
            align += ["r", "r"]
            columns += [(machine, run_id, "ratio"), (machine, run_id, "ns")]
            span += 2
        if len(timed) > 1:
            header.append("runs apart")
            align.append("r")
            columns.append((machine, None, "spread"))
            span += 1
        groups.append((machine["label"], span))
    rows = []
    for entry in section["builds"]:
        row = [entry["name"]]
        for machine, run_id, what in columns:
            if what == "spread":
                found = entry["spread"].get(machine["id"])
                row.append("%.1f%% (intervals +/-%.1f%%)" % (100 * found["runs"],
                                                             100 * found["half_width"])
                           if found else "-")
                continue
            figures = entry["by_run"].get(run_id)
            if not figures:
                row.append("-")
            elif what == "ratio":
                row.append(interval(figures["ratio"]))
            else:
                row.append("%.3f" % figures["ns_per_call"]["median"])
        rows.append(row)
    notes = ["Each ratio is to its own run's reference: %s. Never pooled: each machine's "
             "figures are its own runs', with their 95%% intervals; a machine with two runs "
             "shows both, and how far their ratios lie apart beside their intervals' "
             "half-width." % "; ".join("%s, %s" % (runs[r]["label"], title)
                                       for r, title in section["references"].items())]
    return doc.Table("times-" + platform, header, rows, "".join(align),
                     caption="Times %s: each build's ratio to its machine's reference "
                     "(interval), and ns per call" % PLATFORM_NAMES[platform],
                     notes=notes, groups=groups)


def conclusions_table(view, platform):
    found = [c for c in view["conclusions"] if c["platform"] == platform]
    if not found:
        return None
    machines = view["machines"]
    header = ["pair"] + [m["label"] for m in machines] + ["over the machines"]
    rows = []
    for conclusion in found:
        row = ["%s over %s" % (conclusion["one"], conclusion["other"])]
        for machine in machines:
            verdicts = [VERDICT_WORDS[conclusion["by_run"][r]["verdict"]]
                        for r in machine["runs"] if r in conclusion["by_run"]]
            row.append(", ".join(verdicts) if verdicts else "-")
        row.append(conclusion["words"].split(": ", 1)[1])
        rows.append(row)
    return doc.Table("conclusions-" + platform, header, rows, "l" * len(header),
                     caption="Conclusions %s, each machine's from its own intervals by the "
                     "report's own rule of a tie, the model's figure against its fastest code "
                     "and, for any other pair, the bounds the two codes' intervals allow; a "
                     "machine's runs each give their own" % PLATFORM_NAMES[platform])


def programs_table(view):
    if not view["programs"]:
        return None
    runs = run_labels(view)
    rows = []
    for program in view["programs"]:
        rows.append([runs[program["run"]], program["name"], program["how"],
                     figure_words(program),
                     "-" if program["ns_per_call"] is None else "%.3f" % program["ns_per_call"],
                     speed_words(program)])
    return doc.Table("programs", ["run", "program", "how", "median figure (range)",
                                  "ns per call", "speed-up"], rows, "lllrrl",
                     caption="The runner's whole programs, each run's own")


def speed_words(program):
    return "; ".join("%.2fx over %s%s" % (
        s["figure"], s["over"], " (%.0f%% interval %.2fx .. %.2fx)" % (
            100 * s["coverage"], *s["interval"]) if s["interval"] else "")
        for s in program["speed_ups"]) or "-"


def figure_words(program):
    return "-" if program["median"] is None else "%.3f s (%.3f .. %.3f, %d run%s)" % (
        program["median"], *program["range"], program["sound_runs"],
        "" if program["sound_runs"] == 1 else "s")


def home_items(view):
    runs = run_labels(view)
    items = []
    for entry in view["home"]:
        if "programs" in entry:
            words = "%s: %s (%s)" % (runs[entry["run"]], entry["how"], ", ".join(entry["programs"]))
        else:
            words = "%s: %s; %d builds, each a ratio to %s" % (
                runs[entry["run"]], entry["how"], entry["builds"], entry["reference"])
        items.append((words, None, ""))
    return items


def home_table(view):
    """The .exe programs' own figures, a row for each run of each machine that ran them."""
    found = [program for program in view["programs"] if program["windows"]]
    if not found:
        return None
    runs = run_labels(view)
    rows = [[runs[p["run"]], p["name"], p["how"], figure_words(p),
             "-" if p["median_wall"] is None else "%.3f s" % p["median_wall"], speed_words(p)]
            for p in found]
    return doc.Table("home", ["run", "program", "how", "median figure (range)",
                              "median wall time", "speed-up"], rows, "lllrrl",
                     caption="The home platform's programs, each run's own figures, never "
                     "pooled: under Wine or on Windows, by the runner or in whole runs, as "
                     "each says", notes=["On Windows the figure is msvcrt's clock(), the wall "
                                         "time since the program started, in milliseconds; "
                                         "whole runs time no line, so there is no ns per "
                                         "index or growth to judge."])


def blocks(view):
    """The whole view, in one order."""
    parts = [doc.Heading("Many machines", 1), doc.Lines(answer(view)),
             doc.Heading("The machines"), machines_table(view), runs_table(view)]
    if view["machines"] and any(m["label"].startswith(machine_block.UNNAMED)
                                for m in view["machines"]):
        parts.append(doc.Note("An unnamed machine is a file written before results named "
                              "their machine: each is a machine of its own."))
    parts += [doc.Heading("Counts, once per binary"), counts_table(view)]
    for platform, section in view["times"].items():
        parts += [doc.Heading("Times %s" % PLATFORM_NAMES[platform]),
                  time_table(view, platform, section)]
        table = conclusions_table(view, platform)
        if table:
            parts.append(table)
    table = programs_table(view)
    if table:
        parts += [doc.Heading("The runner's programs"), table]
    if view["home"]:
        parts += [doc.Heading("The home platform"), doc.Items(home_items(view))]
        table = home_table(view)
        if table:
            parts.append(table)
    return parts


def text(view, written):
    """What the terminal shows: the answer, and where the files are."""
    return doc.text([doc.Lines(answer(view) + [doc.Line("files", ", ".join(written))])]) + "\n"


def markdown(view):
    return MARKDOWN_MARK + "\n" + doc.markdown(blocks(view))


def page(view):
    with open(os.path.join(run_page.HERE, "report_page.css")) as file:
        style = file.read() + run_page.EXTRA_STYLE
    return doc.html_page("Many machines", "<main>\n%s\n</main>" % doc.html_body(blocks(view)),
                         style, head=GENERATOR_MARK)
