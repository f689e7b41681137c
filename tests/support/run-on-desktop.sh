#!/usr/bin/env bash
# Runs a command on a desktop of its own: a fresh X server on a free display number (1920x1200
# unless --screen gives another size) and, unless --no-window-manager is given, a window manager on
# it. Both end with the command, whose exit code is returned.
#   run-on-desktop.sh [--no-window-manager] [--screen WIDTHxHEIGHT] COMMAND [ARGS...]
set -euo pipefail

window_manager=1
screen=1920x1200
while :; do
    case "${1:-}" in
    --no-window-manager) window_manager=0; shift ;;
    --screen) screen="$2"; shift 2 ;;
    *) break ;;
    esac
done

work="$(mktemp -d)"
server_pid=""
manager_pid=""
finish() {
    [ -z "$manager_pid" ] || kill "$manager_pid" 2>/dev/null || true
    [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

# Polls a condition for at most ten seconds.
wait_for() {
    local deadline=$((SECONDS + 10))
    until "$@"; do
        if ((SECONDS >= deadline)); then
            echo "run-on-desktop: timed out waiting for: $*" >&2
            exit 1
        fi
        sleep 0.1
    done
}

# The server picks the first free display number and writes it once it accepts connections.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$work/display" 2>"$work/server.log" &
server_pid=$!
server_ready() {
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
    [ -s "$work/display" ]
}
wait_for server_ready
export DISPLAY=":$(head -n 1 "$work/display")"

if ((window_manager)); then
    openbox --sm-disable >"$work/manager.log" 2>&1 &
    manager_pid=$!
    manager_ready() {
        kill -0 "$manager_pid" 2>/dev/null || { cat "$work/manager.log" >&2; exit 1; }
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"
    }
    wait_for manager_ready
fi

export QT_QPA_PLATFORM=xcb
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
# The private display has no session bus; told so, libdbus does not try to start one for it (a
# failed try also leaks, which the sanitizer build reports as a failure of the program).
export DBUS_SESSION_BUS_ADDRESS=disabled:
status=0
"$@" || status=$?
exit "$status"
