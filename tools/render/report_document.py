"""The report as one document: a list of blocks (headings, paragraphs, lists,
tables, plots and the code view), each figure in it computed once, when the
block is made. report.md renders it here as Markdown; report_html renders the
very same blocks as a web page."""

import re

from model.machine_code import per_line


class Heading:
    def __init__(self, text, level=2):
        self.text, self.level = text, level


class Paragraph:
    def __init__(self, text):
        self.text = text


class Items:
    """A list of sentences, each possibly with a link: (text, link or None, rest)."""

    def __init__(self, items):
        self.items = items


class Table:
    """headers: the column titles; rows: lists of cells, as text; numeric: which columns
    hold numbers (aligned right, sorted as numbers); notes: paragraphs after it; keys: the
    (tree, build) or tree name each row shows, where a row shows one, for a page to name it."""

    def __init__(self, name, headers, rows, numeric, notes=(), keys=None):
        self.name, self.headers, self.rows, self.numeric = name, headers, rows, numeric
        self.notes = list(notes)
        self.keys = keys


class Plot:
    def __init__(self, name, title):
        self.name, self.title = name, title  # name.png in the folder


class CodeEntry:
    """One build in the code view: its key, "gcc-12 -O2", its label, its name with notes, its
    counted instructions and its code file."""

    def __init__(self, key, title, label, name, instructions, file):
        self.key, self.title, self.label, self.name = key, title, label, name
        self.instructions, self.file = instructions, file


class CodeView:
    """The source of fibonacci beside every build's counted machine code.

    source: {line number: text}; builds: [CodeEntry] in report order; shared: {build key: the
    key of the first build of the very same code}; opened: the keys shown first in a page."""

    def __init__(self, source, builds, shared, opened, n):
        self.source, self.builds, self.shared, self.opened, self.n = source, builds, shared, opened, n


def markdown_table(table):
    lines = ["| " + " | ".join(table.headers) + " |",
             "|" + "".join("---:|" if numeric else "---|" for numeric in table.numeric)]
    lines += ["| " + " | ".join(row) + " |" for row in table.rows]
    if table.notes:
        lines += [""] + table.notes
    return "\n".join(lines)


def code_span(text):
    """text as a Markdown code span: fenced by one backtick more than its longest run of them,
    padded where it starts or ends with one."""
    fence = "`" * (max(map(len, re.findall("`+", text)), default=0) + 1)
    pad = " " if text.startswith("`") or text.endswith("`") else ""
    return fence + pad + text + pad + fence


def source_view(view):
    """The source view as a table: the instructions each line ran, one column per build."""
    columns = [(entry.title, per_line(entry.instructions)) for entry in view.builds]
    rows = []
    for number, text in view.source.items():
        rows.append([str(number), code_span(text.strip()).replace("|", "\\|")]
                    + [str(totals.get(number, 0)) if totals.get(number, 0) else ""
                       for _, totals in columns])
    other = [sum(c for line, c in totals.items() if line not in view.source) for _, totals in columns]
    if any(other):
        rows.append(["", "elsewhere"] + [str(c) if c else "" for c in other])
    rows.append(["", "all"] + [str(sum(totals.values())) for _, totals in columns])
    return Table("source", ["line", "source"] + [title for title, _ in columns], rows,
                 [True, False] + [True] * len(columns))


def markdown(blocks):
    parts = []
    for block in blocks:
        if isinstance(block, Heading):
            parts.append("#" * block.level + " " + block.text)
        elif isinstance(block, Paragraph):
            parts.append(block.text)
        elif isinstance(block, Items):
            parts.append("\n".join("- " + ("[%s](%s)%s" % (text, link, rest) if link
                                           else text + rest) for text, link, rest in block.items))
        elif isinstance(block, Table):
            parts.append(markdown_table(block))
        elif isinstance(block, Plot):
            parts.append("![%s](%s.png)" % (block.title, block.name))
        elif isinstance(block, CodeView):
            parts.append("Instructions run for each source line of fibonacci, one call of "
                         "fibonacci(%d):" % block.n)
            parts.append(markdown_table(source_view(block)))
    return "\n\n".join(parts) + "\n"
