"""Text as a document shows it, whatever the back-end: the pieces of a block's
text (a string, or a Code), every control character written out, the display
cells a text takes on a terminal, lines wrapped by those cells, and the pages'
one escape, which the plots share."""

import html
import re
import unicodedata

from printable import visible

WIDTH = 80  # the text's columns, in display cells


class Code:
    """A piece of text shown as code: a command, a line of source."""

    def __init__(self, text):
        self.text = str(text)


def pieces(text):
    return list(text) if isinstance(text, (list, tuple)) else [text]


def plain(text):
    """The text's words alone, code and all, control characters written out."""
    return "".join(visible(p.text if isinstance(p, Code) else p) for p in pieces(text))


def cells(text):
    """How many columns of a terminal text takes: East Asian wide characters two, combining
    marks none."""
    return sum(0 if unicodedata.combining(c) else
               2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def cut(word, room):
    """word split into pieces of at most room cells."""
    parts, current = [], ""
    for c in word:
        if current and cells(current + c) > room:
            parts.append(current)
            current = ""
        current += c
    return parts + [current]


def wrap(text, hang=0, first="", width=WIDTH):
    """text after first, broken at spaces into lines of width cells, each further line
    indented by hang; a word too long for a line broken where the line ends."""
    words = re.findall(r"\S+", plain(text))
    lines, line = [], first
    while cells(line) > width:  # a first part wider than the line: as long a word
        head, *rest = cut(line, width)
        lines.append(head)
        line = " " * hang + "".join(rest)
    bare = True  # nothing but the indent on line yet
    for word in words:
        while word:
            room = width - cells(line) - (0 if bare else 1)
            if cells(word) <= room:
                line += ("" if bare else " ") + word
                bare, word = False, ""
            elif bare and (room > 0 or not line.strip()):
                head, *rest = cut(word, max(room, 1))
                lines.append(line + head)
                line, word = " " * hang, "".join(rest)
            else:
                lines.append(line)
                line, bare = " " * hang, True
    if not bare or not lines:
        lines.append(line.rstrip() if bare else line)
    return lines


def pad(text, width, align):
    room = " " * max(width - cells(text), 0)
    return room + text if align == "r" else text + room


def escape(text):
    """The one escape of the pages: text, or an attribute's value (every attribute is written
    in double quotes, so a double quote is all that could end one)."""
    return html.escape(visible(text), quote=False).replace('"', "&quot;")


LONG_WORD = 40  # a word longer than this is cut in a table's cell, whole on demand


def html_words(text):
    """Text as a page shows it: a word with a hyphen kept whole on its line (a build's "-O2",
    "clang-16" or "profile-guided" never broken at the hyphen), a word longer than any line
    cut or wrapped by the page's style, the whole of it in its title and text."""
    words = []
    for word in visible(text).split(" "):
        if len(word) > LONG_WORD:
            words.append('<span class="long" title="%s">%s</span>' % (escape(word), escape(word)))
        elif "-" in word and len(word) > 1:
            words.append('<span class="w">%s</span>' % escape(word))
        else:
            words.append(escape(word))
    return " ".join(words)
