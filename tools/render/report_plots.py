"""The report's plots, drawn by gnuplot as PNG for report.md: the time per call
against n, and the real calls against n, each line named by the builds it
stands for."""

import subprocess

from render import report_view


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


def plot(name, title, ylabel, series, folder, log):
    """series: [(title, {n: value})]. Writes the data and a gnuplot script, runs gnuplot;
    returns the PNG's path."""
    rows = max(6, (len(series) + 2) // 3)
    script = ["set terminal pngcairo size 1000,%d" % (560 + 14 * rows),
              "set output '%s.png'" % name,
              "set title '%s'" % title,
              "set xlabel 'n'",
              "set ylabel '%s'" % ylabel,
              "set logscale y",
              "set grid",
              "set key outside bottom center maxrows %d font ',8'" % rows]
    plots = []
    for number, (label, values) in enumerate(series):
        data = "%s-%d.dat" % (name, number)
        with open(folder.file(data), "w") as file:
            file.writelines("%d %.6f\n" % (n, v) for n, v in sorted(values.items()))
        plots.append("'%s' using 1:2 with linespoints title '%s'" % (data, label.replace("'", "")))
    script.append("plot " + ", ".join(plots))
    with open(folder.file(name + ".gp"), "w") as file:
        file.write("\n".join(script) + "\n")
    command = ["gnuplot", name + ".gp"]
    log(command)
    # Listed before it is made, so that an interrupted report's leftovers are its own.
    png = folder.file(name + ".png")
    with open(folder.log, "a") as said:
        subprocess.run(command, cwd=folder.path, check=True, stdout=said, stderr=said)
    return png
