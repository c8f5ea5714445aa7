#!/usr/bin/env bash
# Runs every test with the offscreen platform; each program gets its own bus and folders
# (scripts/test-one.sh). CTest's summary ends it.
set -euo pipefail
dir=$1; jobs=${2:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
# No library may reach a layer above its own (scripts/layers.txt), and the wide headers stay within
# their include budgets (scripts/include-reach.py); reported first, the tests still run.
python3 "$root/scripts/check-layers.py" "$root" "$dir" || status=1
# Every HTTP request goes through the one client (src/platform/http): no other use of Qt's network manager.
python3 "$root/scripts/check-network.py" "$root" || status=1
# Headers declare their constants and one .cpp defines each at its init level (src/platform/StaticInit.h).
python3 "$root/scripts/check-constants.py" "$root" || status=1
# The store's and object store's locks under clang's thread-safety analysis (platform/threads/ThreadAnnotations.h).
python3 "$root/scripts/check-thread-safety.py" "$dir" "$jobs" || status=1
cd "$dir"
start=$(date +%s)
ctest --output-on-failure -j "$jobs" ${CTEST_ARGS:-} || status=$?
echo "Tests: $(( $(date +%s) - start )) s"
# Nothing a test started may outlive the run: look for processes still carrying a test's folders.
left=()
for p in /proc/[0-9]*; do
  if grep -qa "XDG_RUNTIME_DIR=.*/kr-test\." "$p/environ" 2>/dev/null; then
    left+=("${p#/proc/} $(tr '\0' ' ' < "$p/cmdline" 2>/dev/null)")
  fi
done
if [ ${#left[@]} -gt 0 ]; then
  echo "Processes left behind by the tests:"; printf '  %s\n' "${left[@]}"
  status=1
fi
exit $status
