"""The one escaper of the tools: text to show, never to obey. Every control
character (escape, bell, a newline or tab, the bidirectional overrides, the
line and paragraph separators, ...) is written out as its escape (\\n, \\t, \\r,
\\xNN or \\uNNNN), so that what a program wrote, or a name, reaches a terminal,
a page or a result as text and cannot move the cursor, switch the screen,
retitle the window, break a line or turn its direction. visible writes out a
text's controls; shown takes a program's bytes (valid UTF-8 as its characters,
any other byte as \\xNN) and doubles a backslash, so that an escape shown is
always one that was made here."""

import unicodedata

NAMED = {"\n": "\\n", "\t": "\\t", "\r": "\\r"}
CONTROL = ("Cc", "Cf", "Zl", "Zp")  # control, format (bidi overrides), line and paragraph ends


def escaped(character):
    """One character as it is shown: itself, or its escape."""
    if character in NAMED:
        return NAMED[character]
    if unicodedata.category(character) not in CONTROL:
        return character
    code = ord(character)
    return "\\x%02x" % code if code < 0x100 else "\\u%04x" % code


def visible(text):
    """text with every control character written out (a newline as \\n)."""
    return "".join(map(escaped, str(text)))


def shown(data):
    """data (bytes, or text as os.fsdecode gives it) as text that is safe to show."""
    if isinstance(data, str):
        data = data.encode("utf-8", errors="surrogateescape")
    text = data.decode("utf-8", errors="surrogateescape")
    return "".join("\\x%02x" % (ord(c) - 0xDC00) if 0xDC80 <= ord(c) <= 0xDCFF
                   else "\\\\" if c == "\\" else escaped(c) for c in text)
