#!/usr/bin/env bash
# Runs one build step under /usr/bin/time and appends its CPU seconds to $KR_CPU_LOG:
# "user system wall output". Used through cmake/CpuLog.cmake to count a build's CPU (docs/build.md).
out=-
prev=
for a in "$@"; do
  if [ "$prev" = "-o" ]; then out=$a; fi
  prev=$a
done
exec /usr/bin/time -f "%U %S %e $out" -a -o "${KR_CPU_LOG:?}" "$@"
