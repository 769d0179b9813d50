"""The plots as SVG, from a document's Plot or Factors block: inline in a page, or
as a file of its own for report.md (picture). Each is titled by what it shows,
every series named in its key (in a page HTML beside the drawing, so that it
stays legible on a phone), intervals drawn where the series have them, and a
text alternative. Every name and title goes through the document's one
escape."""

import math
import textwrap

from render.display_text import escape, html_words, plain

WIDTH, HEIGHT = 360, 230
LEFT, RIGHT, TOP, BOTTOM = 52, 10, 10, 34
# Colours that stay apart on white and on a dark page, each with its own dash so that a
# reader who cannot tell them apart can still follow a line.
COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2",
           "#17becf", "#7f7f7f", "#bcbd22"]
DASHES = ["", "6 3", "2 3", "8 3 2 3", "1 2", "10 4", "4 2 1 2", "3 6", "12 3 3 3", "5 5"]


def log_ticks(low, high):
    """Powers of ten, or 1-2-5 steps where fewer than three powers fall inside."""
    ticks = []
    for exponent in range(math.floor(math.log10(low)), math.ceil(math.log10(high)) + 1):
        for step in ((1,) if high / low > 1000 else (1, 2, 5)):
            value = step * 10 ** exponent
            if low <= value <= high:
                ticks.append(value)
    return ticks


def linear_ticks(low, high):
    """About five round steps: 1, 2 or 5 times a power of ten."""
    raw = (high - low) / 5 or 1
    power = 10 ** math.floor(math.log10(raw))
    step = next(s * power for s in (1, 2, 5, 10) if s * power >= raw)
    return [k * step for k in range(math.ceil(low / step), math.floor(high / step) + 1)]


def tick_text(value):
    if value >= 1e4 or 0 < value < 1e-3:
        exponent = int(round(math.log10(value)))
        return "1e%d" % exponent if abs(value - 10 ** exponent) < 1e-9 * value else "%.0e" % value
    return "%g" % value


def axis(plot):
    """The y range and the scale: (low, high, y of a value in 0..1 from the bottom)."""
    values = [v for s in plot.drawn() for point in s.points.values() for v in point if v]
    values += [y for s in plot.drawn() for ends in s.fits for _, y in ends[:2]]
    if plot.log:
        low, high = min(values) / 1.1, max(values) * 1.1

        def scale(y):
            return (math.log(y) - math.log(low)) / (math.log(high) - math.log(low))
    else:
        span = (max(values) - min(values)) or abs(max(values)) or 1
        low, high = min(values) - 0.05 * span, max(values) + 0.05 * span

        def scale(y):
            return (y - low) / (high - low)
    return low, high, scale


