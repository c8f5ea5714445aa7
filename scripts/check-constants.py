#!/usr/bin/env python3
"""Fails when a header builds an object at start, or a constant's init level is too low.

Headers declare their string, list and colour constants (`extern const QString kX;`, class members
`static const QString kX;`) and one .cpp of their library defines them with
`KR_CONSTANT_LEVEL(n)` (src/platform/StaticInit.h). An `inline` object of a class type in a header
is built again by every batch of sources that includes it; a constant built from other constants
must have a level above theirs, or it may copy them before they are built. Run from anywhere:
    scripts/check-constants.py [source-root]
"""
import os
import re
import sys

ROOTS = ("src", "app", "tests", "bench")
# `inline const` or `static inline const` objects whose type needs code to build: anything but
# references, pointers and plain numbers.
INLINE_OBJECT = re.compile(
    r"^[ \t]*(?:static[ \t]+inline|inline[ \t]+static|inline)[ \t]+const[ \t]+"
    r"(?P<type>[A-Za-z_][\w:]*(?:<[^;={}\n]*>)?)[ \t]+(?P<name>\w+)[ \t]*(?:\[\w*\][ \t]*)?(?:=|\{)", re.M)
PLAIN = {"bool", "char", "int", "unsigned", "long", "short", "float", "double", "size_t", "qint64", "quint64",
         "qint32", "quint32", "qsizetype", "qreal", "auto"}
DEFINITION = re.compile(r"\b(?P<name>[\w:]+)(?:\[\w*\])?\s+KR_CONSTANT_LEVEL\((?P<level>\d+)\)\s*(?P<init>[^;]*);", re.S)


TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])+\'', re.S)


def strip(text):
    """The code without comments, and string and character literals emptied."""
    return TOKEN.sub(lambda m: '""' if m.group(0)[0] in "R\"'" else " ", text)


def files(root, ext):
    for top in ROOTS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith(ext):
                    yield os.path.join(folder, name)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    errors = []
    for path in files(root, ".h"):
        for m in INLINE_OBJECT.finditer(strip(open(path, encoding="utf-8").read())):
            base = m.group("type").split("<")[0]
            if base in PLAIN or base.startswith("std::atomic") or base.endswith("*"):
                continue
            errors.append(f"{os.path.relpath(path, root)}: inline {m.group('type')} {m.group('name')}: "
                          "declare it and define it in a .cpp with KR_CONSTANT_LEVEL")
    levels = {}  # simple name -> highest level it is defined at
    uses = []
    for path in files(root, ".cpp"):
        for m in DEFINITION.finditer(strip(open(path, encoding="utf-8").read())):
            name = m.group("name").split("::")[-1]
            level = int(m.group("level"))
            levels[name] = max(levels.get(name, level), level)
            uses.append((path, name, level, set(re.findall(r"\b[A-Za-z_]\w*\b", m.group("init")))))
    for path, name, level, words in uses:
        for word in sorted(words):
            if word != name and word in levels and levels[word] >= level:
                errors.append(f"{os.path.relpath(path, root)}: {name} (level {level}) is built from {word} "
                              f"(level {levels[word]}): give it a level above")
    for e in errors:
        print("constants:", e)
    print(f"constants: {len(uses)} definitions checked, {len(errors)} problems")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
