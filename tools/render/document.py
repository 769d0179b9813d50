"""A document as a list of blocks, and its three renderings: text for a terminal
of 80 columns, Markdown to paste, HTML for a page. A block holds what it shows
and never how: a name or a command is text, escaped by the back-end that
renders it, so that no name can become markup in any of them.

Text in a block is a string or a list of pieces, each a string or a Code."""

import base64
import hashlib
import re

from render import svg_plot
from render.display_text import (WIDTH, Code, cells, cut, escape, html_words, pad, pieces, plain,
                                 visible, wrap)

NAME_COLUMN = 16  # the least width of the names before answer lines, in text
WIDEST_NAME = 40  # the most: a longer name takes a line of its own


class Heading:
    """level 1 and 2 are sections; 3 a titled group inside one (in text: "title:"); ident:
    its name in a page's address, for a link to it."""

    def __init__(self, text, level=2, ident=None):
        self.text, self.level, self.ident = text, level, ident


class Paragraph:
    """hang: in text, the indent of every line after the first; mark: "flagged", "busy",
    "note" or None, how a page sets it apart."""

    def __init__(self, text, hang=0, mark=None):
        self.text, self.hang, self.mark = text, hang, mark


class Line:
    """One answer or verdict: about subject (a program), text; full: the longer words a
    table or a page shows (text's own lines stay short); mark as in Paragraph."""

    def __init__(self, subject, text, mark=None, full=None):
        self.subject, self.text, self.mark = subject, text, mark
        self.full = text if full is None else full


class Lines:
    """Answer or verdict lines, each in text after its subject in a column of names."""

    def __init__(self, lines):
        self.lines = list(lines)


class Items:
    """A list of sentences, each possibly with a link: (text, link or None, rest)."""

    def __init__(self, items):
        self.items = items


class Table:
    """header: the column titles; rows: lists of cells; align: "l" or "r" for each column
    (figures right); caption: what it shows; notes: paragraphs after it; groups: titles over
    spans of columns after the first, [(title, span)]; widths: the least text width of each
    column; keys: what each row shows, for a page to name the row (data-key)."""

    def __init__(self, name, header, rows, align, caption=None, notes=(), groups=None,
                 widths=None, keys=None):
        self.name, self.header, self.rows, self.align = name, header, rows, align
        self.caption, self.notes, self.groups = caption, list(notes), groups
        self.widths, self.keys = widths, keys


class Series:
    """One line of a plot: points {x: (value, low or None, high or None)}; fits: straight
    lines drawn in its colour, [((x0, y0), (x1, y1), dashed)]; marks: whether each point is
    drawn as a dot."""

    def __init__(self, name, points, fits=(), marks=False):
        self.name, self.points, self.fits, self.marks = name, points, list(fits), marks


class Plot:
    """series against x; log: the y axis logarithmic; image: a picture of it in the folder
    (name.png), for Markdown; panels: the same figures as several Plots, which a page draws
    in its place where one would hold too many lines. A drawing is a page's: text leaves it
    out, Markdown shows its image or leaves it out too, its figures being in the document's
    tables and words."""

    def __init__(self, name, title, series, x_label, y_label, log=True, caption=None,
                 image=None, panels=None):
        self.name, self.title, self.series = name, title, series
        self.x_label, self.y_label, self.log = x_label, y_label, log
        self.caption, self.image, self.panels = caption, image, panels

    def drawn(self):
        """The series with a line to draw, two points or more: the only ones drawn. A plot
        without one is not shown at all, its figures being in the tables."""
        return [s for s in self.series if len(s.points) >= 2]

    def shown(self):
        """What a page draws: the panels, or the plot itself, that have a line to draw."""
        return [plot for plot in self.panels or [self] if plot.drawn()]


class Factors:
    """A ratio as the product of factors [(label, value)], each drawn as its share of the
    whole on a logarithmic scale; words: the product in a sentence, shown with the drawing
    (a drawing, as a Plot)."""

    def __init__(self, name, title, factors, words):
        self.name, self.title, self.factors, self.words = name, title, factors, words


class Provenance:
    """Where the figures come from: rows of (key, value), a value text or pieces."""

    def __init__(self, title, rows):
        self.title, self.rows = title, rows


class CodeBlock:
    """Lines of code or of a program's output, shown as they are, one to a line."""

    def __init__(self, text):
        self.text = text


class Note(Paragraph):
    """A remark beside the figures: set apart on a page, by a blank line in text."""

    def __init__(self, text, hang=0):
        super().__init__(text, hang, "note")


