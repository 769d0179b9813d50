"""The report as one web page, report.html, rendered from the very blocks that
report.md is: self-contained (styles, script and plots inside it, and a
policy that lets it fetch nothing), readable with scripts off (every table and
every build's code is in the page; the script only adds choices), from a wide
screen down to a phone's width.

Beyond report.md it shows the source of fibonacci as a heat map, one column for
each distinct code, and every build's machine code in panels side by side, each
instruction with its count as a bar, grouped under its source line, the line and
its instructions in one colour; pointing at a source line marks its instructions
in every open panel."""

import html
import os
import re

import annotate
import report_document as doc
import report_view

POLICY = "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:"

STYLE = """
:root { --ink: #1b1f24; --muted: #5a6470; --rule: #d5dae0; --paper: #fff; --hot: #ffe08a; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 1600px; padding: 1rem 1.25rem 3rem; color: var(--ink);
       background: var(--paper); font: 15px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif; }
h1 { font-size: 1.6rem; margin: .5rem 0 1rem; }
h2 { font-size: 1.25rem; margin: 2rem 0 .75rem; border-bottom: 1px solid var(--rule); }
p, li { max-width: 72rem; }
code, .code, pre { font-family: ui-monospace, "DejaVu Sans Mono", Menlo, Consolas, monospace;
                   font-size: .85rem; }
.scroll { overflow: auto; max-height: 80vh; border: 1px solid var(--rule); margin: .5rem 0 1rem; }
table { border-collapse: collapse; font-size: .85rem; }
th, td { padding: .25rem .5rem; border-bottom: 1px solid var(--rule); text-align: left;
         vertical-align: top; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
thead th { position: sticky; top: 0; background: #f3f5f7; z-index: 1; cursor: pointer; }
thead th[aria-sort=ascending]::after { content: " \\25B2"; }
thead th[aria-sort=descending]::after { content: " \\25BC"; }
figure { margin: 1rem 0; }
figure svg { max-width: 100%; height: auto; }
.sr { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0); }
#heatmap td.cell { text-align: right; min-width: 4.5rem; }
#heatmap tbody th { font-weight: normal; white-space: pre; }
#heatmap tr.hot > *, .panel .hot { outline: 2px solid #c77d00; background-color: var(--hot); }
.chooser { overflow-x: auto; margin: .5rem 0 1rem; }
.chooser th, .chooser td { padding: .1rem .4rem; border: 0; text-align: center; white-space: nowrap; }
.chooser tbody th { text-align: left; font-weight: 600; }
.chooser label { cursor: pointer; }
.chooser .same { color: var(--muted); padding-left: .15rem; }
.panels { display: flex; flex-wrap: wrap; gap: 1rem; align-items: flex-start; }
.panel { flex: 1 1 26rem; min-width: 0; border: 1px solid var(--rule); }
.panel[hidden] { display: none; }
.panel h3 { font-size: .95rem; margin: 0; padding: .4rem .6rem; background: #f3f5f7; }
.panel .meta { padding: .2rem .6rem; color: var(--muted); font-size: .8rem; }
.panel .body { overflow-x: auto; }
.src { padding: .35rem .6rem .1rem; font-weight: 600; border-left: 6px solid hsl(var(--hue) 65% 45%);
       background: hsl(var(--hue) 70% 96%); white-space: pre; }
.ins { display: grid; grid-template-columns: 7rem 5.5rem auto; gap: .5rem; padding: 0 .6rem 0 0;
       border-left: 6px solid hsl(var(--hue) 65% 45%); white-space: pre; }
.bar { position: relative; isolation: isolate; text-align: right; padding-right: .3rem; }
.bar span { position: absolute; left: 0; top: .15rem; bottom: .15rem; z-index: -1;
            background: hsl(var(--hue) 60% 70%); }
.ins .addr { color: var(--muted); }
.mark { font-weight: 700; color: #9b1c1c; }
@media (max-width: 700px) {
  body { padding: .5rem; font-size: 14px; }
  .ins { grid-template-columns: 5.5rem 4.5rem auto; }
  .panel { flex-basis: 100%; }
}
"""

