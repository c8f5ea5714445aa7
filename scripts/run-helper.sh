#!/bin/sh
# Starts the helper on the session bus, or on a private one when the terminal has none (a bare
# console, ssh): without a bus its link to the main application can't start.
helper="$1"
shift
if [ -z "$DBUS_SESSION_BUS_ADDRESS" ]; then
    echo "No session bus: the helper runs on a private one." >&2
    exec dbus-run-session -- "$helper" "$@"
fi
exec "$helper" "$@"
