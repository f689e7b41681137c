#!/usr/bin/env bash
# downloadToFile throughput over loopback TLS against curl, both fetching the same file (1 GiB) by
# the same URL from the same nginx in the same run, plus the installer side's peak memory.
#
# Usage: benchmarks/download.sh [BUILD_DIR]      (default: build/ in the repository; run as root)
# Environment:
#   ROUNDS (default 5)  alternating rounds, each running both tools once after one unmeasured warm-up
#   SIZE_MB (default 1024) the size of the file, for a short run
#   HTTP2=1             let nginx offer HTTP/2 as well (curl takes it, downloadToFile keeps to HTTP/1.1)
#   OURS_ENV="A=1 ..."  environment for an extra run of ours per round, shown as "variant"
#   VARIANT_BIN=PATH    another build's orvane-bench-download for that extra run (e.g. a baseline)
#   LINK_RATE (default 100mbit), LINK_MB (default 48), LINK_ROUNDS (default 3): the same comparison
#                       on a file of LINK_MB over the loopback shaped to LINK_RATE; LINK_ROUNDS=0 skips it
# Goals: throughput ratio ours/curl >= 0.9, CPU ratio ours/curl <= 1.3 (medians of the per-round
# ratios); peak RSS of ours < 64 MiB; at link rate, throughput ratio >= 0.98. Exits 1 after
# printing every figure when a goal is missed.
#
# The download keeps its endpoint policy, so the script runs in private network and mount
# namespaces with nginx as the update host (benchmarks/update-host.sh). Both tools use the plain
# URL, trust the test CA and check the certificate.
# Ours is a tiny driver (orvane-bench-download) that calls downloadToFile once on a worker thread.
# Both write to /dev/shm, and the served file lives there too, so disk speed does not set the pace.
# nginx logs each request's protocol and cipher, printed per tool at the end so that like is
# compared with like. The machine may be shared: the load average is printed before and after,
# and the per-round ratios matter more than the absolute speeds.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
rounds=${ROUNDS:-5}
ours=$build/benchmarks/orvane-bench-download
certs=$build/tests/support/certs
size_mb=${SIZE_MB:-1024}
size=$((size_mb * 1024 * 1024))

# shellcheck source=update-host.sh
source "$repo/benchmarks/update-host.sh"
enter_bench_namespace download.sh "$build" orvane-bench-download /usr/bin/time
open_bench_namespace download
mkdir -p "$work/out"
data=$work/www/orvane-suite/payload.bin
echo "Writing a $size_mb MiB file in $work ..."
head -c "$size" /dev/urandom >"$data"
chmod 644 "$data"
listen_options=ssl
[[ ${HTTP2:-} == 1 ]] && listen_options="ssl http2"
start_update_host '$http_user_agent|$server_protocol|$ssl_protocol|$ssl_cipher|$status' "$listen_options"
url=https://$host/orvane-suite/payload.bin

results=$work/results
: >"$results"
# Runs one tool under /usr/bin/time and records "label wall-seconds peak-KiB cpu-seconds".
measure() {
    local label=$1 out=$2
    shift 2
    /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "$@" >/dev/null
    [[ $(stat -c %s "$out") == "$size" ]] || { echo "download.sh: $label got a short file" >&2; exit 1; }
    if [[ ! -e $work/checked-$label-$size ]]; then
        cmp -s "$data" "$out" || { echo "download.sh: $label got different bytes" >&2; exit 1; }
        touch "$work/checked-$label-$size"
    fi
    rm -f "$out"
    read -r wall rss user sys <"$work/time.txt"
    [[ -n ${recording:-} ]] && echo "$label $wall $rss $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" \
        >>"${results_at_rate:-$results}"
    return 0
}
run_curl() {
    measure curl "$work/out/curl.bin" curl -sS --cacert "$certs/test-ca.pem" -o "$work/out/curl.bin" "$url"
}
run_ours() {
    measure ours "$work/out/ours.bin" "$ours" "$certs/test-ca.pem" "$url" "$work/out/ours.bin"
}
variant=${OURS_ENV:-}${VARIANT_BIN:-}
run_variant() {
    # shellcheck disable=SC2086 # OURS_ENV is a list of assignments
    measure variant "$work/out/variant.bin" env ${OURS_ENV:-} "${VARIANT_BIN:-$ours}" "$certs/test-ca.pem" "$url" \
        "$work/out/variant.bin"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# One unmeasured run of each warms caches and checks the bytes.
recording=
run_curl; run_ours; [[ -z $variant ]] || run_variant
recording=1
# Rounds alternate which tool goes first, so neither always runs on a cooler or warmer machine.
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2 == 1)); then
        run_curl; run_ours; [[ -z $variant ]] || run_variant
    else
        [[ -z $variant ]] || run_variant; run_ours; run_curl
    fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# At link rate: a smaller file over the shaped loopback, where the network sets the pace.
