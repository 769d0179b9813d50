"""The report as one web page, report.html: the report's document
(report_document) in its order, and what a page alone has: the verdict, the grid
of every build, the heat map in place of the code view, and the choices its
script adds (two builds diffed line by line, their machine code side by side, a
pinned line, all named in the address). Self-contained (style, script, data and
plots inside it, and a policy that lets it fetch nothing and run no script but
its own), readable with scripts off.

Its style and script are files of their own beside this module."""

import json
import math
import os

from render import code_files
from render import document as doc
from render.display_text import escape
from render.document import region
from render import report_page_data
from render import report_view as view

HERE = os.path.dirname(os.path.abspath(__file__))
# A cell's shade: the fastest's, and what the slowest adds to it (the text on the darkest
# keeps 4.5:1 against it, light and dark).
SHADE_LEAST, SHADE_SPAN = 0.08, 0.5


def asset(name):
    with open(os.path.join(HERE, name)) as file:
        return file.read()


def number(value):
    return "{:,}".format(value)


def verdict(answer):
    """The report's answer (report_answer), the first lines of report.md, as the page's
    verdict."""
    return '<ul class="verdict">%s</ul>' % "".join(
        "<li%s>%s%s</li>" % (doc.attributes((("class", line.mark),)),
                             doc.html_text([line.subject, ": "]), doc.html_text(line.full))
        for line in answer.lines)


def ranked(model):
    """{a build's key in the page: "fastest", "tied" or "at_edge"}: the builds of each
    platform's fastest code, of every code of its tie, and of those at the tie's edge."""
    marks = {}
    for platform in ("native", "windows"):
        timing = view.timing(model, platform)
        if timing:
            ranking = timing["ranking"]
            first = "tied" if ranking["tied_with"] else "fastest"
            for code, mark in [(ranking["fastest"], first)] + [
                    (c, "tied") for c in ranking["tied_with"]] + [
                    (c, "at_edge") for c in ranking.get("at_edge", [])]:
                for build in timing["codes"][code]["builds"]:
                    marks[report_page_data.key_text(view.key_of(build))] = mark
    for finding in [] if marks else view.findings(model, "fastest"):
        first = "tied" if finding.get("tied_with") else "fastest"
        for build, mark in [(finding["build"], first)] + [
                (b, "tied") for b in finding.get("tied_with") or []]:
            marks[report_page_data.key_text(view.key_of(build))] = mark
    return marks


RANK_WORDS = {"fastest": "fastest", "tied": "tied for the fastest",
              "at_edge": "at the tie's edge"}


def rank_mark(marks, key):
    """The class and the words that mark a fastest, tied or edge cell (words, not colour
    alone)."""
    mark = marks.get(key)
    if not mark:
        return "", ""
    return (' class="%s"' % mark, '<span class="sr">,</span> <span class="rank">%s</span>'
            % RANK_WORDS[mark])


def cell_figures(build, usual):
    """A cell's figures, each a word of its own with its unit and what it is, for whatever
    reads its text: "0.812 ns per call, interval 0.808-0.813 ns, 5.6% of the text's calls".
    The grid shows the figures and their units; the rest is for a reader and a copy."""
    time = build["time"]
    if time:
        confidence = round(100 * time["coverage"])
        words = ('<span class="t">%.3f<span class="u"> ns</span><span class="sr"> per call</span>'
                 '</span><span class="sr">,</span> <span class="ci"><span class="sr">interval </span>'
                 '%.3f\u2013%.3f'
                 '<span class="sr"> ns</span>%s</span>' % (
                     time["median"], time["low"], time["high"],
                     "" if confidence == usual else
                     '<span class="cf"> %d%%<span class="sr"> confidence</span></span>'
                     % confidence))
    else:
        words = '<span class="t untimed">not timed</span>'
    if build["share"] is not None:
        words += ('<span class="sr">,</span> <span class="sh">%.1f%%<span class="sr"> of the '
                  'text\'s</span><span class="u"> calls</span></span>' % (100 * build["share"]))
    return words


