#!/usr/bin/env python3
"""How far a header reaches: the files that include it directly, and the compiled sources whose
include closure holds it. Walks every quoted #include of the sources in compile_commands.json
(batched "unity" files stand for the sources they include); generated files in the build folder
don't count as sources. Headers are resolved against the including file's folder, then the
command's -I folders.

    scripts/include-reach.py BUILD_DIR [--check] [header ...]

Without headers it reports the budgets below; --check fails when one is exceeded.
"""
import json
import os
import re
import shlex
import sys

# header (from src/) -> (most direct includers, most compiled sources reached)
BUDGETS = {
    "store/KRCalCalendarStore.h": (120, None),
    "objectstore/ObjectStore.h": (None, 250),
    # No budget: how far the engine reaches through the header most of its callers need.
    "objectstore/ManagedObjectContext.h": (None, None),
}

# Headers whose own includes are counted too: what every file that includes them parses.
OWN_INCLUDES = ("store/KRCalCalendarStore.h",)

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)


def include_dirs(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    dirs = []
    for i, arg in enumerate(args):
        if arg == "-I" and i + 1 < len(args):
            dirs.append(args[i + 1])
        elif arg.startswith("-I") and len(arg) > 2:
            dirs.append(arg[2:])
    return [os.path.normpath(os.path.join(entry["directory"], d)) for d in dirs]


class Graph:
    def __init__(self, build):
        self.build = os.path.realpath(build)
        self.root = None
        self.edges = {}    # file -> included files it resolves
        self.sources = {}  # compiled source -> its -I folders
        with open(os.path.join(self.build, "compile_commands.json"), encoding="utf-8") as f:
            entries = json.load(f)
        for entry in entries:
            path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
            dirs = include_dirs(entry)
            for source in self.expand(path, dirs):
                if not source.startswith(self.build + os.sep):
                    self.sources.setdefault(source, dirs)

    def expand(self, path, dirs):
        """A batch file stands for the sources it includes."""
        if os.sep + "Unity" + os.sep not in path:
            return [path]
        return [self.resolve(path, name, dirs) or name for name in self.includes(path)]

    @staticmethod
    def includes(path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return INCLUDE.findall(f.read())
        except OSError:
            return []

    @staticmethod
    def resolve(including, name, dirs):
        for folder in [os.path.dirname(including)] + dirs:
            candidate = os.path.normpath(os.path.join(folder, name))
            if os.path.isfile(candidate):
                return candidate
        return None

    def closure(self, source):
        return self.walk(source, self.sources[source], self.edges)

    @classmethod
    def walk(cls, start, dirs, edges):
        """The files `start` reaches; `edges` caches each file's resolved includes."""
        seen, todo = set(), [start]
        while todo:
            current = todo.pop()
            if current in seen:
                continue
            seen.add(current)
            if current not in edges:
                edges[current] = {cls.resolve(current, n, dirs) for n in cls.includes(current)} - {None}
            todo.extend(edges[current])
        return seen

    def measure(self, headers):
        """header -> (direct includers, compiled sources reached)"""
        direct = {h: set() for h in headers}
        reach = {h: 0 for h in headers}
        for source in self.sources:
            files = self.closure(source)
            for h in headers:
                if h in files:
                    reach[h] += 1
        for including, included in self.edges.items():
            for h in headers:
                if h in included:
                    direct[h].add(including)
        return {h: (len(direct[h]), reach[h]) for h in headers}


def own_includes(src, name):
    """(project headers it includes, library headers it includes, project headers it reaches)"""
    path = os.path.join(src, name)
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    reached = Graph.walk(path, [src], {})
    return len(INCLUDE.findall(text)), len(SYSTEM_INCLUDE.findall(text)), len(reached) - 1


def main():
    args = [a for a in sys.argv[1:] if a != "--check"]
    check = "--check" in sys.argv
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    build, names = args[0], args[1:] or list(BUDGETS)
    src = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src"))
    graph = Graph(build)
    headers = {os.path.join(src, n): n for n in names}
    figures = graph.measure(list(headers))
    status = 0
    for path, name in headers.items():
        included_by, reaches = figures[path]
        line = f"reach: {name}: included by {included_by} files, reaches {reaches} of {len(graph.sources)} compiled sources"
        most_direct, most_reach = BUDGETS.get(name, (None, None))
        over = [f"{what} above {limit}" for what, value, limit in
                (("includers", included_by, most_direct), ("reach", reaches, most_reach))
                if limit is not None and value > limit]
        if over:
            line += " (" + ", ".join(over) + ")"
            status = 1 if check else status
        print(line, file=sys.stderr if over and check else sys.stdout)
        if name in OWN_INCLUDES:
            project, library, reached = own_includes(src, name)
            print(f"reach: {name}: includes {project} project and {library} library headers, reaching {reached} project headers")
    return status


if __name__ == "__main__":
    sys.exit(main())