# Text pieces -------------------------------------------------------------------------------


def expanded(blocks):
    """blocks, each of a kind of its own (one that has blocks()) replaced by its blocks."""
    for block in blocks:
        if hasattr(block, "blocks"):
            yield from expanded(block.blocks())
        else:
            yield block


# Text --------------------------------------------------------------------------------------


def text_table(table):
    """Columns sized to their cells, two cells apart; those after the first in as many rows of
    columns as fit 80 cells, the first repeated in each. A table's groups share one width."""
    rows = [[plain(c) for c in row] for row in table.rows]
    header = [plain(h) for h in table.header]
    least = table.widths or [0] * len(header)
    # A cell of the first column wider than WIDEST_NAME takes a line of its own above its row.
    first = min(max([least[0], cells(header[0])] + [cells(r[0]) for r in rows]),
                max(WIDEST_NAME, cells(header[0]), least[0]))
    room = WIDTH - first - 2  # the most a title over a column may take

    def fitted(title):
        return title if cells(title) <= room else cut(title, room - 1)[0] + "\u2026"
    header = header[:1] + [fitted(h) for h in header[1:]]
    widths = [first] + [max([least[i], cells(header[i]) + 2] + [cells(r[i]) + 2 for r in rows])
                        for i in range(1, len(header))]
    spans = [(fitted(plain(title)), span) for title, span in table.groups] if table.groups \
        else [(header[i], 1) for i in range(1, len(header))]
    groups, start = [], 1
    for title, span in spans:
        members = list(range(start, start + span))
        groups.append((plain(title), members, max(sum(widths[i] for i in members),
                                                  cells(plain(title)) + 2)))
        start += span
    if table.groups:  # one width for all, so that the groups line up
        widest = max(width for _, _, width in groups)
        groups = [(title, members, widest) for title, members, _ in groups]
    parts, shown = [], []
    for group in groups:
        if shown and widths[0] + sum(g[2] for g in shown) + group[2] > WIDTH:
            parts.append(shown)
            shown = []
        shown.append(group)
    parts.append(shown)
    lines = [""] + (wrap(pieces(table.caption) + [":"]) if table.caption else [])
    for shown in parts:
        def line(first, values):
            return (pad(first, widths[0], table.align[0]) + "".join(
                pad("".join(pad(values[i], widths[i], table.align[i]) for i in members),
                    width, "r") for _, members, width in shown)).rstrip()
        lines.append(pad(header[0], widths[0], "l") + "".join(
            pad(title, width, "r") for title, _, width in shown))
        if table.groups:
            lines.append(line("", header))
        for row in rows:
            if cells(row[0]) > widths[0]:
                lines += wrap(row[0])
                row = [""] + row[1:]
            lines.append(line(row[0], row))
    for note in table.notes:
        lines += wrap(note)
    return lines


def text(blocks):
    """The blocks as lines of at most 80 cells, without a newline at the end."""
    names = [cells(plain(line.subject)) for block in blocks if isinstance(block, Lines)
             for line in block.lines]
    column = max([NAME_COLUMN] + [n + 1 for n in names if n < WIDEST_NAME])
    out = []
    for block in expanded(blocks):
        if isinstance(block, Heading):
            out += [""] + wrap("== %s ==" % plain(block.text) if block.level <= 2
                               else plain(block.text) + ":")
        elif isinstance(block, Paragraph):
            out += ([""] if isinstance(block, Note) else []) + wrap(block.text, block.hang)
        elif isinstance(block, Lines):
            for line in block.lines:
                name = plain(line.subject)
                if cells(name) > column:
                    out += wrap(name)
                    name = ""
                out += wrap(line.text, column + 1, name + " " * (column + 1 - cells(name)))
        elif isinstance(block, Items):
            for words, _, rest in block.items:
                out += wrap(pieces(words) + pieces(rest), 2, "- ")
        elif isinstance(block, Table):
            out += text_table(block)
        elif isinstance(block, Provenance):
            out += ["", plain(block.title) + ":"]
            for key, value in block.rows:
                out += wrap(value, 4, "  %s: " % plain(key))
        elif isinstance(block, CodeBlock):
            out += ["    " + part for line in block.text.splitlines()
                    for part in cut(visible(line), WIDTH - 4)]
        # A Plot or Factors is a drawing: its figures are in the other blocks' words.
    return "\n".join(out)


# Markdown ----------------------------------------------------------------------------------

