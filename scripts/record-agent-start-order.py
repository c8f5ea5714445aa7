#!/usr/bin/env python3
"""Remakes src/calendaragent/agent-start-order.txt: the calendar agent's functions that a start
of the helper makes it run, in the order the release link places them
(src/calendaragent/CMakeLists.txt). Code the start doesn't run then lies apart from the code it
does, and the pages of the one don't bring the other in with them.

Usage: scripts/record-agent-start-order.py BUILD_DIR [OUTPUT]
BUILD_DIR is a release tree with startup_bench built (-DKR_BUILD_BENCH=ON). The agent built there
is put aside for the run and a script starting it under callgrind takes its place; the bench's
cases (an empty start, then the 10k store with the popover) start the helper, which starts the
agent. Everything the agent's own code ran until its stop began is listed, the empty start's
functions first. The agent is put back afterwards, also when the run fails.
"""
import glob
import importlib.machinery
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import types

AGENT_NAME = "corvane-calendar-agent"
# Recording ends where the agent's stop begins, so its shutdown is not placed with the start.
STOP_FUNCTION = "_ZN8platform10eventstore11AgentServerD1Ev"
CASES = ["BM_HelperStart_Empty", "BM_HelperStart_10kEventsMonth"]


def profile_reader():
    """The helper's recorder, whose reading of a profile serves for the agent too."""
    here = os.path.dirname(os.path.abspath(__file__))
    loader = importlib.machinery.SourceFileLoader("record_start_order", os.path.join(here, "record-start-order.py"))
    module = types.ModuleType(loader.name)
    loader.exec_module(module)
    module.HELPER_NAME = AGENT_NAME
    return module


def run_case(bench, case, agent, out_dir):
    """Runs one case with the agent under callgrind; returns the profile files it wrote."""
    prefix = os.path.join(out_dir, case)
    command = [
        "valgrind", "--tool=callgrind", "--demangle=no", "--compress-strings=no", "--compress-pos=no",
        "--dump-instr=no", "--dump-line=no", "--dump-before=" + STOP_FUNCTION,
        "--callgrind-out-file=" + prefix + ".%p", agent,
    ]
    wrapper = os.path.join(os.path.dirname(bench), "..", "app", AGENT_NAME)
    with open(wrapper, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\nexec " + " ".join(shlex.quote(c) for c in command) + ' "$@"\n')
    os.chmod(wrapper, 0o755)
    subprocess.run([bench, "--benchmark_filter=^" + case + "/"], check=True)
    return sorted(glob.glob(prefix + ".*"))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "src", "calendaragent", "agent-start-order.txt")
    bench = os.path.join(build, "bench", "startup_bench")
    built = os.path.join(build, "app", AGENT_NAME)
    if not os.access(bench, os.X_OK) or not os.access(built, os.X_OK):
        sys.exit(f"{bench} or {built} is missing: build startup_bench in a release tree first")
    reader = profile_reader()
    with tempfile.TemporaryDirectory(prefix="kr-agent-order-") as tmp:
        # Beside the agent, as the helper would start it; it reads its own folder at start.
        agent = os.path.join(tmp, AGENT_NAME)
        shutil.move(built, agent)
        try:
            per_case = [reader.case_functions(run_case(bench, case, agent, tmp)) for case in CASES]
        finally:
            os.replace(agent, built)
    # Each case's functions by name, the earlier cases' first; a name comes once.
    ordered = list(dict.fromkeys(n for names in per_case for n in sorted(names)))
    if not ordered:
        sys.exit("no function of the agent was recorded")
    header = "# The calendar agent's functions a start runs, in link order; remade by scripts/record-agent-start-order.py."
    with open(output, "w", encoding="utf-8") as f:
        print(header, *ordered, sep="\n", file=f)
    print(f"{len(ordered)} functions written to {output}")


if __name__ == "__main__":
    main()