def grid(data, marks):
    """A row per compiler version, a column per build; each cell the time per call with its
    interval and the whole run's share of calls, shaded by time; a link that opens it."""
    builds, rows, columns = data["builds"], {}, {}
    for key in data["order"]:
        build = builds[key]
        rows.setdefault(build["tree"], {})[build["build"]] = build
        columns.setdefault(build["build"], build["label"])
    times = [b["time"]["median"] for b in builds.values() if b["time"]]
    # The intervals' confidence most of them have, said once; any other, in its cell.
    coverages = [round(100 * b["time"]["coverage"]) for b in builds.values() if b["time"]]
    usual = max(set(coverages), key=coverages.count) if coverages else None
    fast, slow = (math.log(min(times)), math.log(max(times))) if times else (0, 1)
    head = "".join('<th scope="col">%s</th>' % doc.html_text(label) for label in columns.values())
    body = []
    for tree, entries in rows.items():
        cells = []
        for name in columns:
            build = entries.get(name)
            if build is None:
                cells.append('<td class="none"></td>')
                continue
            untimed = "" if build["time"] else ' class="untimed"'
            shade = ((math.log(build["time"]["median"]) - fast) / ((slow - fast) or 1)
                     if build["time"] else None)
            same = "" if build["first"] == build["key"] else (
                '<span class="sr">,</span> <span class="same" title="the very same machine code">'
                '<span class="sr">the very same code as</span> %s</span>' % doc.html_text(builds[build["first"]]["label"]))
            rank_class, rank_words = rank_mark(marks, build["key"])
            cells.append('<td%s%s><a class="cell" href="#open=%s" data-key="%s"><span class="sr">'
                         '%s: </span>%s%s%s</a></td>' % (
                             rank_class or untimed,
                             ' style="--shade: %.3f"' % (SHADE_LEAST + SHADE_SPAN * shade)
                             if shade is not None else "", escape(build["key"]), escape(build["key"]),
                             escape(build["title"]), cell_figures(build, usual), same, rank_words))
        body.append('<tr><th scope="row">%s <small>%s</small></th>%s</tr>' % (
            doc.html_text(tree), doc.html_text(entries[next(iter(entries))]["compiler"]),
            "".join(cells)))
    table = ('<table class="grid" id="grid-table"><caption>Every build: time per call of '
             'fibonacci, ns: median and %s interval (another confidence named); share of the '
             'text\'s calls, whole run. Darker: slower; hatched: not timed</caption><thead><tr>'
             '<th scope="col">compiler</th>%s</tr></thead><tbody>%s</tbody></table>'
             % ("%d%%" % usual if usual else "", head, "".join(body)))
    return region(table, "the grid of every build", " grid-box")


def pair_links(data):
    return '<p class="pairs">Compare: %s</p>' % " ".join(
        '<a href="#open=%s,%s">%s</a>' % (escape(a), escape(b), doc.html_text(title))
        for title, a, b in data["pairs"])


def heat_groups(data):
    """{tree: [its builds of distinct code]}, in the report's order."""
    groups = {}
    for key in data["order"]:
        build = data["builds"][key]
        if build["first"] == key and build["lines"]:
            groups.setdefault(build["tree"], []).append(build)
    return groups


def heat_cell(build, line, rest):
    count = build["lines"].get(str(line), [0, 0])[0]
    share = count / build["total"] if build["total"] else 0
    if not count:
        return '<td class="%s zero" data-tree="%s">0</td>' % (rest, escape(build["tree"]))
    return ('<td class="%s" data-tree="%s" style="--shade: %.3f"><a href="#open=%s&amp;line=%s">'
            '<span class="sr">%s, line %s: </span><span class="c">%s<span class="sr"> '
            'instructions</span></span><span class="s">%.1f%%<span class="sr"> of its '
            'instructions</span></span></a></td>' % (
                rest, escape(build["tree"]), 0.06 + 0.6 * share ** 0.6, escape(build["key"]),
                line, escape(build["title"]), line or "elsewhere", number(count), 100 * share))