# What Markdown reads as markup; an underscore inside a word (fibonacci_opt) starts nothing.
MARKDOWN_SPECIAL = re.compile(r"[\\`*\[\]<>|&~]|(?<![^\W_])_|_(?![^\W_])")


def markdown_escape(text):
    """text that Markdown shows as it is: no emphasis, link, tag, entity or cell break."""
    return MARKDOWN_SPECIAL.sub(lambda found: "\\" + found.group(), visible(text))


def code_span(text):
    """text as a Markdown code span: fenced by one backtick more than its longest run of them,
    padded where it starts or ends with one. A | in a table cell needs its backslash even
    here (GitHub reads the cells first)."""
    text = visible(text)
    fence = "`" * (max(map(len, re.findall("`+", text)), default=0) + 1)
    space = " " if text.startswith("`") or text.endswith("`") else ""
    return fence + space + text.replace("|", "\\|") + space + fence


def markdown_text(text):
    return "".join(code_span(p.text) if isinstance(p, Code) else markdown_escape(p)
                   for p in pieces(text))


def grouped_header(table):
    """The column titles, each under a group named with it: Markdown has one row of them."""
    if not table.groups:
        return table.header
    names = [""] + [plain(title) for title, span in table.groups for _ in range(span)]
    return [(name + ", " if name else "") + plain(h) for name, h in zip(names, table.header)]


def markdown_table(header, rows, align):
    lines = ["| " + " | ".join(markdown_text(h) for h in header) + " |",
             "|" + "".join("---:|" if a == "r" else "---|" for a in align)]
    return lines + ["| " + " | ".join(markdown_text(c) for c in row) + " |" for row in rows]


def markdown_block(block):
    if isinstance(block, Heading):
        return "#" * min(block.level, 6) + " " + markdown_text(block.text)
    if isinstance(block, Paragraph):
        text = markdown_text(block.text)
        text = "\\" + text if text[:1] in ("#", "+", "-", ">") else text  # not a heading or list
        return "**%s**" % text if block.mark == "flagged" else text
    if isinstance(block, Lines):
        return "\n".join("- %s%s%s%s" % ("**" if line.mark == "flagged" else "",
                                         markdown_text([line.subject, ": "]) if line.subject
                                         else "", markdown_text(line.full),
                                         "**" if line.mark == "flagged" else "")
                         for line in block.lines)
    if isinstance(block, Items):
        return "\n".join("- " + ("[%s](%s)%s" % (markdown_text(words), link.replace(")", "%29"),
                                                 markdown_text(rest)) if link
                                 else markdown_text(pieces(words) + pieces(rest)))
                         for words, link, rest in block.items)
    if isinstance(block, Table):
        parts = [markdown_text(block.caption) + ":"] if block.caption else []
        parts.append("\n".join(markdown_table(grouped_header(block), block.rows, block.align)))
        return "\n\n".join(parts + [markdown_text(note) for note in block.notes])
    if isinstance(block, Plot):
        return ("![%s](%s)" % (markdown_escape(block.title), block.image)
                if block.image and block.drawn() else "")
    if isinstance(block, Factors):
        return ""
    if isinstance(block, Provenance):
        return "\n".join(markdown_table((block.title, ""), block.rows, "ll"))
    if isinstance(block, CodeBlock):
        fence = "`" * max(3, max(map(len, re.findall("`+", block.text)), default=0) + 1)
        return "%s\n%s\n%s" % (fence, block.text, fence)
    raise TypeError(block)


def markdown(blocks):
    """The blocks as Markdown, each a paragraph of its own."""
    return "\n\n".join(part for part in map(markdown_block, expanded(blocks)) if part) + "\n"


# HTML --------------------------------------------------------------------------------------


def attributes(pairs):
    """Attributes, each value escaped; only names this module writes, so that no event
    handler can be made from data."""
    return "".join(' %s="%s"' % (name, escape(value)) for name, value in pairs
                   if value is not None)


def html_text(text):
    return "".join("<code>%s</code>" % html_words(p.text) if isinstance(p, Code)
                   else html_words(p) for p in pieces(text))


def region(content, label, extra=""):
    """A box that scrolls by itself, reachable and named for the keyboard."""
    return '<div%s>%s</div>' % (attributes((("class", "scroll" + extra), ("role", "region"),
                                            ("tabindex", "0"), ("aria-label", label))), content)


