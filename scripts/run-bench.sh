#!/usr/bin/env bash
# Runs every benchmark program; extra Google Benchmark flags go in BENCH_ARGS.
set -euo pipefail
dir=$1
export QT_QPA_PLATFORM=offscreen
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
shopt -s nullglob
for b in "$dir"/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" ${BENCH_ARGS:-}
done