def heat_table(data, groups, attributes):
    """The source of fibonacci as rows, a column for each distinct code of groups; each cell
    the exact instructions of one call of fibonacci(n) on that line and their share, a link
    that opens that build at that line."""
    top = "".join('<th scope="colgroup" colspan="%d" data-group="%s"><button type="button" '
                  'class="fold" aria-expanded="true" data-group="%s">%s</button></th>' % (
                      len(members), escape(tree), escape(tree), doc.html_text(tree))
                  for tree, members in groups.items())
    second = "".join('<th scope="col" data-tree="%s"%s>%s%s</th>' % (
        escape(b["tree"]), "" if i == 0 else ' class="rest"', doc.html_text(b["label"]),
        "<small> = %s</small>" % doc.html_text(", ".join(data["builds"][s]["label"]
                                                         for s in b["same"]))
        if b["same"] else "")
        for members in groups.values() for i, b in enumerate(members))
    rows = []
    for line, text in data["source"] + [["", "elsewhere (not on a line of fibonacci)"]]:
        cells = [heat_cell(build, line, "rest" if i else "")
                 for members in groups.values() for i, build in enumerate(members)]
        if line == "" and not any("<a" in cell for cell in cells):
            continue
        rows.append('<tr data-line="%s"><th scope="row" class="source"><span class="ln">%s</span> '
                    '<code>%s</code></th>%s</tr>' % (line, line, escape(text), "".join(cells)))
    return ('<table %s><caption>Instructions executed on each source line in one call of '
            'fibonacci(%d), exact; builds of the very same code are one column</caption><thead>'
            '<tr><th rowspan="2" scope="col" class="source">line and source</th>%s</tr><tr>%s'
            '</tr></thead><tbody>%s</tbody></table>'
            % (attributes, data["n"], top, second, "".join(rows)))


def heat_map(data):
    """One table of every compiler on the screen; on paper, where 59 columns do not fit
    across, one table for each compiler."""
    groups = heat_groups(data)
    switch = ('<fieldset class="switch"><legend>Show</legend><label><input type="radio" '
              'name="heat" value="counts" id="heat-counts" checked> counts</label><label><input '
              'type="radio" name="heat" value="shares" id="heat-shares"> shares of the build\'s '
              'instructions</label><label class="heat-lines"><input type="checkbox" '
              'id="heat-source"> the source beside its line numbers</label></fieldset>')
    paper = "".join(heat_table(data, {tree: members}, 'class="heat paper"')
                    for tree, members in groups.items())
    return (switch + region(heat_table(data, groups, 'class="heat" id="heatmap"'),
                            "heat map of the source", " heat-box")
            + '<div class="paper">%s</div>' % paper)


def key_text(key):
    """How a table's row names what it shows: a tree's name, or a build's file name."""
    return key if isinstance(key, str) else view.file_name(key)


def heat_section(code_view, data):
    return ('<section id="heat" aria-labelledby="heat-title"><h3 id="heat-title">The source, '
            'as a heat map</h3><a class="skip" href="#heat-end">Skip the heat map</a>%s'
            '<p class="hint" id="heat-end" tabindex="-1">The heat map ends here. Within it, the '
            'arrow keys move from cell to cell.</p></section>' % heat_map(data))


def render(model, blocks):
    """The page of the report's blocks: their title first, then what only a page has, then
    the rest of them in their order, the code view as the heat map."""
    data = report_page_data.page_data(model)
    sections = [("grid", "builds"), ("view", "two builds"), ("heat", "heat map")] + [
        (block.ident, block.text) for block in blocks
        if isinstance(block, doc.Heading) and block.ident]
    nav = "".join('<a href="#%s">%s</a>' % (escape(ident), escape(text).lower())
                  for ident, text in sections)
    answer = next(block for block in blocks if isinstance(block, doc.Lines))
    title, rest = blocks[0], [block for block in blocks[1:] if block is not answer]
    body = (
        '<a class="skip" href="#main">Skip to the verdict</a>'
        '<header><nav aria-label="sections"><a href="report.json">the numbers (report.json)</a>%s'
        '</nav></header><main id="main" tabindex="-1">%s%s'
        '<section id="grid" aria-labelledby="grid-title"><h2 id="grid-title" class="sr">Every '
        'build</h2><a class="skip" href="#view">Skip the grid</a>%s<p class="hint" id="choice" '
        'aria-live="polite">Click a build to open it, '
        'then a second to compare the two line by line.</p>%s</section>'
        '<section id="view" aria-labelledby="view-title"><h2 id="view-title">Two builds, line by '
        'line</h2><noscript><p>With scripts on, any two builds chosen above are compared here '
        'line by line. Their counted code is in the code folder beside this page, and every '
        'line\'s count in the heat map below.</p></noscript><div id="diff"></div>'
        '<div id="panels"></div></section>%s</main>' % (
            nav, doc.html_body([title]), verdict(answer), grid(data, ranked(model)), pair_links(data),
            doc.html_body(rest, key_text, {code_files.CodeView: lambda v: heat_section(v, data)})))
    return doc.html_page("fibonacci report", body, asset("report_page.css"),
                         asset("report_page.js"), '<meta name="color-scheme" content="light dark">',
                         json.dumps(data, separators=(",", ":")))
