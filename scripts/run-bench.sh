#!/usr/bin/env bash
# Runs every benchmark program, then prints the ratio of each pair bench/README.md lists; extra
# Google Benchmark flags go in BENCH_ARGS.
set -euo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
export QT_QPA_PLATFORM=offscreen
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
mkdir -p "$tmp/out"
shopt -s nullglob
for b in "$dir"/bench/*_bench; do
  echo "== $(basename "$b")"
  # The system calendar programs talk to the calendar data server: a bus of their own starts it.
  wrap=()
  [ "$(basename "$b")" = systemcalendar_bench ] && wrap=("$here/test-one.sh")
  "${wrap[@]}" "$b" --benchmark_out="$tmp/out/$(basename "$b").json" --benchmark_out_format=json ${BENCH_ARGS:-}
done
echo "== ratios (side / baseline)"
"$here/bench-ratios.py" "$here/../bench/README.md" "$tmp"/out/*.json
