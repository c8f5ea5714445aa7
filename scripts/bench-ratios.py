#!/usr/bin/env python3
"""Prints the ratio of every benchmark pair listed in bench/README.md's table from the JSON files
the benchmark programs wrote (--benchmark_out), by wall and by CPU time, beside the target.

Usage: bench-ratios.py README.md OUT.json...
A pair whose two sides did not both run (filtered out, skipped, a program missing) is listed as
not measured rather than left out, so that a short run can't pass for a full one.
"""
import json
import re
import sys

# A table row: | `BM_side` | `BM_baseline` | target | ...
ROW = re.compile(r"^\|\s*`(BM_\w+)`\s*\|\s*`(BM_\w+)`\s*\|\s*([^|]*)\|")


def pairs(readme):
    with open(readme, encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line)
            if m:
                yield m.group(1), m.group(2), m.group(3).strip()


def times(paths):
    """Per benchmark name: (real, cpu) in one unit; a repeated run keeps its median when given."""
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
            # "BM_x/iterations:3" and the like: the pairs name the function alone.
            name = b.get("run_name", b["name"]).split("/")[0]
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            unit = scale.get(b.get("time_unit", "ns"), 1.0)
            found[name] = (b["real_time"] * unit, b["cpu_time"] * unit)
    return found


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
        (sw, sc), (bw, bc) = measured[side], measured[base]
        print(f"{label:72} {sw / bw:7.2f} {sc / bc:7.2f}  {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
