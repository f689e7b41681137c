#!/usr/bin/env bash
# Start-up of the dashboard: wall time from launching the process to its first painted frame, on
# the demo release's catalog, against a bare QMainWindow program launched the same way, and, for
# scale, the same bare window showing one line of text (the font system's start is part of every
# window with text). All are built with the same first-frame probe (firstframe.cpp), which prints
# the clock at that frame and ends the process; all run on the offscreen platform with a private
# settings and data folder.
#
# Usage: benchmarks/startup.sh [BUILD_DIR]      (default: build/ in the repository)
# Environment: ROUNDS (default 20) alternating rounds, one start of each program per round.
# Goal: dashboard median <= 1.5 x bare median. Exits 1 after printing every figure when it is missed.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build}
rounds=${ROUNDS:-20}
dashboard=$build/benchmarks/orvane-bench-dashboard-start
bare=$build/benchmarks/orvane-bench-bare-window
catalog="$build/release/Orvane Suite/manifest.json"

if [[ ! -d $build ]]; then
    echo "startup.sh: no build directory $build" >&2
    exit 2
fi
cmake --build "$build" --target orvane-bench-dashboard-start orvane-bench-bare-window orvane-suite >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/runtime" "$work/local"
chmod 700 "$work/runtime"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
export XDG_RUNTIME_DIR=$work/runtime LOCALAPPDATA=$work/local QT_QPA_PLATFORM=offscreen

# Milliseconds from launch to the probe's clock reading, with three decimals.
first_frame_ms() {
    local start end
    start=$(date +%s%N)
    end=$("$@")
    awk -v d="$((end - start))" 'BEGIN { printf "%.3f\n", d / 1e6 }'
}

median() {
    sort -n "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

: >"$work/dashboard.ms"
: >"$work/bare.ms"
: >"$work/text.ms"
run() { # run NAME: one start of that program
    case $1 in
    dashboard) first_frame_ms "$dashboard" -m "$catalog" ;;
    bare) first_frame_ms "$bare" ;;
    text) first_frame_ms "$bare" --text 2>/dev/null ;; # the offscreen platform remarks on size hints
    esac
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# One warm-up start each, so all read their libraries from the page cache.
for name in dashboard bare text; do run $name >/dev/null; done
# Rounds rotate which program goes first.
orders=("dashboard bare text" "bare text dashboard" "text dashboard bare")
for ((round = 1; round <= rounds; round++)); do
    for name in ${orders[round % 3]}; do run "$name" >>"$work/$name.ms"; done
done

dashboard_median=$(median "$work/dashboard.ms")
bare_median=$(median "$work/bare.ms")
text_median=$(median "$work/text.ms")
ratio=$(awk -v a="$dashboard_median" -v b="$bare_median" 'BEGIN { printf "%.2f", a / b }')
text_ratio=$(awk -v a="$dashboard_median" -v b="$text_median" 'BEGIN { printf "%.2f", a / b }')
printf '%-34s %10s\n' "first frame after launch (median)" "ms"
printf '%-34s %10s\n' "dashboard, demo catalog" "$dashboard_median"
printf '%-34s %10s\n' "bare QMainWindow" "$bare_median"
printf '%-34s %10s\n' "bare QMainWindow with one label" "$text_median"
printf 'load average before: %s  after: %s\n' "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.5) ? "met" : "MISSED" }')
printf 'ratio dashboard/bare: %s, goal <= 1.50: %s; dashboard/one label: %s; %s rounds\n' "$ratio" "$verdict" \
    "$text_ratio" "$rounds"
if [[ $verdict == met ]]; then
    echo "all goals met"
else
    echo "1 goal(s) MISSED"
    exit 1
fi
