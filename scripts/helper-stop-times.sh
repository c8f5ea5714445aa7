#!/usr/bin/env bash
# How long a helper takes to stop on SIGTERM in the middle of a feed download (a body cut off
# mid-way, a Retry-After wait): the app folder's SIGTERM test run again and again against the
# helper given (a release build's, which the test tree doesn't build), each stop time printed.
# Fails when a round fails or a stop takes longer than LIMIT_MS (2000).
#
#   scripts/helper-stop-times.sh build/debug/tests/layer_views build/release/app/corvane-helper 10
set -uo pipefail
program=${1:?test program with the app folder}; helper=${2:?helper executable}; rounds=${3:-10}
limit=${LIMIT_MS:-2000}
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/kr-stop-times.XXXXXX")
export QT_QPA_PLATFORM=offscreen KR_SOURCE_DIR=$root KR_HELPER_UNDER_TEST=$(realpath "$helper")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
status=0
for i in $(seq "$rounds"); do
  "$root/scripts/test-one.sh" "$program" --kr-folder=app --gtest_filter='Helper.SIGTERMDuringAFeedDownloadStopsAtOnceAndCleanly' \
    --gtest_output="xml:$out/$i.xml" >"$out/$i.log" 2>&1 || { echo "round $i failed: $out/$i.log"; status=1; }
done
# The test records each case's stop as the property "stopMs <case>".
python3 - "$out" "$limit" <<'EOF' || status=1
import glob, sys, xml.etree.ElementTree as ET
out, limit = sys.argv[1], int(sys.argv[2])
times = {}
for path in sorted(glob.glob(out + "/*.xml")):
    for prop in ET.parse(path).iter("property"):
        if prop.get("name", "").startswith("stopMs "):
            times.setdefault(prop.get("name")[7:], []).append(int(prop.get("value")))
worst = 0
for case, ms in sorted(times.items()):
    print(f"{case}: {len(ms)} stops, ms {sorted(ms)}")
    worst = max([worst] + ms)
sys.exit(0 if times and worst <= limit else 1)
EOF
echo "Logs: $out"
exit $status
