#!/usr/bin/env python3
"""Fails when a library's link list or an #include reaches a layer its own layer doesn't lie over.

The layers and the library of each folder are in scripts/layers.txt. Given a build folder, it also
prints how far the store's and the object store's headers reach (scripts/include-reach.py) and how
much of the store's public header code outside the store uses (scripts/store-face.py). Run from
anywhere:
    scripts/check-layers.py [source-root [build-dir]]
"""
import os
import re
import subprocess
import sys

ROOTS = ("src", "app", "plugins")
DECLARE = re.compile(r"\b(kr_library|add_library|add_executable)\(\s*([A-Za-z0-9_.+-]+)([^)]*)\)", re.S)
LINK = re.compile(r"\btarget_link_libraries\(\s*([A-Za-z0-9_.+-]+)([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LIBS", "PUBLIC_LIBS", "RESOURCES", "STATIC", "OBJECT", "MODULE", "SHARED"}


class Layers:
    def __init__(self, path):
        self.over = {}      # layer -> layers directly below it
        self.layer_of = {}  # library -> layer
        self.files = {}     # file -> layer, overriding its library's
        self.allowed = {}   # (library, layer) -> line number
        errors = []
        for number, raw in enumerate(open(path, encoding="utf-8"), 1):
            line = raw.split("#", 1)[0] if raw.lstrip().startswith("#") else raw
            head = line.split(":", 1)[0].split()
            if not head:
                continue
            kind, args = head[0], head[1:]
            if kind == "layer" and args and (len(args) == 1 or args[1] == "over"):
                self.over[args[0]] = args[2:]
            elif kind == "lib" and len(args) == 2:
                if args[0] in self.layer_of:
                    errors.append(f"{path}:{number}: {args[0]} is listed twice")
                self.layer_of[args[0]] = args[1]
            elif kind == "file" and len(args) == 2:  # the path without its extension: header and source
                self.files[args[0]] = args[1]
            elif kind == "allow" and len(args) == 3 and args[1] == "->":
                self.allowed[(args[0], args[2])] = number
            else:
                errors.append(f"{path}:{number}: not understood: {raw.strip()}")
        for layer in list(self.layer_of.values()) + list(self.files.values()) + [b for lows in self.over.values() for b in lows]:
            if layer not in self.over:
                errors.append(f"{path}: unknown layer {layer}")
        self.errors = errors

    def reach(self, layer):
        """The layer and every layer below it."""
        seen, todo = set(), [layer]
        while todo:
            current = todo.pop()
            if current not in seen:
                seen.add(current)
                todo.extend(self.over.get(current, []))
        return seen


def strip_comments(text):
    return re.sub(r"#[^\n]*", "", text)


def declared_libraries(root):
    """library -> (folder, CMake names it links)"""
    libraries = {}
    for base in ROOTS:
        for folder, _, names in os.walk(os.path.join(root, base)):
            if "CMakeLists.txt" not in names:
                continue
            text = strip_comments(open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8").read())
            relative = os.path.relpath(folder, root)
            for match in DECLARE.finditer(text):
                if "IMPORTED" in match.group(3).split():
                    continue  # an outside library's headers or files, not one of ours
                links = match.group(3).split() if match.group(1) == "kr_library" else []
                libraries[match.group(2)] = (relative, set(links))
            for match in LINK.finditer(text):
                if match.group(1) in libraries:
                    libraries[match.group(1)][1].update(match.group(2).split())
    return libraries


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    layers = Layers(os.path.join(root, "scripts", "layers.txt"))
    errors = list(layers.errors)
    libraries = declared_libraries(root)
    for name in sorted(set(libraries) - set(layers.layer_of)):
        errors.append(f"{name} ({libraries[name][0]}) has no layer in scripts/layers.txt")
    for name in sorted(set(layers.layer_of) - set(libraries)):
        errors.append(f"scripts/layers.txt lists {name}, which no CMakeLists.txt declares")

    # A file belongs to the library of the deepest folder declaring one; the first declared wins.
    owner = {}
    for name, (folder, _) in libraries.items():
        owner.setdefault(folder, name)
    folders = sorted(owner, key=len, reverse=True)

    def library_of(path):
        return next((owner[f] for f in folders if path.startswith(f + "/")), None)

    def layer_of_file(path):
        stem = os.path.splitext(path)[0]
        if stem in layers.files:
            return layers.files[stem]
        return layers.layer_of.get(library_of(path))

    used = set()
    found = []

    def check(library, target_layer, what, own=None):
        own = own or layers.layer_of.get(library)
        if own is None or target_layer is None or target_layer in layers.reach(own):
            return
        if (library, target_layer) in layers.allowed:
            used.add((library, target_layer))
            return
        found.append(f"{library} ({own}) reaches the {target_layer} layer: {what}")

    for name, (_, links) in sorted(libraries.items()):
        for link in sorted(links - KEYWORDS):
            if link in layers.layer_of:
                check(name, layers.layer_of[link], f"links {link}")

    for base in ROOTS:
        for folder, _, names in os.walk(os.path.join(root, base)):
            for file_name in sorted(names):
                if not file_name.endswith((".cpp", ".h")):
                    continue
                path = os.path.relpath(os.path.join(folder, file_name), root)
                library = library_of(path)
                text = open(os.path.join(root, path), encoding="utf-8", errors="replace").read()
                for include in INCLUDE.findall(text):
                    for candidate in (os.path.join(os.path.dirname(path), include), os.path.join("src", include)):
                        candidate = os.path.normpath(candidate)
                        if os.path.isfile(os.path.join(root, candidate)):
                            check(library, layer_of_file(candidate), f"{path} includes {include}", layer_of_file(path))
                            break

    for (library, layer), number in sorted(layers.allowed.items()):
        if (library, layer) not in used:
            errors.append(f"scripts/layers.txt:{number}: {library} no longer reaches {layer}: remove the allow line")
    errors.extend(found)
    for error in errors:
        print(f"layers: {error}", file=sys.stderr)
    if errors:
        return 1
    print(f"layers: {len(libraries)} libraries checked, {len(layers.allowed)} known violations left")
    return reach(root, sys.argv[2]) if len(sys.argv) > 2 else 0


def reach(root, build):
    """The include budgets of the wide headers, over the build folder's compiled sources."""
    if not os.path.isfile(os.path.join(build, "compile_commands.json")):
        print(f"layers: no compile_commands.json in {build}: header reach not measured", file=sys.stderr)
        return 1
    status = subprocess.call([sys.executable, os.path.join(root, "scripts", "include-reach.py"), build])
    # What the store's public header declares for callers outside the store (printed, not failed).
    subprocess.call([sys.executable, os.path.join(root, "scripts", "store-face.py"), root])
    return status


if __name__ == "__main__":
    sys.exit(main())
