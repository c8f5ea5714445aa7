#!/usr/bin/env python3
"""Prints the ratio of every benchmark pair listed in bench/README.md's table from the JSON files
the benchmark programs wrote (--benchmark_out), by wall and by CPU time, beside the target; then
each limit the README lists (a benchmark, one of its counters or `real_time` in ms, at most a
value) with the value measured.

Usage: bench-ratios.py README.md OUT.json...
A pair whose two sides did not both run (filtered out, skipped, a program missing) is listed as
not measured rather than left out, so that a short run can't pass for a full one.
"""
import json
import re
import sys

# A table row: | `BM_side` | `BM_baseline` | target | ...
# A side may carry its size argument (`BM_Import/100000`): a scaling row compares two sizes.
ROW = re.compile(r"^\|\s*`(BM_\w+(?:/\d+)*)`\s*\|\s*`(BM_\w+(?:/\d+)*)`\s*\|\s*([^|]*)\|")
# A limit row: | `BM_side` | `counter` | at most N |; the side may carry its size too.
LIMIT = re.compile(r"^\|\s*`(BM_\w+(?:/\d+)*)`\s*\|\s*`([a-z_]+)`\s*\|\s*at most ([0-9.]+)\s*\|")


def pairs(readme):
    with open(readme, encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line)
            if m:
                yield m.group(1), m.group(2), m.group(3).strip()


def limits(readme):
    with open(readme, encoding="utf-8") as f:
        for line in f:
            m = LIMIT.match(line)
            if m:
                yield m.group(1), m.group(2), float(m.group(3))


def times(paths):
    """Per benchmark name: (real, cpu) in ms and its counters; a repeated run keeps its median."""
    found = {}
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print(f"{path}: not read ({e})", file=sys.stderr)
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
        for b in data.get("benchmarks", []):
            if b.get("error_occurred"):
                continue
            # "BM_x/1000/iterations:3" is kept as "BM_x/1000" (its size arguments) and, for the
            # first size met, as "BM_x" alone, which the pairs without a size name.
            parts = b.get("run_name", b["name"]).split("/")
            name = "/".join([parts[0]] + [p for p in parts[1:] if p.isdigit()])
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            unit = scale.get(b.get("time_unit", "ns"), 1.0)
            counters = {k: v for k, v in b.items() if isinstance(v, (int, float))}
            counters["real_time"] = b["real_time"] * unit
            # A benchmark whose work runs in a child process too reports the CPU of both as
            # "cpu_ms" (bench/support/ProcessTreeCpu.h): that is its CPU column then.
            cpu = counters["cpu_ms"] if "cpu_ms" in counters else b["cpu_time"] * unit
            found[name] = (b["real_time"] * unit, cpu, counters)
            found.setdefault(parts[0], found[name])
    return found


def verdict(ratio, target):
    """A numeric target ("2x", "at most 5.5x") is checked against the CPU ratio, which counts
    every thread; "floor" and "—" rows are figures only. A target below 1 ("0.2x") is a most too."""
    m = re.match(r"^(?:at most\s*)?([0-9.]+)\s*x", target)
    if not m:
        return ""
    return "  met" if ratio <= float(m.group(1)) else "  NOT MET"


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    measured = times(sys.argv[2:])
    print(f"{'pair':72} {'wall':>7} {'cpu':>7}  target")
    for side, base, target in pairs(sys.argv[1]):
        label = f"{side} / {base}"
        if side not in measured or base not in measured or not measured[base][0] or not measured[base][1]:
            print(f"{label:72} {'-':>7} {'-':>7}  {target}  (not measured)")
            continue
        (sw, sc, _), (bw, bc, _) = measured[side], measured[base]
        print(f"{label:72} {sw / bw:7.2f} {sc / bc:7.2f}  {target}{verdict(sc / bc, target)}")
    print(f"\n{'limit':72} {'value':>7}  at most")
    for name, counter, most in limits(sys.argv[1]):
        label = f"{name} {counter}"
        value = measured.get(name, (0, 0, {}))[2].get(counter)
        if value is None:
            print(f"{label:72} {'-':>7}  {most:g}  (not measured)")
            continue
        print(f"{label:72} {value:7.2f}  {most:g}  {'met' if value <= most else 'NOT MET'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
