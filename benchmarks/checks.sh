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
# The check keeps the endpoint policy (https, the update host, port 443), so the script runs in a
# private network and mount namespace (unshare) as download.sh does: nginx listens on
# 127.0.0.1:443 there and the update host resolves to it through a private /etc/hosts.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
installations=${INSTALLATIONS:-10000}
hours=${HOURS:-12}
driver=$build/benchmarks/orvane-bench-checks
certs=$build/tests/support/certs
key=$repo/tests/fixtures/test-signing-key.pem

if [[ ${ORVANE_CHECKS_BENCH_NS:-} != 1 ]]; then
    cmake --build "$build" --target orvane-bench-checks orvane_test_certificates >/dev/null
    if ! command -v nginx >/dev/null; then
        echo "checks.sh: installing nginx ..."
        apt-get install -y nginx-light >/dev/null 2>&1 || apt-get install -y nginx >/dev/null
    fi
    for tool in curl unshare ip awk; do
        if ! command -v "$tool" >/dev/null; then
            echo "checks.sh: $tool is required" >&2
            exit 2
        fi
    done
    exec unshare --net --mount --fork env ORVANE_CHECKS_BENCH_NS=1 "$0" "$build"
fi

ip link set lo up
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
host=$(sed -n 's/^ORVANE_UPDATE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
base=/tmp
[[ -d /dev/shm && -w /dev/shm ]] && base=/dev/shm
work=$(mktemp -d "$base/orvane-checks.XXXXXX")
nginx_pid=
cleanup() {
    if [[ -n $nginx_pid ]]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "127.0.0.1 $host" >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
chmod 755 "$work"
mkdir -p "$work/www/orvane-suite/windows-x64" "$work/logs" "$work/tmp"
chmod -R 755 "$work/www"

cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 256; }
http {
    log_format checks '\$status \$request_length \$bytes_sent \$uri';
    access_log $work/logs/access.log checks;
    client_body_temp_path $work/tmp;
    proxy_temp_path $work/tmp;
    fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp;
    scgi_temp_path $work/tmp;
    server {
        listen 127.0.0.1:443 ssl;
        server_name $host;
        ssl_certificate $certs/update-host.pem;
        ssl_certificate_key $certs/update-host.key;
        root $work/www;
        default_type application/json;
    }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' 2>>"$work/logs/error.log" &
nginx_pid=$!
for _ in $(seq 50); do
    curl -s -o /dev/null --cacert "$certs/test-ca.pem" "https://$host/orvane-suite/" && break
    sleep 0.1
done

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
