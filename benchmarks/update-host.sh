# shellcheck shell=bash
# Sourced by the benchmark scripts that fetch from the update host. The installer keeps its
# endpoint policy (https, the update host, port 443) in the benchmarks too, so each script runs in
# private network and mount namespaces: nginx serves as the update host on 127.0.0.1:443 there with
# the test certificates, the host name resolves to it through a private /etc/hosts, and nothing
# else on the machine sees the server, the name or the shaping of that loopback.
#
# enter_bench_namespace NAME BUILD "TARGETS" "TOOLS"
#   Outside the namespaces: builds TARGETS and the test certificates, installs nginx when it is
#   missing, checks that TOOLS are there, and runs the script ($0 BUILD) again inside new network
#   and mount namespaces. Inside them it returns at once.
# open_bench_namespace NAME [BASE]
#   Inside: loopback up, no proxies, $host (the build's update host) resolving to 127.0.0.1;
#   $work a fresh folder under /dev/shm when it can be written, else under BASE (default /tmp),
#   with HOME and TMPDIR in it and $work/www/orvane-suite to serve. On exit nginx stops, the
#   shaping goes and $work is removed.
# start_update_host [LOG_FORMAT [LISTEN_OPTIONS]]
#   nginx serving $work/www with the certificates in $certs, one access-log line per request in
#   $work/logs/access.log (default format "URI STATUS BYTES_SENT"; LISTEN_OPTIONS default "ssl").
#   Sets nginx_pid; returns once the host answers, with the log empty.
# shape_loopback RATE / unshape_loopback
#   tbf at RATE on the namespace's loopback, with an Ethernet-sized MTU (tbf drops any packet
#   larger than its bucket); and back to unshaped.

enter_bench_namespace() {
    local name=$1 build=$2 targets=$3 tools=$4 tool
    [[ ${ORVANE_BENCH_NS:-} == 1 ]] && return 0
    # shellcheck disable=SC2086 # lists of names
    cmake --build "$build" --target $targets orvane_test_certificates >/dev/null
    if ! command -v nginx >/dev/null; then
        echo "$name: installing nginx ..."
        apt-get install -y nginx-light >/dev/null 2>&1 || apt-get install -y nginx >/dev/null
    fi
    for tool in $tools unshare ip curl; do
        command -v "$tool" >/dev/null || { echo "$name: $tool is required" >&2; exit 2; }
    done
    exec unshare --net --mount --fork env ORVANE_BENCH_NS=1 "$0" "$build"
}

open_bench_namespace() {
    local name=$1 base=${2:-/tmp}
    ip link set lo up
    unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
    host=$(sed -n 's/^ORVANE_UPDATE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
    [[ -d /dev/shm && -w /dev/shm ]] && base=/dev/shm
    work=$(mktemp -d "$base/orvane-$name.XXXXXX")
    nginx_pid=
    trap close_bench_namespace EXIT
    echo "127.0.0.1 $host" >"$work/hosts"
    mount --bind "$work/hosts" /etc/hosts
    export HOME=$work/home TMPDIR=$work/tmp
    mkdir -p "$HOME" "$TMPDIR" "$work/www/orvane-suite"
    # nginx's workers drop privileges, so what they serve must be readable by anyone.
    chmod 755 "$work" "$work/www" "$work/www/orvane-suite"
}

close_bench_namespace() {
    unshape_loopback
    if [[ -n $nginx_pid ]]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}

start_update_host() {
    local format=${1:-'$request_uri $status $bytes_sent'} listen=${2:-ssl}
    mkdir -p "$work/logs" "$work/nginx-tmp"
    cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 256; }
http {
    log_format bench '$format';
    access_log $work/logs/access.log bench;
    client_body_temp_path $work/nginx-tmp;
    proxy_temp_path $work/nginx-tmp;
    fastcgi_temp_path $work/nginx-tmp;
    uwsgi_temp_path $work/nginx-tmp;
    scgi_temp_path $work/nginx-tmp;
    sendfile on;
    types { application/json json; }
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:443 $listen;
        server_name $host;
        ssl_certificate $certs/update-host.pem;
        ssl_certificate_key $certs/update-host.key;
        root $work/www;
    }
}
CONF
    touch "$work/logs/access.log"
    nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' 2>>"$work/logs/error.log" &
    nginx_pid=$!
    local attempt
    for attempt in $(seq 50); do
        if curl -s -o /dev/null --cacert "$certs/test-ca.pem" "https://$host/"; then
            : >"$work/logs/access.log" # the log counts the benchmark's requests alone
            return 0
        fi
        sleep 0.1
    done
    echo "the update host did not answer after $attempt attempts: $(tail -n 3 "$work/logs/error.log")" >&2
    return 1
}

shape_loopback() {
    ip link set lo mtu 1500
    tc qdisc add dev lo root tbf rate "$1" burst 32kb latency 50ms
}

unshape_loopback() {
    tc qdisc del dev lo root 2>/dev/null || true
}
