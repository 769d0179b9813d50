"""The page's plots as inline SVG drawn from the model: each titled by what it
shows, every series named in its key (HTML beside the drawing, so that it stays
legible on a phone), intervals drawn where the model has them, and a text
alternative. Logarithmic axes: the series span orders of magnitude."""

import html
import math

from render import report_plots
from model import report_view as view

WIDTH, HEIGHT = 360, 230
LEFT, RIGHT, TOP, BOTTOM = 52, 10, 10, 34
# Colours that stay apart on white and on a dark page, each with its own dash so that a
# reader who cannot tell them apart can still follow a line.
COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2",
           "#17becf", "#7f7f7f", "#bcbd22"]
DASHES = ["", "6 3", "2 3", "8 3 2 3", "1 2", "10 4", "4 2 1 2", "3 6", "12 3 3 3", "5 5"]


def escape(text):
    return html.escape(str(text), quote=True)


def log_ticks(low, high):
    """Powers of ten, or 1-2-5 steps where fewer than three powers fall inside."""
    ticks = []
    for exponent in range(math.floor(math.log10(low)), math.ceil(math.log10(high)) + 1):
        for step in ((1,) if high / low > 1000 else (1, 2, 5)):
            value = step * 10 ** exponent
            if low <= value <= high:
                ticks.append(value)
    return ticks


def tick_text(value):
    if value >= 1e4:
        exponent = int(round(math.log10(value)))
        return "1e%d" % exponent if abs(value - 10 ** exponent) < 1e-9 * value else "%.0e" % value
    return ("%g" % value)


def svg(title, series, xlabel, ylabel, ident):
    """series: [(name, {x: (value, low or None, high or None)})]. The drawing and its key."""
    xs = sorted({x for _, points in series for x in points})
    values = [v for _, points in series for point in points.values() for v in point if v]
    low, high = min(values) / 1.1, max(values) * 1.1
    x0, x1 = xs[0], xs[-1] if xs[-1] != xs[0] else xs[0] + 1
    plot_w, plot_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def px(x):
        return LEFT + (x - x0) / (x1 - x0) * plot_w

    def py(y):
        return TOP + (1 - (math.log(y) - math.log(low)) / (math.log(high) - math.log(low))) * plot_h

    parts = ['<rect x="%d" y="%d" width="%d" height="%d" class="frame"/>'
             % (LEFT, TOP, plot_w, plot_h)]
    for tick in log_ticks(low, high):
        parts.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" class="grid"/><text x="%d" '
                     'y="%.1f" class="tick" text-anchor="end">%s</text>' % (
                         LEFT, LEFT + plot_w, py(tick), py(tick), LEFT - 4, py(tick) + 4,
                         tick_text(tick)))
    step = max(1, math.ceil(len(xs) / 8))
    for x in xs[::step]:
        parts.append('<text x="%.1f" y="%d" class="tick" text-anchor="middle">%s</text>'
                     % (px(x), TOP + plot_h + 14, x))
    parts.append('<text x="%d" y="%d" class="axis" text-anchor="middle">%s</text>'
                 % (LEFT + plot_w // 2, HEIGHT - 4, escape(xlabel)))
    parts.append('<text transform="translate(12 %d) rotate(-90)" class="axis" '
                 'text-anchor="middle">%s</text>' % (TOP + plot_h // 2, escape(ylabel)))
    key = []
    for number, (name, points) in enumerate(series):
        colour, dash = COLOURS[number % len(COLOURS)], DASHES[number % len(DASHES)]
        ordered = sorted(points)
        path = " ".join("%s%.1f %.1f" % ("M" if i == 0 else "L", px(x), py(points[x][0]))
                        for i, x in enumerate(ordered))
        parts.append('<g class="series" data-series="%s" stroke="%s"><path d="%s" fill="none" '
                     'stroke-width="1.6" stroke-dasharray="%s"/>' % (
                         escape(name), colour, path, dash))
        # Each series' intervals a little aside, so that they do not hide one another.
        aside = (number - (len(series) - 1) / 2) * min(3.0, 24.0 / len(series))
        for x in ordered:
            value, below, above = points[x]
            if below and above:
                parts.append('<line x1="%.1f" x2="%.1f" y1="%.1f" y2="%.1f" stroke-width="1"/>'
                             % (px(x) + aside, px(x) + aside, py(below), py(above)))
        parts.append("</g>")
        key.append('<li data-series="%s"><svg width="28" height="10" aria-hidden="true"><line '
                   'x1="0" x2="28" y1="5" y2="5" stroke="%s" stroke-width="2" '
                   'stroke-dasharray="%s"/></svg> %s</li>' % (escape(name), colour, dash,
                                                             escape(name)))
    return ('<figure class="plot" id="%s"><figcaption>%s</figcaption><svg viewBox="0 0 %d %d" '
            'role="img" aria-labelledby="%s-title %s-desc"><title id="%s-title">%s</title>'
            '<desc id="%s-desc">%s against %s, logarithmic, for %s.</desc>%s</svg>'
            '<ul class="key" aria-label="key of %s">%s</ul></figure>' % (
                ident, escape(title), WIDTH, HEIGHT, ident, ident, ident, escape(title), ident,
                escape(ylabel), escape(xlabel), escape("; ".join(name for name, _ in series)),
                "".join(parts), escape(title), "".join(key)))


def time_plots(model):
    """One plot for each native compiler version: each build's time per call against n, its
    median over the rounds and the interval around it."""
    figures = []
    timed = view.keys(model, timed=True)
    for tree_name in dict.fromkeys(key[0] for key in timed):
        series = []
        for key in (k for k in timed if k[0] == tree_name):
            per_n = view.build(model, key)["timing"]["per_n"]
            series.append((view.build(model, key)["label"], {
                int(n): (v["median"], v["low"], v["high"]) for n, v in per_n.items()}))
        figures.append(svg("%s: time per call of fibonacci(n)" % tree_name, series, "n",
                           "ns per call", "plot-time-" + tree_name))
    return figures


def calls_plot(model):
    """The real calls of one call of fibonacci(n), one line for each distinct sequence."""
    series = [(name, {n: (calls, None, None) for n, calls in points.items() if calls})
              for name, points in report_plots.calls_series(model)]
    return svg("Real calls of one call of fibonacci(n), counted", series, "n", "real calls",
               "plot-calls") if series else ""
