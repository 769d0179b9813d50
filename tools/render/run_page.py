"""The runner's result as one self-contained web page: the same document
(run_document) as the text summary, the answer first, then the speed-up's split,
each program's time per index on a logarithmic scale, every figure, the
provenance and the machine. It fetches nothing and runs no script; its style is
the report page's."""

import os

from render import document as blocks
from render import run_document

GENERATOR = "run_benchmark"
GENERATOR_MARK = '<meta name="generator" content="%s">' % GENERATOR
# How a page of the runner begins, to its generator's name: only a file that begins so is one
# it may write over.
MARK = blocks.html_page("", "", "", head=GENERATOR_MARK).split(GENERATOR_MARK)[0] + GENERATOR_MARK
HERE = os.path.dirname(os.path.abspath(__file__))
EXTRA_STYLE = """
.verdicts li { margin: .3rem 0; }
.flagged { color: #9b1c1c; font-weight: 600; }
.busy { color: #8a5a00; }
.note { color: var(--muted); }
.scroll td:first-child { white-space: nowrap; }
@media (max-width: 700px) {
  /* Within the box: figures wrap at their spaces, the names whole. */
  .scroll table { font-size: .7rem; }
  .scroll th, .scroll td { padding: .15rem .2rem; }
  .scroll td.num, .scroll th.num { white-space: normal; }
}
"""


def render(document):
    """The page of a result, as text."""
    with open(os.path.join(HERE, "report_page.css")) as file:
        style = file.read() + EXTRA_STYLE
    return blocks.html_page(" against ".join(document["plan"]["programs"]),
                            "<main>\n%s\n</main>" % blocks.html_body(run_document.page(document)),
                            style, head=GENERATOR_MARK)
