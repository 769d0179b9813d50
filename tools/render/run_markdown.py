"""The runner's result as Markdown, to paste into an issue or a pull request:
the same document (run_document) as the text summary and the page."""

from render import document as blocks
from render import run_document

MARK = "<!-- made by run_benchmark -->"  # a file it may write over


def render(document):
    """The result as Markdown text."""
    return MARK + "\n" + blocks.markdown(run_document.page(document))