def html_table(table, key_text=str):
    num = [' class="num"' if a == "r" else "" for a in table.align]
    groups = ""
    if table.groups:
        groups = "<tr><td></td>%s</tr>" % "".join(
            '<th scope="colgroup" colspan="%d">%s</th>' % (span, html_text(title))
            for title, span in table.groups)
    head = "".join('<th scope="col"%s>%s</th>' % (n, html_text(h))
                   for h, n in zip(table.header, num))
    rows = []
    for index, row in enumerate(table.rows):
        key = table.keys[index] if table.keys else None
        rows.append("<tr%s>%s</tr>" % (attributes((("data-key", key_text(key) if key else None),)),
                                       "".join("<td%s>%s</td>" % (n, html_text(c))
                                               for c, n in zip(row, num))))
    caption = "<caption>%s</caption>" % html_text(table.caption) if table.caption else ""
    return region('<table class="sortable" id="table-%s">%s<thead>%s<tr>%s</tr></thead><tbody>%s'
                  "</tbody></table>" % (escape(table.name), caption, groups, head, "".join(rows)),
                  "table of " + table.name) + "".join(
                      "<p>%s</p>" % html_text(note) for note in table.notes)


def html_block(block, key_text=str):
    mark = getattr(block, "mark", None)
    if isinstance(block, Heading):
        return "<h%d%s>%s</h%d>" % (block.level, attributes((("id", block.ident),)),
                                    html_text(block.text), block.level)
    if isinstance(block, Paragraph):
        return "<p%s>%s</p>" % (attributes((("class", mark),)), html_text(block.text))
    if isinstance(block, Lines):
        return '<ul class="verdicts">%s</ul>' % "".join(
            "<li%s>%s%s</li>" % (attributes((("class", line.mark),)),
                                 html_text([line.subject, ": "]) if line.subject else "",
                                 html_text(line.full)) for line in block.lines)
    if isinstance(block, Items):
        # Without the links: a page opens a build's code in its own view.
        return "<ul>%s</ul>" % "".join("<li>%s</li>" % html_text(pieces(words) + pieces(rest))
                                       for words, _, rest in block.items)
    if isinstance(block, Table):
        return html_table(block, key_text)
    if isinstance(block, Plot):
        shown = block.shown()
        return '<div class="plots">%s</div>' % "".join(map(svg_plot.figure, shown)) if shown else ""
    if isinstance(block, Factors):
        return "<figure><figcaption>%s</figcaption>%s</figure>" % (html_text(block.words),
                                                                   svg_plot.factors(block))
    if isinstance(block, Provenance):
        return html_table(Table(block.title, ("what", "from"), block.rows, "ll"))
    if isinstance(block, CodeBlock):
        return "<pre><code>%s</code></pre>" % "\n".join(map(escape, block.text.split("\n")))
    raise TypeError(block)


def html_body(blocks, key_text=str, own=None):
    """The blocks as HTML, one line each. own: {kind: its HTML} for the kinds a page shows
    its own way; any other kind that has blocks() shows those."""
    own = own or {}
    parts = []
    for block in blocks:
        if type(block) in own:
            parts.append(own[type(block)](block))
        elif hasattr(block, "blocks"):
            parts.append(html_body(block.blocks(), key_text, own))
        else:
            parts.append(html_block(block, key_text))
    return "\n".join(parts)


def policy(script):
    """The page's Content-Security-Policy: it fetches nothing, and runs no script but its own
    (named by its hash), so that markup let in by a fault still runs nothing."""
    scripts = "script-src 'sha256-%s'; " % base64.b64encode(
        hashlib.sha256(script.encode()).digest()).decode() if script else ""
    return "default-src 'none'; %sstyle-src 'unsafe-inline'; img-src data:" % scripts


def json_island(text):
    """JSON text as a page may hold it in a script element: with no "<" at all, so that
    neither "</script>" nor "<!--" in a name or a source line can end or hide the element
    ("<" is only ever inside a JSON string, where \\u003c reads back the same)."""
    return text.replace("<", "\\u003c")


def html_page(title, body, style, script="", head="", data=None):
    """A whole page: its policy, its style, body, and its own script after it; data: JSON
    for the script, in a block the browser does not run."""
    data_block = ('<script type="application/json" id="page-data">%s</script>'
                  % json_island(data) if data is not None else "")
    return ('<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
            '<meta name="viewport" content="width=device-width, initial-scale=1">%s'
            '<meta http-equiv="Content-Security-Policy" content="%s"><title>%s</title>'
            '<style>%s</style></head><body>%s%s%s</body></html>\n' % (
                head, escape(policy(script)), escape(title), style, body, data_block,
                "<script>%s</script>" % script if script else ""))
