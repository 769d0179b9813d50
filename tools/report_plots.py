"""The report's plots, drawn by gnuplot as PNG for report.md and as SVG for the
web page: the time per call against n, and the real calls against n, each line
named by the builds it stands for."""

import os
import subprocess


def calls_series(counted, text, builds):
    """One line of the calls plot for each distinct sequence of real calls, named by the builds
    that make it, and the text's own: builds that make the same calls would hide each other."""
    groups = {}
    for build_key, counts in counted.items():
        groups.setdefault(tuple(counts[n]["calls"] for n in sorted(counts)), []).append(build_key)
    text_calls = tuple(text[n] for n in sorted(text))
    series = []
    for calls, keys in groups.items():
        by_compiler = {}
        for compiler, _ in keys:
            by_compiler.setdefault(compiler, [])
        for build_key in keys:
            by_compiler[build_key[0]].append(builds.by_key[build_key][1].label)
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
    # The same plot as SVG, for the web page, which holds it inline.
    script += ["set terminal svg size 1000,%d dynamic font 'sans,11'" % (560 + 14 * rows),
               "set output '%s.svg'" % name, "replot"]
    with open(folder.file(name + ".gp"), "w") as file:
        file.write("\n".join(script) + "\n")
    command = ["gnuplot", name + ".gp"]
    log(command)
    # Listed before they are made, so that an interrupted report's leftovers are its own.
    folder.file(name + ".svg")
    png = folder.file(name + ".png")
    with open(folder.log, "a") as said:
        subprocess.run(command, cwd=folder.path, check=True, stdout=said, stderr=said)
    return png
