"""The kinds of JSON file the tools write: one envelope, {"schema": its kind,
"schema_version": n}, first in the file; the one reader of a kind, which tells
its kind and version by the envelope (or by the older forms found in the wild)
and hands it to that kind's check. Reading within bounds and writing whole are
files/whole_file's."""

from files import whole_file
from model.json_shape import Invalid


class Kind:
    """A kind of file: its name in the envelope, the words for it, the version written, and
    check(document, version) for each version read, which returns the document as the current
    version holds it or raises Invalid naming the field."""

    def __init__(self, name, words, version, check, older=()):
        self.name, self.words, self.version, self.check = name, words, version, check
        self.versions = tuple(older) + (version,)

    def envelope(self, body):
        """body, its envelope first."""
        return dict({"schema": self.name, "schema_version": self.version}, **body)

    def holds(self, document):
        """Whether a parsed file is of this kind, by its envelope, of any version: a mark of
        the files a tool made (files.destination.made)."""
        found = identify(document)
        return found is not None and found[0] == self.name


def identify(document):
    """(kind name, version) of a parsed file, or None. The older forms: the runner's result
    held its version alone as "schema" (3), and before that no envelope at all; the first
    comparisons held "schema" with no version (0)."""
    if not isinstance(document, dict):
        return None
    schema, version = document.get("schema"), document.get("schema_version")
    if isinstance(schema, str) and schema.startswith("fibonacci-"):
        if version is None and "schema_version" not in document:
            return schema, 0
        return schema, version
    if (isinstance(document.get("programs"), list) and isinstance(document.get("provenance"), dict)
            and (type(schema) is int or "schema" not in document)):
        return "fibonacci-result", schema if "schema" in document else 0
    return None


def load(path, *kinds):
    """The file at path, of one of kinds, checked in full; ValueError, in one line naming the
    file and the field, for anything wrong with it."""
    names = {kind.name: kind for kind in kinds}
    wanted = " or ".join(kind.words for kind in kinds)
    try:
        document = whole_file.read_json(path)
    except whole_file.TooDeep:
        raise ValueError("%s: not %s: nested too deep to read" % (path, wanted)) from None
    found = identify(document)
    if found is None or found[0] not in names:
        raise ValueError("%s: not %s%s" % (path, wanted, "" if isinstance(document, dict)
                                           else ": the file is not an object"))
    kind = names[found[0]]
    if type(found[1]) is not int or found[1] not in kind.versions:  # true is no version 1
        read = [str(version) for version in kind.versions]
        raise ValueError("%s: %s of %s; this reads version%s %s" % (
            path, kind.words, "no version (an older one)" if found[1] == 0
            else "version %r" % (found[1],), "s" if len(read) > 1 else "",
            ", ".join(read[:-1]) + " and " + read[-1] if len(read) > 1 else read[0]))
    try:
        return kind, kind.check(document, found[1])
    except Invalid as error:
        raise ValueError("%s: %s" % (path, error)) from None
    except RecursionError:
        raise ValueError("%s: not %s: nested too deep to read" % (path, wanted)) from None