SCRIPT = """
(function () {
  "use strict";
  var panels = document.querySelectorAll(".panel");
  var boxes = document.querySelectorAll(".chooser input");
  function show() {
    boxes.forEach(function (box) {
      var panel = document.getElementById(box.value);
      if (panel) { panel.hidden = !box.checked; }
    });
  }
  boxes.forEach(function (box) { box.addEventListener("change", show); });
  var chooser = document.querySelector(".chooser");
  if (chooser) { chooser.hidden = false; }
  show();
  function mark(line, on) {
    document.querySelectorAll('[data-line="' + line + '"]').forEach(function (element) {
      element.classList.toggle("hot", on);
    });
  }
  document.querySelectorAll("[data-line]").forEach(function (element) {
    element.addEventListener("mouseenter", function () { mark(element.dataset.line, true); });
    element.addEventListener("mouseleave", function () { mark(element.dataset.line, false); });
    element.addEventListener("focus", function () { mark(element.dataset.line, true); });
    element.addEventListener("blur", function () { mark(element.dataset.line, false); });
  });
  function value(cell, numeric) {
    var text = cell.textContent.trim();
    if (!numeric) { return text.toLowerCase(); }
    var number = parseFloat(text.replace(/,/g, ""));
    return isNaN(number) ? -Infinity : number;
  }
  document.querySelectorAll("table.sortable").forEach(function (table) {
    table.querySelectorAll("thead th").forEach(function (header, column) {
      header.tabIndex = 0;
      function sort() {
        var numeric = header.classList.contains("num");
        var ascending = header.getAttribute("aria-sort") !== "ascending";
        table.querySelectorAll("thead th").forEach(function (h) { h.removeAttribute("aria-sort"); });
        header.setAttribute("aria-sort", ascending ? "ascending" : "descending");
        var body = table.tBodies[0];
        var rows = Array.prototype.slice.call(body.rows);
        rows.sort(function (a, b) {
          var x = value(a.cells[column], numeric), y = value(b.cells[column], numeric);
          return (x < y ? -1 : x > y ? 1 : 0) * (ascending ? 1 : -1);
        });
        rows.forEach(function (row) { body.appendChild(row); });
      }
      header.addEventListener("click", sort);
      header.addEventListener("keydown", function (event) {
        if (event.key === "Enter" || event.key === " ") { event.preventDefault(); sort(); }
      });
    });
  });
  window.fibonacciReport = { show: show, mark: mark, panels: panels };
})();
"""


def escape(text):
    return html.escape(text, quote=True)


def inline(text):
    """A sentence of report.md as HTML: `code` in code, links to code files within the page."""
    parts = re.split(r"(`[^`]*`)", text)
    return "".join("<code>%s</code>" % escape(part[1:-1]) if part.startswith("`") else escape(part)
                   for part in parts)


def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


def panel_id(build_key):
    return "code-" + slug(report_view.file_name(build_key))


def table_html(table, caption=None):
    head = "".join('<th scope="col"%s>%s</th>' % (' class="num"' if numeric else "", inline(title))
                   for title, numeric in zip(table.headers, table.numeric))
    rows = []
    for number, row in enumerate(table.rows):
        cells = "".join('<td%s>%s</td>' % (' class="num"' if numeric else "", inline(cell))
                        for cell, numeric in zip(row, table.numeric))
        key = table.keys[number] if table.keys else None
        named = ' data-key="%s"' % escape(key if isinstance(key, str)
                                          else report_view.file_name(key)) if key else ""
        rows.append("<tr%s>%s</tr>" % (named, cells))
    notes = "".join("<p>%s</p>" % inline(note) for note in table.notes)
    return ('<div class="scroll"><table class="sortable" id="table-%s">%s<thead><tr>%s</tr></thead>'
            "<tbody>%s</tbody></table></div>%s" % (
                table.name, "<caption class=\"sr\">%s</caption>" % escape(caption) if caption else "",
                head, "".join(rows), notes))


def hues(source):
    """A colour for each source line, far apart from its neighbours'."""
    return {number: (index * 137) % 360 for index, number in enumerate(source)}


