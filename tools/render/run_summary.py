"""The runner's summary as text, rendered from its result's document
(run_document) and fitted to a terminal of 80 columns: the details, if asked
for, above the answer, which comes last."""

from render import document as blocks
from render import run_document
from render.run_document import stopped_words  # noqa: F401  what compare says of a stop


def render(document, details=False, saved=()):
    """The summary of a result, as text that fits 80 columns: with details, everything the
    answer rests on above it. saved: the files that hold the result."""
    return blocks.text(run_document.summary(document, details, saved)) + "\n"
