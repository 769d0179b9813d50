"""Everything in the report folder that is not a measurement, rendered from the
model alone: anatomy.json, the code files, the plots, report.md and
report.html. The same model always renders to the same files."""

import os

from render import document as doc
from render import report_document
from render import report_html
from model import report_model
from render import report_view


def measured_files(model, folder):
    """{name: bytes} of the raw timing files of model's builds that folder holds: the
    measurements a rendering carries along."""
    found = {}
    names = [report_view.file_name(key) + ".json" for key in report_view.keys(model, timed=True)]
    for name in names + [report_model.TIMING_NAME, report_model.OLDER_TIMING_NAME]:
        try:
            with open(os.path.join(folder, name), "rb") as file:
                found[name] = file.read()
        except FileNotFoundError:
            pass
    return found


def render(model, folder):
    """Writes every rendering of model into folder; returns report.md's text."""
    document = report_document.blocks(model)
    report_document.write_files(model, document, folder)
    text = doc.markdown(document)
    with open(folder.file("report.md"), "w") as file:
        file.write(text)
    with open(folder.file("report.html"), "w") as file:
        file.write(report_html.render(model, document))
    return text
