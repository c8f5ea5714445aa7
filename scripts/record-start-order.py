#!/usr/bin/env python3
"""Remakes app/helper-start-order.txt: the helper's functions that start-up runs, in the order the
release link places them (app/CMakeLists.txt). Start-up code otherwise lies spread over the whole
binary, and each page it runs brings its neighbours in with it.

Usage: scripts/record-start-order.py BUILD_DIR [OUTPUT]
BUILD_DIR is a release tree with startup_bench built (-DKR_BUILD_BENCH=ON). The bench starts the
helper under callgrind once per case (the empty start, then the 10k store with the popover open);
everything the helper's own code ran until its clean stop began is listed: the empty start's
functions first, then those only the popover ran. Takes a few minutes. A stale list still links:
what it no longer names is ignored, what it lacks is placed after it.
"""
import glob
import os
import re
import shlex
import subprocess
import sys
import tempfile

HELPER_NAME = "corvane-helper"
# Recording ends where the clean stop begins, so shutdown code is not placed with start-up's.
STOP_FUNCTION = "_ZN8KRWiring8shutdownEv"
CASES = ["BM_HelperStart_Empty", "BM_HelperStart_10kEventsMonth"]


def run_case(bench, case, out_dir):
    """Runs one case under callgrind; returns the profile files it wrote."""
    prefix = os.path.join(out_dir, case)
    wrapper = [
        "valgrind", "--tool=callgrind", "--demangle=no", "--compress-strings=no", "--compress-pos=no",
        "--dump-instr=no", "--dump-line=no", "--dump-before=" + STOP_FUNCTION,
        "--callgrind-out-file=" + prefix + ".%p",
    ]
    env = dict(os.environ, KR_STARTUP_WRAPPER=" ".join(shlex.quote(w) for w in wrapper))
    subprocess.run([bench, "--benchmark_filter=^" + case + "/"], env=env, check=True)
    return sorted(glob.glob(prefix + ".*"))


def helper_functions(profile):
    """The function names a callgrind profile lists for the helper binary, in first-seen order."""
    names = []
    seen = set()
    in_helper = False
    with open(profile, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("ob="):
                in_helper = os.path.basename(line[3:].strip()) == HELPER_NAME
            elif line.startswith("fn=") and in_helper:
                name = line[3:].strip()
                # callgrind marks recursion levels and repeated names with a suffix.
                name = re.sub(r"'\d+$", "", name)
                # Addresses without a symbol (stubs) and valgrind's own "(below main)" aren't symbols.
                if name.startswith(("0x", "(")):
                    continue
                if name not in seen:
                    seen.add(name)
                    names.append(name)
    return names


def case_functions(files):
    """Functions of the dumps before the stop; the whole run's profile when no such dump exists."""
    before_stop = [f for f in files if re.search(r"\.\d+\.\d+$", f)]
    names = []
    seen = set()
    for profile in before_stop or files:
        for n in helper_functions(profile):
            if n not in seen:
                seen.add(n)
                names.append(n)
    return names


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "app", "helper-start-order.txt")
    bench = os.path.join(build, "bench", "startup_bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"{bench} is missing: build startup_bench in a release tree first")
    with tempfile.TemporaryDirectory(prefix="kr-start-order-") as tmp:
        per_case = [case_functions(run_case(bench, case, tmp)) for case in CASES]
    ordered = []
    seen = set()
    for names in per_case:
        for n in sorted(names):
            if n not in seen:
                seen.add(n)
                ordered.append(n)
    if not ordered:
        sys.exit("no function of the helper was recorded")
    with open(output, "w", encoding="utf-8") as f:
        f.write("# The helper's functions start-up runs, in link order; remade by scripts/record-start-order.py.\n")
        f.write("\n".join(ordered) + "\n")
    print(f"{len(ordered)} functions written to {output}")


if __name__ == "__main__":
    main()
