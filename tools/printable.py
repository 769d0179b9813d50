"""A program's bytes as text to show, never to obey: valid UTF-8 shown as its
characters, any other byte as \\xNN, and every control character (escape, bell,
carriage return, the bidirectional overrides, ...) as its escape, so that what a
program wrote reaches a terminal, a page or a result as text, and cannot move the
cursor, switch the screen or retitle the window. A backslash is doubled: an
escape shown is always one that was made here."""

import unicodedata

CONTROL = ("Cc", "Cf", "Zl", "Zp")  # control, format (bidi overrides), line and paragraph ends


def _escaped(character):
    if character == "\\":
        return "\\\\"
    if unicodedata.category(character) not in CONTROL:
        return character
    code = ord(character)
    return "\\x%02x" % code if code < 0x100 else "\\u%04x" % code


def shown(data):
    """data (bytes, or text as os.fsdecode gives it) as text that is safe to show."""
    if isinstance(data, str):
        data = data.encode("utf-8", errors="surrogateescape")
    text = data.decode("utf-8", errors="surrogateescape")
    return "".join("\\x%02x" % (ord(c) - 0xDC00) if 0xDC80 <= ord(c) <= 0xDCFF else _escaped(c)
                   for c in text)
