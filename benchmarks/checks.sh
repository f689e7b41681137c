#!/usr/bin/env bash
# Update checks at scale: N simulated installations (default 10,000) with open dashboards check a
# real nginx over loopback TLS with the installer's own check code (orvane-bench-checks, which
# links the catalog and transport libraries), through a release published with a 10 % rollout.
#
# Usage: benchmarks/checks.sh [BUILD_DIR]      (default: build/ in the repository; run as root)
# Environment: INSTALLATIONS (default 10000), HOURS (simulated, default 12)
#
# Prints, from nginx's own log and the driver's counts:
#   - bytes (request + response, HTTP level) and requests per idle check (nothing changed);
#     goal <= 1024 bytes and 1 request
#   - the peak request rate of the periodic checks (10-minute buckets) against their mean over the
#     simulated hours, with the jittered schedule and with a fixed one; goal with jitter: peak <= 3x mean
#   - the share of installations offered the release rolled out to 10 %; goal within 9..11 %
# Exits 1 when a goal is missed. Time is simulated: the checks run one after another as fast as
# the server answers, each placed at its virtual time; the run takes a few minutes.
#
# The check keeps the endpoint policy, so the script runs in private network and mount namespaces
# with nginx as the update host (benchmarks/update-host.sh).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
installations=${INSTALLATIONS:-10000}
hours=${HOURS:-12}
driver=$build/benchmarks/orvane-bench-checks
certs=$build/tests/support/certs
key=$repo/tests/fixtures/test-signing-key.pem

# shellcheck source=update-host.sh
source "$repo/benchmarks/update-host.sh"
enter_bench_namespace checks.sh "$build" orvane-bench-checks awk
open_bench_namespace checks
mkdir -p "$work/www/orvane-suite/windows-x64"
chmod 755 "$work/www/orvane-suite/windows-x64"
start_update_host '$status $request_length $bytes_sent $uri'

# Nothing of the machine's own state is touched: the machine-wide store goes here too, afresh for
# each run (each run publishes its releases anew).
export ORVANE_REGISTRY_DIR=$work/registry

run() {
    local jitter=$1
    : >"$work/logs/access.log"
    rm -rf "$work/state" "$ORVANE_REGISTRY_DIR"
    mkdir -p "$work/state" "$ORVANE_REGISTRY_DIR"
    "$driver" "$certs/test-ca.pem" "$work/www" "$key" "$work/state" "$installations" "$hours" "$jitter" \
        >"$work/run-$jitter.txt"
    cp "$work/logs/access.log" "$work/access-$jitter.log"
}
value() { awk -v name="$2" '$1 == name { print $2 }' "$work/run-$1.txt"; }

echo "Simulating $installations installations over $hours hours, jittered schedule ..."
run on
echo "... and with a fixed schedule"
run off

idle_checks=$(value on idle_checks)
idle_requests=$(value on idle_requests)
# Every 304 the host sent answers one idle check: its request and its answer, as nginx counts them.
read -r idle_answers idle_bytes < <(awk '$1 == 304 { n++; b += $2 + $3 } END { printf "%d %d\n", n, b }' \
    "$work/access-on.log")
bytes_per_idle=$(awk -v b="$idle_bytes" -v n="$idle_answers" 'BEGIN { printf "%.0f", n ? b / n : 0 }')
requests_per_idle=$(awk -v r="$idle_requests" -v n="$idle_checks" 'BEGIN { printf "%.2f", n ? r / n : 0 }')
ratio() { awk -v p="$(value "$1" peak_per_hour)" -v m="$(value "$1" mean_per_hour)" 'BEGIN { printf "%.2f", m ? p / m : 0 }'; }
ratio_on=$(ratio on)
ratio_off=$(ratio off)
share=$(value on offered_share)
total_requests=$(wc -l <"$work/access-on.log")

echo
echo "installations                        $installations (checks run: $(value on checks) + $(value off checks), failures: $(value on failures) + $(value off failures))"
echo "requests served by nginx (jittered)  $total_requests"
echo "idle checks (304)                    $idle_checks, nginx answered $idle_answers with 304"
echo "requests per idle check              $requests_per_idle   (goal 1)"
echo "bytes per idle check                 $bytes_per_idle   (goal <= 1024; HTTP request + answer, TLS not counted)"
echo "changed checks after the release     $(value on changed_checks), $(value on changed_requests) requests"
echo "periodic requests, jittered          peak $(value on peak_per_hour)/h, mean $(value on mean_per_hour)/h, peak/mean $ratio_on   (goal <= 3)"
echo "periodic requests, fixed interval    peak $(value off peak_per_hour)/h, mean $(value off mean_per_hour)/h, peak/mean $ratio_off"
echo "offered the 10 % rollout             $share %   (goal 9..11)"
echo "driver wall time                     $(value on wall_seconds) s + $(value off wall_seconds) s"

missed=0
[[ $(value on failures) == 0 && $(value off failures) == 0 ]] || { echo "checks.sh: some checks failed" >&2; missed=1; }
awk -v r="$requests_per_idle" 'BEGIN { exit !(r <= 1.0 && r > 0) }' || { echo "checks.sh: missed: requests per idle check" >&2; missed=1; }
awk -v b="$bytes_per_idle" 'BEGIN { exit !(b <= 1024 && b > 0) }' || { echo "checks.sh: missed: bytes per idle check" >&2; missed=1; }
awk -v r="$ratio_on" 'BEGIN { exit !(r <= 3) }' || { echo "checks.sh: missed: peak over mean with jitter" >&2; missed=1; }
awk -v s="$share" 'BEGIN { exit !(s >= 9 && s <= 11) }' || { echo "checks.sh: missed: rollout share" >&2; missed=1; }
exit $missed
