#!/usr/bin/env bash
# The ThreadSanitizer run: the test folders of the threaded layers (object store, store, dispatch,
# sync core and scheduler, system calendar, helper) built in build/tsan and run one bus each
# (scripts/test-one.sh). Any report fails the run, even when every test passed.
set -euo pipefail
dir=${1:-build/tsan}; jobs=${2:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
# "program folder": the tsan tree's programs (tests/CMakeLists.txt) and the folders they run.
entries=("threads objectstore" "threads_store store" "threads platform" "threads sync/core" "threads syncscheduler"
         "threads_store systemcalendar" "threads helper" "threads app")
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKR_TSAN=ON -DKR_BUILD_TESTS=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target layer_threads layer_threads_store
export QT_QPA_PLATFORM=offscreen
# exitcode: a report turns a passing program into a failing one; the log names where.
# ignore_noninstrumented_modules: Qt, GLib and the C++ runtime are not instrumented, so their reads
# and writes are never seen; only their calls to the allocator and to memcpy were, which made
# one-sided reports of Qt's own hand-overs. Their locking is still seen, and all of our code checked.
options=${TSAN_OPTIONS:-suppressions=$root/scripts/tsan.supp:second_deadlock_stack=1:history_size=4:exitcode=66:ignore_noninstrumented_modules=1}
logs=$(mktemp -d "${TMPDIR:-/tmp}/kr-tsan.XXXXXX")
status=0
for e in "${entries[@]}"; do
  read -r program folder <<<"$e"
  exe=$dir/tests/layer_$program
  log=$logs/${folder//\//_}.log
  [ -x "$exe" ] || { echo "$exe: not built"; status=1; continue; }
  rc=0
  # Reports go to files of their own, one per process: a child process's output (the helper
  # started by its tests) is read by the test, never shown.
  TSAN_OPTIONS="$options:log_path=$log.tsan" KR_SOURCE_DIR=$root "$root/scripts/test-one.sh" "$exe" --kr-folder="$folder" \
    --gtest_color=no >"$log" 2>&1 || rc=$?
  reports=$(cat "$log".tsan.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true)
  echo "$folder: exit $rc, $reports report(s)"
  [ "$rc" -eq 0 ] && [ "$reports" -eq 0 ] || status=1
done
echo "Logs: $logs"
exit $status
