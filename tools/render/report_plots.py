"""The report's plots: the time per call against n, and the real calls against
n, each line named by the builds it stands for; for report.md, each drawn into
an SVG file of its own by the page's plotter."""

from render import report_view
from render import svg_plot


def time_series(model):
    """One line of the time plot for each distinct code timed, named by its builds."""
    timed = report_view.keys(model, timed=True)
    return [(" / ".join(report_view.title(model, key) for key in members),
             report_view.per_n(report_view.build(model, first)["timing"]["figure"]["pooled_per_n"]))
            for first, members in report_view.groups(model, timed).items()]


def calls_series(model):
    """One line of the calls plot for each distinct sequence of real calls, named by the builds
    that make it, and the text's own: builds that make the same calls would hide each other."""
    groups, text = {}, None
    for build_key in report_view.keys(model, counted=True):
        counts = report_view.counts_at(model, build_key)
        text = {n: counts[n]["text_calls"] for n in sorted(counts)}
        groups.setdefault(tuple(counts[n]["calls"] for n in sorted(counts)), []).append(build_key)
    if text is None:
        return []
    text_calls = tuple(text[n] for n in sorted(text))
    series = []
    for calls, keys in groups.items():
        by_compiler = {}
        for build_key in keys:
            by_compiler.setdefault(build_key[0], []).append(
                report_view.build(model, build_key)["label"])
        label = "; ".join("%s %s" % (compiler, "/".join(labels))
                          for compiler, labels in by_compiler.items())
        if calls == text_calls:
            label = "the text, 2 F(n + 1) - 1: " + label
        series.append((label, dict(zip(sorted(text), calls))))
    if text_calls not in groups:
        series.insert(0, ("the text, 2 F(n + 1) - 1", text))
    return series


def write_picture(plot, folder):
    """Writes a Plot's picture, its image, into the report folder for report.md: the drawing
    the page shows, as an SVG file of its own; none, and no image, where it has no line to draw."""
    drawn = svg_plot.picture(plot)
    if not drawn:
        plot.image = None
        return
    with open(folder.file(plot.image), "w") as file:
        file.write(drawn)
