"""The runner's summary as Markdown tables, to paste into an issue or a pull
request: rendered from the same result as the text summary and the page."""

from fibonacci_output import LAST_INDEX
from render import run_page
from render import run_summary
from model import run_statistics as stats

MARK = "<!-- made by run_benchmark -->"  # a file it may write over


def cell(value):
    return str(value).replace("|", "\\|").replace("\n", " ")


def table(headings, rows, numeric=()):
    if not rows:
        return []
    lines = ["| %s |" % " | ".join(cell(h) for h in headings),
             "|%s|" % "|".join("---:" if i in numeric else "---" for i in range(len(headings)))]
    lines += ["| %s |" % " | ".join(cell(v) for v in row) for row in rows]
    return lines + [""]


def render(document):
    """The result's tables as Markdown text."""
    programs = document["programs"]
    timed = [p for p in programs if p["sound_runs"]]
    lines = [MARK, "### %s" % " against ".join(document["plan"]["programs"]), ""]
    if document["stopped"]:
        lines += ["**%s**" % cell(run_summary.stopped_words(document["stopped"])), ""]
    lines += ["FAILED: %s" % cell(failure) for failure in document["failures"]]
    lines += table(("program", "sound runs", "figure, s (median)", "range, s", "wall time, s"),
                   [(p["name"], p["sound_runs"], "%.6f" % p["median_figure"],
                     "%.6f .. %.6f" % (p["min_figure"], p["max_figure"]), "%.3f" % p["median_wall"])
                    for p in timed], numeric=(1, 2, 4))
    speed_ups = run_summary.speed_up_sentences(document)
    lines += [cell(words) for words in speed_ups] + ([""] if speed_ups else [])
    lines += table(("verdict",), [("**%s**" % text if mark else text,)
                                  for mark, text in run_page.verdict_items(document)])
    if timed:
        lines += table(["index"] + ["%s, s" % p["name"] for p in timed],
                       [[index] + ["%.3f" % run_page.series_of(p)[index] for p in timed]
                        for index in range(stats.FIRST_REPORTED, LAST_INDEX + 1)],
                       numeric=tuple(range(len(timed) + 1)))
    if run_page.machine_rows(document):
        lines += table(run_page.MACHINE_HEADINGS, run_page.machine_rows(document),
                       numeric=(1, 2, 3, 4))
    origin = document["provenance"]
    lines += table(("provenance", ""), [("compiler", origin["compiler"])] + [
        (name, "`%s`" % origin["compile_commands"].get(name, "unknown"))
        for name in document["plan"]["programs"]] + [
        (title, origin[key]) for key, title in (("emulator", "emulator"), ("valgrind", "valgrind"),
                                                ("cpu", "CPU"), ("kernel", "kernel"),
                                                ("date", "date")) if origin[key]])
    return "\n".join(lines)
