#!/usr/bin/env bash
# Block-level updates against full updates, and resumed downloads, over HTTPS from nginx.
#
# Usage: benchmarks/blockupdate.sh [BUILD_DIR]   (default: build/ in the repository; run as root)
# Environment: TOTAL_MB (default 500) the size of the product, in 2,562 files; RATE (default 100mbit);
#              BLOCKS=independent packs the releases in the independent blocks of earlier publishers
#              (a full flush every 64 KiB) instead of chained ones, to compare the two.
#
# Prints, side by side with their goals:
#  - per package, the block map's size against the package (goal <= 0.5 %), and the package
#    against a plain deflate ZIP of the same tree at the same level made by bsdtar (goal <= 1.03);
#  - per case (a) 1 % of the files replaced, (b) 1 MB changed in the middle of the largest file,
#    (c) one file added, (d) only the version changed: the bytes nginx sent for the block update
#    against the compressed size of the changed blocks plus the map (goal <= 1.1), and the block
#    update's time against a full update's over a tbf-shaped link (goal <= 0.1 for a, b and d);
#  - downloads cut at 50 % and 90 % and resumed, over the shaped link and over unshaped loopback:
#    bytes sent against the package (goal <= 1.02).
# Exits 1 after printing every figure when a goal is missed, other non-zero when it cannot run.
#
# It runs in private network and mount namespaces with nginx as the update host and tbf on that
# namespace's loopback, which nothing else uses (benchmarks/update-host.sh). Work files go to
# /dev/shm where it can be written (about 4 GB for the default size), so that the install's flush
# to disk measures this program rather than other writers of the disk.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
driver=$build/benchmarks/orvane-bench-blockupdate
certs=$build/tests/support/certs
total_mb=${TOTAL_MB:-500}
rate=${RATE:-100mbit}

# shellcheck source=update-host.sh
source "$repo/benchmarks/update-host.sh"
enter_bench_namespace blockupdate.sh "$build" orvane-bench-blockupdate "bsdtar tc"
open_bench_namespace blockupdate "$build"
mkdir -p "$work/www/orvane-suite/bench"
chmod 755 "$work/www/orvane-suite/bench"
www=$work/www/orvane-suite/bench
start_update_host

run() { "$driver" "$certs/test-ca.pem" "$work" "$www" "https://$host/orvane-suite/bench/" "$work/logs/access.log" "$@"; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
run publish "$total_mb"

echo "Packages (deflate level 6, ${BLOCKS:-chained} blocks):"
package_status=0
for name in base a b c d; do
    package=$(stat -c %s "$www/$name.zip")
    map=$(stat -c %s "$www/$name.blockmap.json")
    (cd "$work/tree-$name" && bsdtar --format zip --options zip:compression-level=6 -cf "$work/plain.zip" .)
    plain=$(stat -c %s "$work/plain.zip")
    awk -v n="$name" -v p="$package" -v m="$map" -v q="$plain" 'BEGIN {
        printf "  %-4s package %.1f MB, block map %.3f MB = %.3f %% of it (goal <= 0.5 %%); bsdtar plain deflate %.1f MB, ratio %.4f (goal <= 1.03)\n",
            n, p / 1e6, m / 1e6, 100 * m / p, q / 1e6, p / q
        exit (100 * m / p <= 0.5 && p / q <= 1.03) ? 0 : 3 }' || package_status=$?
done
rm -f "$work/plain.zip"

shape_loopback "$rate"
echo "Updates over loopback shaped to $rate by tbf:"
# A missed goal is printed with its ratio; the run goes on, and the script exits 1 at its end.
update_status=0
run update || update_status=$?
echo "Resumed downloads over the same link:"
resume_status=0
run resume || resume_status=$?
unshape_loopback
# Unshaped, the bytes the server counts as sent include what sat in the socket buffers at the
# cut (the kernel lets them grow to tcp_rmem's and tcp_wmem's maximum); the client read each
# byte once.
echo "Resumed downloads over unshaped loopback (socket buffers up to $(awk '{print $3}' /proc/sys/net/ipv4/tcp_rmem) bytes):"
run resume || resume_status=$?
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
for status in "$package_status" "$update_status" "$resume_status"; do
    ((status == 0 || status == 3)) || exit "$status"
done
if ((package_status == 3 || update_status == 3 || resume_status == 3)); then
    echo "goal(s) MISSED"
    exit 1
fi
echo "all goals met"
