"""The builds the report covers, every build of every tree, and what it calls
them: each is (tree, build), keyed (tree name, build name); builds whose
fibonacci is the very same machine code are named and timed as one, within a tree
and across the trees of one platform."""


class Builds:
    def __init__(self, trees, code):
        """code(tree, build): the bytes of the build's fibonacci."""
        self.trees = trees
        self.all = [(tree, build) for tree in trees for build in tree.builds]
        self.native = [(tree, build) for tree, build in self.all if not tree.windows]
        self.by_key = {key(tree, build): (tree, build) for tree, build in self.all}
        # The first build of each tree whose fibonacci is the very same code, byte for byte.
        self.first = {}
        # The first build of any tree of its platform with the very same code: one timing.
        self.code = {}
        anywhere = {}
        for tree in trees:
            seen = {}
            for build in tree.builds:
                bytes_ = code(tree, build)
                self.first[key(tree, build)] = seen.setdefault(bytes_, key(tree, build))
                self.code[key(tree, build)] = anywhere.setdefault((tree.windows, bytes_),
                                                                  key(tree, build))

    def groups(self, keys):
        """{the first build of each distinct code: [the builds among keys of that very code]}."""
        groups = {}
        for build_key in keys:
            groups.setdefault(self.first[build_key], []).append(build_key)
        return groups

    def codes(self, keys):
        """{the first build of each distinct code on its platform: [the builds among keys of
        that very code, whichever tree built them]}."""
        groups = {}
        for build_key in keys:
            groups.setdefault(self.code[build_key], []).append(build_key)
        return groups

    def baseline(self, build_key):
        """The key of the tree's fibonacci_noopt build."""
        tree, _ = self.by_key[build_key]
        return key(tree, tree.baseline())


def key(tree, build):
    return (tree.name, build.name)


def file_name(build_key):
    """How the report's files of one build are named: gcc-12-opt."""
    return "%s-%s" % build_key


def optimised(tree):
    """The key of the tree's fibonacci_opt build, the reference of its platform's timing where
    the tree speaks for it."""
    return key(tree, next(build for build in tree.builds if build.role == "optimised"))


# How a model, report.json, is read by its keys: its builds and each build's entry.


def keys(model, timed=False, counted=False):
    """The (tree, build) keys in the report's order; only those timed, or counted, if asked."""
    found = []
    for tree_name, tree in model["trees"].items():
        for name, build in tree["builds"].items():
            if timed and build["timing"] is None or counted and build["counts"] is None:
                continue
            found.append((tree_name, name))
    return found


def build(model, key):
    return model["trees"][key[0]]["builds"][key[1]]