def drawing(plot, series):
    """The inside of a Plot's svg element, and its key: [(name, colour, dash)]."""
    xs = sorted({x for s in series for x in s.points})
    # A lone x stands in the middle.
    x0, x1 = (xs[0], xs[-1]) if xs[-1] != xs[0] else (xs[0] - 1, xs[0] + 1)
    low, high, scale = axis(plot)
    plot_w, plot_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM
    # Each series' intervals stand a little aside (below); the first and last x are set in
    # by as much, so that every interval stays within the frame.
    spread = min(3.0, 24.0 / len(series))
    inset = spread * (len(series) - 1) / 2 + 1

    def px(x):
        return LEFT + inset + (x - x0) / (x1 - x0) * (plot_w - 2 * inset)

    def py(y):
        return TOP + (1 - scale(y)) * plot_h

    parts = ['<rect x="%d" y="%d" width="%d" height="%d" class="frame"/>'
             % (LEFT, TOP, plot_w, plot_h)]
    for tick in (log_ticks if plot.log else linear_ticks)(low, high):
        parts.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" class="grid"/><text x="%d" '
                     'y="%.1f" class="tick" text-anchor="end">%s</text>' % (
                         LEFT, LEFT + plot_w, py(tick), py(tick), LEFT - 4, py(tick) + 4,
                         tick_text(tick)))
    step = max(1, math.ceil(len(xs) / 8))
    for x in xs[::step]:
        parts.append('<text x="%.1f" y="%d" class="tick" text-anchor="middle">%s</text>'
                     % (px(x), TOP + plot_h + 14, escape(x)))
    parts.append('<text x="%d" y="%d" class="axis" text-anchor="middle">%s</text>'
                 % (LEFT + plot_w // 2, HEIGHT - 4, escape(plot.x_label)))
    parts.append('<text transform="translate(12 %d) rotate(-90)" class="axis" '
                 'text-anchor="middle">%s</text>' % (TOP + plot_h // 2, escape(plot.y_label)))
    key = []
    for number, one in enumerate(series):
        colour, dash = COLOURS[number % len(COLOURS)], DASHES[number % len(DASHES)]
        name = plain(one.name)
        ordered = sorted(one.points)
        path = " ".join("%s%.1f %.1f" % ("M" if i == 0 else "L", px(x), py(one.points[x][0]))
                        for i, x in enumerate(ordered))
        parts.append('<g class="series" data-series="%s" stroke="%s"><path d="%s" fill="none" '
                     'stroke-width="1.6" stroke-dasharray="%s"/>' % (
                         escape(name), colour, path, dash))
        # Each series' intervals a little aside, so that they do not hide one another.
        aside = (number - (len(series) - 1) / 2) * spread
        for x in ordered:
            value, below, above = one.points[x]
            if below and above:
                parts.append('<line x1="%.1f" x2="%.1f" y1="%.1f" y2="%.1f" stroke-width="1"/>'
                             % (px(x) + aside, px(x) + aside, py(below), py(above)))
            if one.marks or len(ordered) == 1:  # a lone point has no line to show it
                parts.append('<circle cx="%.1f" cy="%.1f" r="2" fill="%s"/>'
                             % (px(x), py(value), colour))
        for (fx0, fy0), (fx1, fy1), dashed in one.fits:
            parts.append('<polyline fill="none" stroke-width="1"%s points="%.1f,%.1f %.1f,%.1f"/>'
                         % (' stroke-dasharray="5 4"' if dashed else "", px(fx0), py(fy0),
                            px(fx1), py(fy1)))
        parts.append("</g>")
        key.append((name, colour, dash))
    return "".join(parts), key


def description(plot, series):
    return "%s against %s, %s, for %s." % (
        escape(plot.y_label), escape(plot.x_label), "logarithmic" if plot.log else "linear",
        escape("; ".join(plain(s.name) for s in series)))


def figure(plot):
    """The figure of a Plot: its caption, the drawing and its key, of the series with a line
    to draw; empty without one."""
    series = plot.drawn()
    if not series:
        return ""
    inside, key = drawing(plot, series)
    items = ['<li data-series="%s"><svg width="28" height="10" aria-hidden="true"><line '
             'x1="0" x2="28" y1="5" y2="5" stroke="%s" stroke-width="2" '
             'stroke-dasharray="%s"/></svg> <span>%s</span></li>' % (
                 escape(name), colour, dash, html_words(name))
             for name, colour, dash in key]
    ident = escape("plot-" + plot.name)
    title = plain(plot.title)
    caption = "<p>%s</p>" % escape(plain(plot.caption)) if plot.caption else ""
    return ('<figure class="plot" id="%s"><figcaption>%s</figcaption>%s<svg viewBox="0 0 %d %d" '
            'role="img" aria-label="%s" aria-labelledby="%s-title %s-desc"><title id="%s-title">'
            '%s</title><desc id="%s-desc">%s</desc>%s</svg>'
            '<ul class="key" aria-label="key of %s">%s</ul></figure>' % (
                ident, escape(title), caption, WIDTH, HEIGHT, escape(title), ident, ident,
                ident, escape(title), ident, description(plot, series), inside,
                escape(title), "".join(items)))


KEY_ROW = 14  # the height of one line of a picture's key
TITLE_ROW = 18
CHARACTER = 6.2  # the width the key's text takes a character, at its size
KEY_LINE = 90  # characters on one line of the key, beyond which a name goes on to the next


def picture(plot):
    """A Plot as an SVG file of its own, for a reader of report.md: its title above the same
    drawing the page shows, the key below it as lines of text (a long name on several), its
    colours in the file; of the series with a line to draw, empty without one."""
    series = plot.drawn()
    if not series:
        return ""
    inside, key = drawing(plot, series)
    rows = [(textwrap.wrap(name, KEY_LINE) or [""], colour, dash) for name, colour, dash in key]
    longest = max(len(line) for lines, _, _ in rows for line in lines)
    width = max(WIDTH, int(40 + CHARACTER * longest))
    height = TITLE_ROW + HEIGHT + KEY_ROW * sum(len(lines) for lines, _, _ in rows) + 6
    parts, y = [], TITLE_ROW + HEIGHT + 10
    for lines, colour, dash in rows:
        parts.append('<line x1="10" x2="34" y1="%d" y2="%d" stroke="%s" stroke-width="2" '
                     'stroke-dasharray="%s"/>' % (y - 4, y - 4, colour, dash))
        for line in lines:
            parts.append('<text x="40" y="%d">%s</text>' % (y, escape(line)))
            y += KEY_ROW
    title = escape(plain(plot.title))
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %d %d" width="%d" '
            'height="%d" role="img" aria-label="%s"><title>%s</title><desc>%s</desc>'
            '<style>text { font-family: sans-serif; font-size: 11px; fill: #222; } '
            '.frame { fill: none; stroke: #bbb; } .grid { stroke: #ddd; stroke-width: .5; }'
            '</style><rect width="100%%" height="100%%" fill="#fff"/>'
            '<text x="%d" y="13" text-anchor="middle" font-weight="bold">%s</text>'
            '<g transform="translate(0 %d)">%s</g>%s</svg>\n' % (
                width, height, 2 * width, 2 * height, title, title, description(plot, series),
                WIDTH // 2, title, TITLE_ROW, inside, "".join(parts)))


def factors(block):
    """A Factors block's drawing: lengths side by side, each its factor's share of the whole
    on a logarithmic scale; only where every factor is above 1, else nothing."""
    values = [value for _, value in block.factors]
    total = sum(math.log(value) for value in values if value > 0)
    if total <= 0 or any(value <= 1 for value in values):
        return ""
    # Narrow, so that its words keep their size on a phone; the page holds it to a width.
    width, bar = 320, 40
    svg = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %d 90" role="img" '
           'class="factors" aria-label="%s">' % (width + 20, escape(block.title))]
    start = 10.0
    for number, (label, value) in enumerate(block.factors):
        length = width * math.log(value) / total
        svg.append('<rect x="%.1f" y="10" width="%.1f" height="%d" fill="%s"/>'
                   '<text x="%.1f" y="35" font-size="13" fill="#fff" text-anchor="middle">'
                   '%.2fx</text><text x="%.1f" y="70" font-size="12" text-anchor="middle">%s'
                   '</text>' % (start, length, bar, COLOURS[number % len(COLOURS)],
                                start + length / 2, value, start + length / 2, escape(label)))
        start += length
    svg.append("</svg>")
    return "".join(svg)
