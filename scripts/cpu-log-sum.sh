#!/usr/bin/env bash
# Sums a CPU log written through cmake/CpuLog.cmake (scripts/cpu-log-step.sh) by kind of step:
# steps, user and system CPU seconds, mean CPU per step. A step built twice counts once (its last
# run). Usage: scripts/cpu-log-sum.sh <log>
set -euo pipefail
tac "$1" | awk '
$4 != "-" && seen[$4]++ { next }
{
  out = $4
  if (out ~ /cmake_pch\.hxx\.gch$/) kind = "precompiled headers"
  else if (out ~ /^tests\/.*\/Unity\/unity_.*\.o$/) kind = "test batches"
  else if (out ~ /_autogen\/mocs_compilation|qrc_.*\.o$/) kind = "moc and rcc compiles"
  else if (out ~ /^tests\/.*\.o$/) kind = "test sources, single"
  else if (out ~ /\/Unity\/unity_.*\.o$/) kind = "library batches"
  else if (out ~ /\.o$/) kind = "library sources, single"
  else if (out ~ /\.(cpp|h)$/ || out == "-") kind = "moc, rcc, archives, other"
  else kind = "links"
  n[kind]++; u[kind] += $1; s[kind] += $2; tu += $1; ts += $2
}
END {
  for (k in n) printf "%-26s %5d %9.1f %8.1f %7.2f\n", k, n[k], u[k], s[k], (u[k] + s[k]) / n[k]
  printf "%-26s %5d %9.1f %8.1f\n", "total", NR, tu, ts
}' | sort
