#!/usr/bin/env python3
"""The fields a shape of tools/model/json_shape names, as the docs' tables of a
JSON file list them: every field's path (docs/runner.md's table of a result),
and every object's row, its fields each with its type (docs/report.md's table
of the model, made here from the schema: `python3 tests/shape_fields.py
--write` puts it in place, the prose of each row kept, tests/test_docs.py
checks it)."""

import json
import os
import re
import sys

import support
from model import json_shape, report_model, report_schema

REPORT_DOC = os.path.join(support.HERE, "..", "docs", "report.md")
REPORT_TABLE = ("## The model, `report.json`", "## The web page")  # the section it lies in
HEADER = "| field | its fields, each with its type | what it holds |\n|---|---|---|"
# Shapes met often enough to be named once, in a row of their own.
NAMED = [("ref", report_schema.REF), ("estimate", report_schema.ESTIMATE),
         ("interval", report_schema.ESTIMATE["confidence_interval"])]
# What an object's names stand for, where its field's name does not say.
PLACEHOLDERS = {"timing": "platform", "left_out": "compiler", "pooled_per_n": "n",
                "pooled_spread_cv": "n", "processor_ratios": "processor",
                "others_share_per_processor": "processor"}


def placeholder(key):
    """The name a field's keys go by in a path: trees.<tree>, per_n.<n>."""
    if key in PLACEHOLDERS:
        return "<%s>" % PLACEHOLDERS[key]
    if key.startswith("per_"):
        return "<%s>" % key[4:]
    return "<%s>" % (key[:-1] if key.endswith("s") else "name")


def paths(shape, prefix=""):
    """Every field that shape names, by its path (programs[].runs[].figure,
    provenance.programs.<name>); a field of several kinds (result_file.Counts) holds the
    fields of every kind, and what lies inside a list of free-form objects ([dict]) is the
    written document's to show."""
    found = set()
    if hasattr(shape, "COMMON"):
        for part in [shape.COMMON] + list(shape.KINDS.values()):
            found |= paths(part, prefix)
    elif isinstance(shape, json_shape.Names):
        found |= {prefix + ".<name>"} | paths(shape.shape, prefix + ".<name>")
    elif isinstance(shape, json_shape.Nullable):
        found |= paths(shape.shape, prefix)
    elif isinstance(shape, list):
        found |= paths(shape[0], prefix + "[]")
    elif isinstance(shape, dict):
        for key, item in shape.items():
            path = "%s.%s" % (prefix, key) if prefix else key
            found |= {path} | paths(item, path)
    return found


def type_word(shape, path, key, rows, named=NAMED):
    """The words for shape's type; each object within it added to rows, by its path."""
    for name, known in named:
        if isinstance(shape, dict) and signature(shape) == signature(known):
            return name
    if isinstance(shape, json_shape.Nullable):
        return type_word(shape.shape, path, key, rows, named) + "?"
    if isinstance(shape, json_shape.Names):
        inner = "%s.%s" % (path, placeholder(key))
        return "{%s: %s}" % (placeholder(key)[1:-1],
                             type_word(shape.shape, inner, key, rows, named))
    if isinstance(shape, list):
        return "[%s]" % type_word(shape[0], path + "[]", key, rows, named)
    if isinstance(shape, report_schema.Finding):
        for code, inner in (shape.shapes or report_schema.FINDINGS).items():
            add_object(inner, "%s[code=%s]" % (path[:-2], code), rows, named)
        return "finding"
    if isinstance(shape, dict):
        values = list(shape.values())
        if len(values) > 1 and not isinstance(values[0], type) and all(
                signature(value) == signature(values[0]) for value in values):
            # The same object under each name (timing.native, timing.windows): one row.
            row = ["`%s`" % path, []]
            rows.append(row)
            inner = type_word(values[0], "%s.%s" % (path, placeholder(key)), key, rows, named)
            row[1] += ["`%s` %s" % (name, inner) for name in shape]
        else:
            add_object(shape, path, rows, named)
        return "{…}"
    if shape is str:
        return "text"
    if shape is bool:
        return "bool"
    if shape is dict:
        return "object"
    if isinstance(shape, json_shape.Whole):
        return {None: "whole", 0: "count", 1: "count≥1"}.get(shape.low, "whole≥%d" % shape.low)
    if isinstance(shape, json_shape.Number):
        if shape.low is None:
            return "number"
        return "number%s%g" % ("≥" if shape.low_allowed else ">", shape.low)
    if isinstance(shape, json_shape.Choice):
        return "/".join(shape.values)
    return type(shape).__name__.lower()  # date, hex, rational: the schema's own classes


def add_object(shape, path, rows, named=NAMED, field=None):
    """The row of one object, and after it the row of each object within it, added to rows."""
    row = [field or "`%s`" % path, []]
    rows.append(row)
    for key, inner in shape.items():
        inner_path = "%s.%s" % (path, key) if path else key
        row[1].append("`%s` %s" % (key, type_word(inner, inner_path, key, rows, named)))


def signature(shape):
    """A shape's rows as text, the same for two shapes that hold the same."""
    rows = []
    type_word(shape, "", "", rows, named=())
    return repr((type_word(shape, "", "", [], named=()), rows))


def object_rows(shape, envelope=()):
    """[(field, its fields each with its type)] of every object shape holds: the whole first
    (envelope, its fields ahead of its shape's), each after the object that holds it, then each
    named shape's, as "an *estimate*"."""
    rows = []
    add_object(shape, "", rows, field="`report.json`")
    rows[0][1][:0] = ["`%s` %s" % (key, json.dumps(value)) for key, value in envelope]
    for name, known in NAMED:
        add_object(known, "", rows, field="*%s*" % name)
    return [(field, ", ".join(fields)) for field, fields in rows]


def report_rows():
    """The rows of docs/report.md's table of the model, of the version the report writes."""
    kind = report_model.KIND
    return object_rows(report_schema.shape_of(kind.version),
                       [("schema", kind.name), ("schema_version", kind.version)])


def table_lines(text, section):
    """(start, end) of the table's lines in text, within section (its heading, the next)."""
    begin, end = text.index(section[0]), text.index(section[1])
    start = text.index("\n|", begin, end) + 1
    stop = text.find("\n\n", start, end)
    return start, stop if stop != -1 else end


def documented_rows(text, section=REPORT_TABLE):
    """[(field, fields, prose)] of the table in text."""
    start, stop = table_lines(text, section)
    rows = []
    for line in text[start:stop].splitlines()[2:]:
        cells = [cell.strip() for cell in re.split(r"(?<!\\)\|", line)[1:-1]]
        rows.append(tuple(cells) if len(cells) == 3 else (line, "", ""))
    return rows


def table(rows, prose):
    """The table of rows, each row's prose from prose {field: words}, else empty."""
    return "\n".join([HEADER] + ["| %s | %s | %s |" % (field, fields, prose.get(field, ""))
                                 for field, fields in rows])


def main(arguments):
    with open(REPORT_DOC) as file:
        text = file.read()
    prose = {field: words for field, _, words in documented_rows(text)}
    made = table(report_rows(), prose)
    if arguments != ["--write"]:
        print(made)
        return 0
    start, stop = table_lines(text, REPORT_TABLE)
    with open(REPORT_DOC, "w") as file:
        file.write(text[:start] + made + text[stop:])
    empty = [field for field, _ in report_rows() if not prose.get(field)]
    if empty:
        print("rows without words yet: " + ", ".join(empty), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