def heat_map(view):
    """The source as rows, one column for each distinct code, each cell the share of that
    build's instructions spent on the line."""
    distinct = [entry for entry in view.builds if view.shared[entry.key] == entry.key]
    others = {}
    for entry in view.builds:
        if view.shared[entry.key] != entry.key:
            others.setdefault(view.shared[entry.key], []).append(entry.label)
    totals = {entry.key: annotate.per_line(entry.instructions) for entry in distinct}
    groups = []
    for entry in distinct:
        if groups and groups[-1][0] == entry.key[0]:
            groups[-1][1].append(entry)
        else:
            groups.append((entry.key[0], [entry]))
    top = "".join('<th scope="colgroup" colspan="%d">%s</th>' % (len(members), escape(tree))
                  for tree, members in groups)
    second = "".join('<th scope="col" class="num" title="%s">%s</th>' % (
        escape("same code: " + ", ".join("%s %s" % (entry.key[0], label)
                                          for label in others[entry.key])
               if entry.key in others else ""),
        escape(entry.name) + ("<br><small>also %s</small>" % escape(", ".join(others[entry.key]))
                              if entry.key in others else ""))
        for entry in distinct)
    colour = hues(view.source)
    rows = []
    for number, text in view.source.items():
        cells = []
        for entry in distinct:
            line_totals = totals[entry.key]
            total = sum(line_totals.values()) or 1
            count = line_totals.get(number, 0)
            share = count / total
            cells.append('<td class="cell num" style="background: hsl(12 85%% 55%% / %.3f)" '
                         'title="%s instructions">%s<span class="sr"> of its instructions, '
                         '%s instructions</span></td>' % (
                             share ** 0.6, "{:,}".format(count),
                             "%.0f%%" % (100 * share) if count else "",
                             "{:,}".format(count)))
        rows.append('<tr data-line="%d" tabindex="0" style="--hue: %d"><th scope="row" class="num">%d'
                    '</th><th scope="row" class="code">%s</th>%s</tr>' % (
                        number, colour[number], number, escape(text), "".join(cells)))
    return ('<div class="scroll"><table id="heatmap"><caption class="sr">The share of each '
            "build's instructions spent on each source line of fibonacci, one call of "
            'fibonacci(%d)</caption><thead><tr><th rowspan="2" class="num">line</th>'
            '<th rowspan="2">source</th>%s</tr><tr>%s</tr></thead><tbody>%s</tbody></table></div>'
            % (view.n, top, second, "".join(rows)))


def panel(entry, view):
    build_key, instructions = entry.key, entry.instructions
    start = instructions[0].address
    most = max(i.count for i in instructions) or 1
    total = sum(i.count for i in instructions)
    colour = hues(view.source)
    rows, current = [], object()
    for instruction in instructions:
        line = instruction.line
        hue = colour.get(line, 0)
        if line != current:
            current = line
            text = view.source.get(line, "").strip() if line else ""
            rows.append('<div class="src" data-line="%s" style="--hue: %d">fibonacci.cpp:%s: %s</div>'
                        % (line or "", hue, line or "?", escape(text)))
        marks = []
        if annotate.is_self_call(instruction, start):
            marks.append("\u27f5 calls fibonacci (%s times)" % "{:,}".format(instruction.calls))
        target = instruction.target()
        if instruction.is_jump() and target is not None and target <= instruction.address:
            marks.append("\u21b0 loops back")
        rows.append(
            '<div class="ins" data-line="%s" data-count="%d" style="--hue: %d">'
            '<span class="bar"><span style="width: %.1f%%"></span>%s</span>'
            '<span class="addr">%x</span><span>%s%s</span></div>' % (
                line or "", instruction.count, hue, 100 * instruction.count / most,
                "{:,}".format(instruction.count), instruction.address, escape(instruction.text),
                "".join(' <span class="mark">%s</span>' % mark for mark in marks)))
    same = ""
    if view.shared[build_key] != build_key:
        same = "; the very same code as %s" % next(
            other.title for other in view.builds if other.key == view.shared[build_key])
    return ('<section class="panel" id="%s" data-build="%s" data-total="%d"><h3>%s</h3>'
            '<p class="meta">%s instructions for fibonacci(%d)%s</p><div class="body code">%s</div>'
            "</section>" % (panel_id(build_key), escape(report_view.file_name(build_key)), total,
                            escape(entry.title), "{:,}".format(total), view.n, escape(same),
                            "".join(rows)))


