#!/usr/bin/env bash
# downloadToFile throughput over loopback TLS against curl, fetching the same 1 GiB file from the
# same nginx in the same run, plus the installer side's peak memory.
#
# Usage: benchmarks/download.sh [BUILD_DIR]      (default: build/ in the repository)
# Environment: ROUNDS (default 3) alternating rounds, each running both tools once.
# Goal: throughput ratio ours/curl >= 0.8; peak RSS of ours < 64 MiB.
#
# nginx serves the file on a high loopback port with the build's test certificate for the update
# host. curl reaches it by name with --connect-to and trusts the test CA with --cacert. Ours
# (orvane-bench-download) must keep its endpoint policy (https, update host, port 443), so it
# reaches the server through an HTTP CONNECT proxy that runs on a thread of its own inside the
# benchmark process and tunnels to nginx's port: TLS still runs end to end between the download
# and nginx with the certificate checked against the test CA. The tunnel's copying is charged
# to ours (its time and memory are in our figures); its CPU seconds are printed beside them.
# Both write to /dev/shm when it exists, so disk speed does not set the pace.
# Ours runs twice per round: as built, and with QT_NO_GLIB=1, which swaps the GLib event dispatcher
# Qt picks on Linux for its own one; cross-thread hand-overs in the network stack are cheaper
# there, and the shipped Windows program never uses GLib. The goal applies to the first figure.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build}
rounds=${ROUNDS:-3}
ours=$build/benchmarks/orvane-bench-download
certs=$build/tests/support/certs
size=$((1024 * 1024 * 1024))

if [[ ! -d $build ]]; then
    echo "download.sh: no build directory $build" >&2
    exit 2
fi
cmake --build "$build" --target orvane-bench-download orvane_test_certificates >/dev/null
if ! command -v nginx >/dev/null; then
    echo "download.sh: installing nginx ..."
    apt-get install -y nginx-light >/dev/null 2>&1 || apt-get install -y nginx >/dev/null
fi
nginx=$(command -v nginx)
for tool in curl /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "download.sh: $tool is required" >&2
        exit 2
    fi
done

host=$(sed -n 's/^ORVANE_UPDATE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-download.XXXXXX")
out_dir=$work
if [[ -d /dev/shm && -w /dev/shm ]]; then
    out_dir=$(mktemp -d /dev/shm/orvane-download.XXXXXX)
fi
nginx_pid=
cleanup() {
    if [[ -n $nginx_pid ]]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
    [[ $out_dir == "$work" ]] || rm -rf "$out_dir"
}
trap cleanup EXIT

# nginx's workers drop privileges, so the files they serve must be readable by anyone.
chmod 755 "$work"
mkdir -p "$work/www/orvane-suite" "$work/logs" "$work/tmp"
chmod -R 755 "$work/www"
data=$work/www/orvane-suite/payload.bin
echo "Writing a 1 GiB file in $work ..."
head -c "$size" /dev/urandom >"$data"
chmod 644 "$data"
cat "$data" >/dev/null

port=$((20000 + RANDOM % 20000))
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $work/tmp;
    proxy_temp_path $work/tmp;
    fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp;
    scgi_temp_path $work/tmp;
    sendfile on;
    server {
        listen 127.0.0.1:$port ssl;
        server_name $host;
        ssl_certificate $certs/update-host.pem;
        ssl_certificate_key $certs/update-host.key;
        root $work/www;
        default_type application/octet-stream;
    }
}
CONF
"$nginx" -p "$work" -c "$work/nginx.conf" -g 'daemon off;' 2>>"$work/logs/error.log" &
nginx_pid=$!
url=https://$host/orvane-suite/payload.bin
for _ in $(seq 50); do
    if curl -sf -o /dev/null --cacert "$certs/test-ca.pem" --connect-to "$host:443:127.0.0.1:$port" \
        -r 0-0 "$url"; then
        break
    fi
    sleep 0.1
done

results=$work/results
: >"$results"
run_curl() {
    /usr/bin/time -f '%e %M' -o "$work/time.txt" curl -sS -o "$out_dir/curl.bin" --cacert "$certs/test-ca.pem" \
        --connect-to "$host:443:127.0.0.1:$port" "$url"
    [[ $(stat -c %s "$out_dir/curl.bin") == "$size" ]] || { echo "download.sh: curl got a short file" >&2; exit 1; }
    echo "curl $(cat "$work/time.txt") -" >>"$results"
    rm -f "$out_dir/curl.bin"
}
run_ours() {
    local label=$1 line
    shift
    line=$(env "$@" /usr/bin/time -f '%e %M' -o "$work/time.txt" "$ours" "$certs/test-ca.pem" "$port" "$url" \
        "$out_dir/ours.bin")
    [[ $(stat -c %s "$out_dir/ours.bin") == "$size" ]] || { echo "download.sh: ours got a short file" >&2; exit 1; }
    if [[ ! -s $work/checked ]]; then
        cmp -s "$data" "$out_dir/ours.bin" || { echo "download.sh: ours got different bytes" >&2; exit 1; }
        echo yes >"$work/checked"
    fi
    echo "$label $(cat "$work/time.txt") $(cut -d' ' -f4 <<<"$line")" >>"$results"
    rm -f "$out_dir/ours.bin"
}

# Rounds alternate which tool goes first, so neither always runs on a cooler or warmer machine.
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2 == 1)); then
        run_curl; run_ours ours; run_ours ours-unix QT_NO_GLIB=1
    else
        run_ours ours-unix QT_NO_GLIB=1; run_ours ours; run_curl
    fi
done

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
awk -v size="$size" -v type="${build_type:-none}" -v rounds="$rounds" '
function median(a, n,    i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
BEGIN {
    printf "1 GiB over loopback TLS from nginx, %d alternating rounds (build type %s)\n", rounds, type
}
{
    mibs = size / 1048576 / $2
    printf "  run %-9s %7.2f s  %7.1f MiB/s  peak RSS %6.1f MiB%s\n", $1, $2, mibs, $3 / 1024, \
        ($4 != "-") ? sprintf("  (proxy thread CPU %.2f s)", $4) : ""
    if ($1 == "ours") { o[++no] = $2 } else if ($1 == "ours-unix") { u[++nu] = $2 } else { c[++nc] = $2 }
    if ($1 != "curl" && $3 > rss) rss = $3
}
END {
    to = median(o, no); tu = median(u, nu); tc = median(c, nc)
    printf "Median wall time per tool\n"
    printf "  curl                         %7.2f s  %7.1f MiB/s\n", tc, size / 1048576 / tc
    printf "  ours (orvane-bench-download) %7.2f s  %7.1f MiB/s\n", to, size / 1048576 / to
    printf "  ours with QT_NO_GLIB=1       %7.2f s  %7.1f MiB/s\n", tu, size / 1048576 / tu
    ratio = tc / to
    printf "  throughput ratio ours/curl   %.3f  (goal >= 0.8: %s)\n", ratio, (ratio >= 0.8) ? "met" : "MISSED"
    printf "  ratio with QT_NO_GLIB=1      %.3f\n", tc / tu
    printf "  peak RSS ours                %.1f MiB  (goal < 64 MiB: %s)\n", rss / 1024, (rss < 65536) ? "met" : "MISSED"
}' "$results"
