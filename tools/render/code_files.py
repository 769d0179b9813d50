"""The report's code, rendered from the model alone: for one call of
fibonacci(n), a file for each build with every instruction's count beside its
disassembly and source line, the source view of all builds and a reading of
what each made of the recursion."""

from model import machine_code
from render import document
from render import report_view

CALL_MARK = "<== calls fibonacci"


class CodeEntry:
    """One build in the code view: its key, "gcc-12 -O2", its label, its name with notes, its
    counted instructions and its code file."""

    def __init__(self, key, title, label, name, instructions, file):
        self.key, self.title, self.label, self.name = key, title, label, name
        self.instructions, self.file = instructions, file


class CodeView:
    """The source of fibonacci beside every build's counted machine code: a block of the
    report's document, which a page shows as its heat map and the rest as blocks().

    source: {line number: text}; builds: [CodeEntry] in report order; shared: {build key: the
    key of the first build of the very same code}; opened: the keys shown first in a page."""

    def __init__(self, source, builds, shared, opened, n):
        self.source, self.builds, self.shared, self.opened = source, builds, shared, opened
        self.n = n

    def blocks(self):
        return [document.Paragraph("Instructions run for each source line of fibonacci, one call "
                                   "of fibonacci(%d):" % self.n), source_view(self)]


def source_view(view):
    """The source view as a table: the instructions each line ran, one column per build."""
    columns = [(entry.title, machine_code.per_line(entry.instructions)) for entry in view.builds]
    rows = []
    for number, text in view.source.items():
        rows.append([str(number), [document.Code(text)]]
                    + ["{:,}".format(totals[number]) if totals.get(number, 0) else ""
                       for _, totals in columns])
    other = [sum(c for line, c in totals.items() if line not in view.source)
             for _, totals in columns]
    if any(other):
        rows.append(["", "elsewhere"] + ["{:,}".format(c) if c else "" for c in other])
    rows.append(["", "all"] + ["{:,}".format(sum(totals.values())) for _, totals in columns])
    return document.Table("source", ["line", "source"] + [title for title, _ in columns], rows,
                          "rl" + "r" * len(columns))


def code_file(instructions, header, source):
    """The text of one code file: a header, then one instruction a line, a source
    line before each run of instructions that belongs to a new one."""
    rows = ["# " + line for line in header]
    rows += ["# each line: times run, address, instruction; '%s' marks a call of fibonacci itself"
             % CALL_MARK]
    width = max(len(str(instruction.count)) for instruction in instructions)
    current = object()
    for instruction in instructions:
        if instruction.line != current:
            current = instruction.line
            text = source.get(current, "") if current else ""
            rows += ["", "fibonacci.cpp:%s: %s" % (current if current else "?", text)]
        mark = ("  " + CALL_MARK if machine_code.is_self_call(instruction, instructions[0].address)
                else "")
        rows.append("%*d %x %s%s" % (width, instruction.count, instruction.address,
                                      instruction.text, mark))
    return "\n".join(rows) + "\n"


def describe(instructions, n, text_calls, recurrence, source):
    """Two or three sentences on what a build made of the recursion, from the counts, as the
    pieces of a text (a line of source as code)."""
    sites = [i for i in instructions if machine_code.is_self_call(i, instructions[0].address)]
    calls = sum(i.calls for i in sites) + 1
    total = sum(i.count for i in instructions)
    sentences = ["%d call instruction%s of fibonacci remain%s; with the outermost call, "
                 "fibonacci(%d) makes %s real calls, %.1f%% of the text's %s."
                 % (len(sites), "" if len(sites) == 1 else "s", "s" if len(sites) == 1 else "",
                    n, "{:,}".format(calls), 100 * calls / text_calls, "{:,}".format(text_calls))]
    backward = machine_code.loops(instructions)
    depth = recurrence.depth if recurrence is not None else None
    if backward:
        what = "%d backward jump%s ran %s times in all: loops" % (
            len(backward), "" if len(backward) == 1 else "s",
            "{:,}".format(sum(c for _, c in backward)))
        if depth:
            what += " nested %d deep, the first call expanded in place %d times around them" % (
                depth, depth - 1)
        elif len(sites) == 1:
            what += " in place of one of the two calls"
        sentences.append(what + ".")
    else:
        sentences.append("No backward jump ran: every call of the text is a real call.")
    lines = sorted(((count, line) for line, count in machine_code.per_line(instructions).items()
                    if line), reverse=True)
    if lines:
        count, line = lines[0]
        return [" ".join(sentences + ["Of its %s instructions, the most, %.0f%%, ran for line %d ("
                                      % ("{:,}".format(total), 100 * count / total, line)]),
                document.Code(source.get(line, "").strip()), ")."]
    return [" ".join(sentences)]


def training_words(training):
    """How a build was trained, in words: the counting harness, fibonacci(0) to fibonacci(25),
    one call each. A model of version 1 holds them so."""
    if isinstance(training, str):
        return training
    calls = training["calls_each_n"]
    return "the counting harness, fibonacci(%d) to fibonacci(%d), %s each" % (
        training["first_n"], training["last_n"],
        "one call" if calls == 1 else "%d calls" % calls)


def code_file_text(model, key, instructions):
    """The text of one build's code file: its header from the model, then its code."""
    tree, entry = model["trees"][key[0]], report_view.build(model, key)
    code = entry["code"]
    header = ["fibonacci(int), %s %s" % (key[0], report_view.name(model, key)),
              "compiler: %s %s (%s)" % (tree["compiler"]["id"], tree["compiler"]["version"],
                                        tree["compiler"]["path"]),
              "options: %s" % entry["compile_command"],
              "n = %d: %d instructions, %d real calls (the text makes %d)"
              % (code["n"], code["total"], code["real_calls"], code["text_calls"])]
    if entry["training"]:
        header.append("profile from its training run: %s" % training_words(entry["training"]))
    if tree["platform"] == "windows":
        header.append("the machine code of %s, run on Linux as it is in the .exe, at its "
                      "own addresses" % entry["counted_binary"])
    return code_file(instructions, header, report_view.source(model))


def write_code_files(model, folder):
    """Writes code/<tree>-<build>.txt for every counted build."""
    for key in report_view.keys(model, counted=True):
        with open(folder.file(report_view.build(model, key)["code"]["file"]), "w") as file:
            file.write(code_file_text(model, key, report_view.instructions(model, key)))


def code_section(model):
    """The code view of every counted build and the reading of each build: [CodeView,
    Paragraph, Items]."""
    source = report_view.source(model)
    shown, readings = [], []
    for key in report_view.keys(model, counted=True):
        entry = report_view.build(model, key)
        code = entry["code"]
        instructions = report_view.instructions(model, key)
        shown.append(CodeEntry(key, report_view.title(model, key), entry["label"],
                                               report_view.name(model, key), instructions,
                                               code["file"]))
        readings.append(("%s %s" % (key[0], report_view.name(model, key)), code["file"],
                         [": "] + describe(instructions, code["n"], code["text_calls"],
                                                  report_view.recurrence(model, key, "calls"),
                                                  source)))
    shared = {key: report_view.first(model, key) for key in report_view.keys(model)}
    opened = [report_view.key_of(reference) for reference in model["opened"]]
    view = CodeView(source, shown, shared, opened,
                                    model["settings"]["annotated_n"])
    return [view, document.Paragraph(
                "What each build made of the recursion, read from the counts (each links its "
                "annotated code):"),
            document.Items(readings)]