def code_view(view):
    """The panels of every build, and a grid of choices: one row per compiler, one column per
    build, a box each."""
    by_tree, labels = {}, []
    for entry in view.builds:
        by_tree.setdefault(entry.key[0], {})[entry.label] = entry
        if entry.label not in labels:
            labels.append(entry.label)
    rows = []
    for tree, entries in by_tree.items():
        cells = []
        for label in labels:
            entry = entries.get(label)
            if entry is None:
                cells.append("<td></td>")
                continue
            same = view.shared[entry.key] != entry.key
            cells.append('<td><label title="%s"><input type="checkbox" value="%s"%s '
                         'aria-label="%s">%s</label></td>' % (
                             escape(entry.name), panel_id(entry.key),
                             " checked" if entry.key in view.opened else "", escape(entry.title),
                             '<span class="same">=</span>' if same else ""))
        rows.append('<tr><th scope="row">%s</th>%s</tr>' % (escape(tree), "".join(cells)))
    chooser = ('<form class="chooser" hidden><table><caption class="sr">The builds to open</caption>'
               '<thead><tr><th></th>%s</tr></thead><tbody>%s</tbody></table></form>' % (
                   "".join('<th scope="col">%s</th>' % escape(label) for label in labels),
                   "".join(rows)))
    return ("<h2 id=\"side-by-side\">The code, side by side</h2><p>Every build's machine code for "
            "one call of fibonacci(%d), each instruction with the times it ran as a bar, under "
            "the source line it belongs to; a source line and its instructions share a colour. "
            "Point at a source line, here or in the heat map, to mark its instructions in every "
            "open build. Choose the builds to open (= marks a build of the very same code as "
            "another of its compiler):</p>%s<div class=\"panels\" id=\"panels\">%s</div>" % (
                view.n, chooser, "".join(panel(entry, view) for entry in view.builds)))


def plot_svg(plot, folder):
    with open(os.path.join(folder, plot.name + ".svg")) as file:
        svg = file.read()
    svg = svg[svg.index("<svg"):]  # without the XML declaration and doctype
    return '<figure><figcaption>%s</figcaption>%s</figure>' % (escape(plot.title), svg)


def render(blocks, folder):
    body, title = [], "fibonacci report"
    for block in blocks:
        if isinstance(block, doc.Heading):
            if block.level == 1:
                title = block.text
            body.append('<h%d id="%s">%s</h%d>' % (block.level, slug(block.text),
                                                   inline(block.text), block.level))
        elif isinstance(block, doc.Paragraph):
            body.append("<p>%s</p>" % inline(block.text))
        elif isinstance(block, doc.Items):
            body.append("<ul>%s</ul>" % "".join(
                "<li>%s%s</li>" % ('<a href="#%s">%s</a>' % (
                    "code-" + slug(os.path.splitext(os.path.basename(link))[0]), inline(text))
                    if link else inline(text), inline(rest)) for text, link, rest in block.items))
        elif isinstance(block, doc.Table):
            body.append(table_html(block))
        elif isinstance(block, doc.Plot):
            body.append(plot_svg(block, folder))
        elif isinstance(block, doc.CodeView):
            body.append("<p>The share of each build's instructions spent on each source line of "
                        "fibonacci, one call of fibonacci(%d); builds of the very same code are "
                        "one column, named under it. The exact counts are on each cell and in "
                        "the source view of report.md.</p>" % block.n)
            body.append(heat_map(block))
            body.append(code_view(block))
    return ('<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
            '<meta name="viewport" content="width=device-width, initial-scale=1">'
            '<meta http-equiv="Content-Security-Policy" content="%s"><title>%s</title>'
            "<style>%s</style></head><body>%s<script>%s</script></body></html>\n" % (
                POLICY, escape(title), STYLE, "\n".join(body), SCRIPT))
