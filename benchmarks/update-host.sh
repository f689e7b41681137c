# Sourced by the benchmark scripts inside their private network namespace: nginx as the update
# host on 127.0.0.1:443 with the test certificates, serving $work/www, one access-log line per
# request ("URI STATUS BYTES_SENT") in $work/logs/access.log.
#
# start_update_host WORK CERTS HOST: sets nginx_pid; returns once the host answers.
start_update_host() {
    local work=$1 certs=$2 host=$3
    mkdir -p "$work/logs" "$work/nginx-tmp"
    cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
    log_format bench '\$request_uri \$status \$bytes_sent';
    access_log $work/logs/access.log bench;
    client_body_temp_path $work/nginx-tmp;
    proxy_temp_path $work/nginx-tmp;
    fastcgi_temp_path $work/nginx-tmp;
    uwsgi_temp_path $work/nginx-tmp;
    scgi_temp_path $work/nginx-tmp;
    sendfile on;
    server {
        listen 127.0.0.1:443 ssl;
        server_name $host;
        ssl_certificate $certs/update-host.pem;
        ssl_certificate_key $certs/update-host.key;
        root $work/www;
        default_type application/octet-stream;
    }
}
CONF
    touch "$work/logs/access.log"
    nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' 2>>"$work/logs/error.log" &
    nginx_pid=$!
    for _ in $(seq 50); do
        curl -s -o /dev/null --cacert "$certs/test-ca.pem" "https://$host/" && break
        sleep 0.1
    done
}
