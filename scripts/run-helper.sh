#!/bin/sh
# Starts the helper on the session bus, or on a private one when the terminal has none (a bare
# console, ssh): without a bus its link to the main application can't start.
# First puts the desktop entry and the icons its notifications and tray item name into the user's
# data folder, where the desktop finds them (once: files already there and alike are left alone).
helper="$1"
shift
root=$(cd "$(dirname "$0")/.." && pwd)
desktop="$root/resources/desktop"
id=com.trelmont.corvane.helper
data=${XDG_DATA_HOME:-$HOME/.local/share}

# install_once SOURCE TARGET: copies when the target is missing or differs.
install_once() {
    if ! cmp -s "$1" "$2"; then
        mkdir -p "$(dirname "$2")" && cp "$1" "$2" && echo "Installed $2" >&2
    fi
}
entry=$(mktemp "${TMPDIR:-/tmp}/corvane-entry.XXXXXX")
# The entry starts this build of the helper; the path is quoted as desktop entries quote.
helper_path=$(cd "$(dirname "$helper")" && pwd)/$(basename "$helper")
sed "s|^Exec=.*|Exec=\"$(printf '%s' "$helper_path" | sed 's/[\\"`$]/\\\\&/g')\"|" "$desktop/$id.desktop" > "$entry"
install_once "$entry" "$data/applications/$id.desktop"
rm -f "$entry"
install_once "$desktop/$id.png" "$data/icons/hicolor/128x128/apps/$id.png"
install_once "$desktop/$id-symbolic.svg" "$data/icons/hicolor/symbolic/apps/$id-symbolic.svg"

if [ -z "$DBUS_SESSION_BUS_ADDRESS" ]; then
    echo "No session bus: the helper runs on a private one." >&2
    exec dbus-run-session -- "$helper" "$@"
fi
exec "$helper" "$@"
