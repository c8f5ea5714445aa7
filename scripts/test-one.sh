#!/usr/bin/env bash
# Runs one test program on a D-Bus session bus of its own, with private home and XDG folders,
# so programs that own well-known names run side by side. Whatever the program started
# (bus, activated services) is ended with it.
set -uo pipefail
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kr-test.XXXXXX")
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/run TMPDIR=$tmp/tmp
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
if ! command -v dbus-run-session >/dev/null; then
  echo "test-one: dbus-run-session is missing (Debian package dbus)" >&2
  exit 1
fi
# A session of its own: every process the test starts (activated services included) shares its
# process group, which is ended below.
setsid dbus-run-session -- "$@" &
leader=$!
trap 'kill -TERM -- -$leader 2>/dev/null' INT TERM
wait $leader
rc=$?
kill -TERM -- -"$leader" 2>/dev/null && sleep 0.3
kill -KILL -- -"$leader" 2>/dev/null
rm -rf "$tmp"
exit $rc
