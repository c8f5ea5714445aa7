#!/usr/bin/env python3
"""Compiles the store's, the object store's and the calendar agent's sources (and its link's) with
clang's thread-safety analysis.

Usage: check-thread-safety.py BUILD_DIR [JOBS]

Takes the libraries' compile commands (their unity batches) from BUILD_DIR's
compile_commands.json and checks each with `clang++ -fsyntax-only -Wthread-safety -Werror`:
a member marked GUARDED_BY read without its lock, or a REQUIRES function called without it,
fails the check (platform/threads/ThreadAnnotations.h). The build itself stays with its own
compiler; this only parses.
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# The libraries whose locks carry annotations.
LIBRARIES = ("objectstore", "store")
# Other sources with annotated locks, by a part of their path: the system calendar store's link and
# the calendar agent (a program, not a library).
SOURCES = ("/CMakeFiles/platform_eventstore.dir/", "/src/calendaragent/AgentServer.cpp", "/src/calendaragent/DataServerStore.cpp")
CLANG = "clang++"
# GCC-only or irrelevant to a parse; the analysis' own flags replace the warning set.
DROPPED = {"-fpch-preprocess", "-Wall", "-Wextra", "-Winvalid-pch"}


def commands(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    wanted = [f"/src/{lib}/CMakeFiles/{lib}.dir/" for lib in LIBRARIES] + list(SOURCES)
    return [e for e in entries if any(w in e["file"] for w in wanted)]


def clang_args(entry):
    args = shlex.split(entry["command"])[1:]
    out = []
    skip = False
    for i, a in enumerate(args):
        if skip:
            skip = False
            continue
        if a in ("-o", "-c"):
            skip = a == "-o"
            continue
        if a == "-include" and args[i + 1].endswith("cmake_pch.hxx"):
            # GCC's precompiled form (clang would try to read it); the sources include what they use.
            skip = True
            continue
        if a in DROPPED or a.startswith("-fsanitize") or a == "-fno-sanitize-recover=undefined":
            continue
        out.append(a)
    return [CLANG, "-fsyntax-only", "-Wthread-safety", "-Werror"] + out


def check(entry):
    r = subprocess.run(clang_args(entry), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], r.returncode, r.stderr


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[2])
        return 2
    build_dir = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    if not shutil.which(CLANG):
        print(f"thread safety: {CLANG} not found (scripts/install-deps.sh installs it)")
        return 1
    entries = commands(build_dir)
    if not entries:
        print(f"thread safety: no compile commands of {', '.join(LIBRARIES)} or the calendar agent in {build_dir}")
        return 1
    failed = 0
    with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for file, rc, err in pool.map(check, entries):
            if rc != 0:
                failed += 1
                sys.stdout.write(err)
    print(f"thread safety: {len(entries)} batches of {', '.join(LIBRARIES)}, the event store and the calendar agent checked, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
