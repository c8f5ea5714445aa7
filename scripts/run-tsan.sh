#!/usr/bin/env bash
# The ThreadSanitizer run: the test programs of the threaded layers (object store, store, dispatch,
# sync core and scheduler, system calendar, helper) built in build/tsan and run one bus each
# (scripts/test-one.sh). Any report fails the run, even when every test passed.
set -euo pipefail
dir=${1:-build/tsan}; jobs=${2:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
programs=(test_objectstore test_store test_platform test_sync_core test_syncscheduler test_systemcalendar
          test_helper test_app)
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKR_TSAN=ON -DKR_BUILD_TESTS=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target "${programs[@]}"
export QT_QPA_PLATFORM=offscreen
# exitcode: a report turns a passing program into a failing one; the log names where.
# ignore_noninstrumented_modules: Qt, GLib and the C++ runtime are not instrumented, so their reads
# and writes are never seen; only their calls to the allocator and to memcpy were, which made
# one-sided reports of Qt's own hand-overs. Their locking is still seen, and all of our code checked.
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$root/scripts/tsan.supp:second_deadlock_stack=1:history_size=4:exitcode=66:ignore_noninstrumented_modules=1}
logs=$(mktemp -d "${TMPDIR:-/tmp}/kr-tsan.XXXXXX")
status=0
for p in "${programs[@]}"; do
  exe=$(find "$dir/tests" "$dir/app" -name "$p" -type f -perm -u+x 2>/dev/null | head -1)
  [ -n "$exe" ] || { echo "$p: not built"; status=1; continue; }
  rc=0
  KR_SOURCE_DIR=$root "$root/scripts/test-one.sh" "$exe" --gtest_color=no >"$logs/$p.log" 2>&1 || rc=$?
  reports=$(grep -c '^WARNING: ThreadSanitizer' "$logs/$p.log" || true)
  echo "$p: exit $rc, $reports report(s)"
  [ "$rc" -eq 0 ] && [ "$reports" -eq 0 ] || status=1
done
echo "Logs: $logs"
exit $status
