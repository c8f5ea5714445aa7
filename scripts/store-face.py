#!/usr/bin/env python3
"""What the store's public header declares that code outside the store uses.

Reads the members of the class in src/store/KRCalCalendarStore.h (functions by name, data members,
nested types) and looks for each name after `.`, `->` or `::` (or as `&Class::name`) in the product
code outside src/store (src/, app/, plugins/), and separately in tests, benchmarks, stress and fuzz
programs, which may include the implementation header. A name shared with another class counts as
used: the figure errs towards keeping a member public.

    scripts/store-face.py [source-root] [--list] [--check]

Prints the members declared, those product code outside the store uses, and those it doesn't
(with how many of these only tests use). --list names them; --check fails when a public member
is used by no product code outside the store, except the inherited model interface.
"""
import os
import re
import sys

HEADER = "src/store/KRCalCalendarStore.h"
CLASS = "KRCalCalendarStore"
PRODUCT = ("src", "app", "plugins")
TESTS = ("tests", "bench", "stress", "fuzz")
OWN = os.path.join("src", "store") + os.sep
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".cxx")
# Kept public though unused outside: they override or complete the model's interface, which
# callers reach through KRModelStore, or they are how a store is made and destroyed.
BASE_INTERFACE = {CLASS, "~" + CLASS}

COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"')
GUARD = re.compile(r"\bGUARDED_BY\s*\([^)]*\)")


def strip(text):
    return STRING.sub('""', COMMENT.sub(" ", text))


def class_body(text, name):
    match = re.search(r"\bclass\s+" + name + r"\b[^;{]*\{", text)
    if not match:
        raise SystemExit(f"store-face: class {name} not found in {HEADER}")
    depth, start = 1, match.end()
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[start:i]
    raise SystemExit(f"store-face: class {name} is not closed in {HEADER}")


def declarations(body):
    """The top-level statements of a class body, inline function bodies dropped."""
    statements, current, depth, paren = [], [], 0, 0
    i = 0
    while i < len(body):
        c = body[i]
        if c == "(":
            paren += 1
        elif c == ")":
            paren -= 1
        if depth == 0 and paren == 0 and c == "{":
            # An inline body or a braced initialiser / enum list: skip to its close.
            text = "".join(current).strip()
            is_function = text.endswith(")") or re.search(r"\)\s*(const|override|noexcept|final|\s)*$", text)
            inner, j = 1, i + 1
            while j < len(body) and inner:
                inner += {"{": 1, "}": -1}.get(body[j], 0)
                j += 1
            if is_function:
                statements.append(text)
                current = []
                i = j
                continue
            current.append(body[i:j])
            i = j
            continue
        if c == ";" and paren == 0:
            statements.append("".join(current).strip())
            current = []
        elif c == ":" and paren == 0 and re.fullmatch(r"\s*(public|protected|private)\s*", "".join(current)):
            current = []
        else:
            current.append(c)
        i += 1
    return [s for s in statements if s]


def member_names(body):
    """name -> kind ("function", "data", "type") of the class's own members."""
    names = {}
    for statement in declarations(body):
        s = re.sub(r"\s+", " ", GUARD.sub(" ", statement)).strip()
        if s.startswith("friend "):
            continue
        m = re.match(r"(?:using (\w+) =|enum(?: class)? (\w+)|(?:struct|class) (\w+)$)", s)
        if m:
            names[m.group(1) or m.group(2) or m.group(3)] = "type"
            continue
        if s.startswith("using "):  # using Base::name: brings the base's overloads in
            continue
        head = re.split(r"[({=]", s, 1)[0] if "(" in s else s
        if "(" in s and not re.search(r"\w+\s*\{", s.split("(", 1)[0]):
            m = re.search(r"(~?\w+)\s*$", s.split("(", 1)[0])
            if m:
                overrides = re.search(r"\boverride\b", s) or names.get(m.group(1)) == "override"
                names[m.group(1)] = "override" if overrides else "function"
                continue
        m = re.search(r"(\w+)$", re.split(r"[{=]", head, 1)[0].strip())
        if m:
            names[m.group(1)] = "data"
    return names


def source_files(root, folders):
    for folder in folders:
        for base, dirs, files in os.walk(os.path.join(root, folder)):
            dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build"]
            for name in files:
                if name.endswith(SOURCE_EXT):
                    yield os.path.join(base, name)


def used_names(root, folders, names, skip_own):
    pattern = re.compile(r"(?:\.|->|::)\s*(~?\w+)\b")
    used = set()
    for path in source_files(root, folders):
        rel = os.path.relpath(path, root)
        if skip_own and rel.startswith(OWN):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = strip(f.read())
        if CLASS not in text and "calstore::" not in text and "Store" not in text:
            continue
        used.update(n for n in pattern.findall(text) if n in names)
    return used


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    with open(os.path.join(root, HEADER), encoding="utf-8") as f:
        names = member_names(class_body(strip(f.read()), CLASS))
    product = used_names(root, PRODUCT, names, skip_own=True) | (BASE_INTERFACE & names.keys())
    tests = used_names(root, TESTS, names, skip_own=False)
    # Overrides of the model's interface are used through it, wherever the store is reached.
    product |= {n for n, kind in names.items() if kind == "override"}
    # Data members are private: an outside "m_x" is another class's.
    product -= {n for n, kind in names.items() if kind == "data" and n.startswith("m_")}
    inside = sorted(n for n in names if n not in product)
    print(f"store-face: {HEADER} declares {len(names)} members; {len(product)} used by product code "
          f"outside src/store, {len(inside)} not")
    for kind, label in (("function", "functions"), ("data", "data members"), ("type", "types")):
        unused = [n for n in inside if names[n] == kind]
        print(f"store-face:   {label} used by no product code outside src/store: {len(unused)} "
              f"({len([n for n in unused if n in tests])} of them by tests)")
    if "--list" in sys.argv:
        for n in inside:
            print(f"  {names[n]:8} {n}{'  (tests)' if n in tests else ''}")
    if "--check" in sys.argv and [n for n in inside if names[n] == "function"]:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