link_rounds=${LINK_ROUNDS:-3}
link_results=$work/link-results
: >"$link_results"
if ((link_rounds > 0)); then
    link_mb=${LINK_MB:-48}
    head -c "$((link_mb * 1024 * 1024))" "$data" >"$work/www/orvane-suite/link.bin"
    chmod 644 "$work/www/orvane-suite/link.bin"
    data=$work/www/orvane-suite/link.bin
    size=$((link_mb * 1024 * 1024))
    url=https://$host/orvane-suite/link.bin
    shape_loopback "${LINK_RATE:-100mbit}"
    results_at_rate=$link_results
    for ((round = 1; round <= link_rounds; round++)); do
        if ((round % 2 == 1)); then run_curl; run_ours; else run_ours; run_curl; fi
    done
    unshape_loopback
fi

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
echo "$size_mb MiB over loopback TLS from nginx, $rounds alternating rounds (build type ${build_type:-none}, $(nproc) CPUs)"
echo "  load average before: $load_before  after: $load_after"
echo "  negotiated (user agent | protocol | TLS | cipher | status), count:"
sort "$work/logs/access.log" | uniq -c | sed 's/^ */    /'
status=0
# The awk function both summaries use: the median of a[1..n], which it sorts.
awk_median='
function median(a, n,    i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}'
awk -v size="$((size_mb * 1024 * 1024))" -v extra="${OURS_ENV:-} ${VARIANT_BIN:-}" "$awk_median"'
function goal(ok) { if (!ok) missed++; return ok ? "met" : "MISSED" }
{
    printf "  run %-9s %7.2f s  %7.1f MiB/s  CPU %5.2f s  peak RSS %6.1f MiB\n", $1, $2, size / 1048576 / $2, $4, $3 / 1024
    n[$1]++; wall[$1, n[$1]] = $2; cpu[$1, n[$1]] = $4
    if ($1 != "curl" && $3 > rss[$1]) rss[$1] = $3
}
END {
    for (i = 1; i <= n["curl"]; i++) { c[i] = wall["curl", i]; cc[i] = cpu["curl", i] }
    tc = median(c, n["curl"]); ctc = median(cc, n["curl"])
    printf "Median per tool\n"
    printf "  %-20s %7.2f s  %7.1f MiB/s  CPU %5.2f s\n", "curl", tc, size / 1048576 / tc, ctc
    for (label in n) {
        if (label == "curl") continue
        for (i = 1; i <= n[label]; i++) {
            t[i] = wall[label, i]; tcpu[i] = cpu[label, i]
            r[i] = wall["curl", i] / wall[label, i]; rc[i] = cpu[label, i] / cpu["curl", i]
        }
        to = median(t, n[label]); cto = median(tcpu, n[label]); pr = median(r, n[label]); pc = median(rc, n[label])
        name = (label == "ours") ? "ours" : "variant: " extra
        printf "  %-20s %7.2f s  %7.1f MiB/s  CPU %5.2f s  peak RSS %.1f MiB\n", name, to, size / 1048576 / to, cto, rss[label] / 1024
        printf "    throughput ratio ours/curl %.3f of medians, %.3f median of per-round ratios\n", tc / to, pr
        printf "    CPU ratio ours/curl %.3f of medians, %.3f median of per-round ratios\n", cto / ctc, pc
        if (label == "ours") {
            printf "    goal throughput >= 0.9: %s; goal CPU <= 1.3: %s; goal peak RSS < 64 MiB: %s\n", \
                goal(pr >= 0.9), goal(pc <= 1.3), goal(rss[label] < 65536)
        }
    }
    if (missed) printf "%d goal(s) MISSED\n", missed
    else printf "all goals met\n"
    exit missed ? 1 : 0
}' "$results" || status=1

if [[ -s $link_results ]]; then
    echo "${link_mb} MiB at ${LINK_RATE:-100mbit} (shaped loopback), $link_rounds alternating rounds"
    awk -v size="$size" "$awk_median"'
    { n[$1]++; wall[$1, n[$1]] = $2; printf "  run %-5s %7.2f s  %7.2f MiB/s\n", $1, $2, size / 1048576 / $2 }
    END {
        for (i = 1; i <= n["ours"]; i++) r[i] = wall["curl", i] / wall["ours", i]
        m = median(r, n["ours"])
        ok = m >= 0.98
        printf "    throughput ratio ours/curl at link rate %.3f (median of per-round ratios)  goal >= 0.98: %s\n", m, ok ? "met" : "MISSED"
        exit ok ? 0 : 1
    }' "$link_results" || status=1
fi
exit "$status"
