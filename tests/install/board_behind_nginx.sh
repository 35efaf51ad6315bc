#!/usr/bin/env bash
# The nginx example as shipped, run by real nginx on loopback in front of two
# real boards on one database: a client from another loopback address is
# what each board sees (a forged X-Forwarded-For is not), requests reach
# both boards, one picture always the same board, and an upload over 1 MB
# stops at the proxy.
# Usage: board_behind_nginx.sh <skerrow-board> <nginx example>
set -euo pipefail
board="$1"
example="$2"
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}
trap 'stop_all; cleanup' EXIT
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# wait_for URL: until it answers 200.
wait_for() {
    local code=""
    for _ in $(seq 150); do
        code="$(curl -s -o /dev/null -w '%{http_code}' "$1" || true)"
        [ "$code" = 200 ] && return 0
        sleep 0.1
    done
    fail "$1 answers '$code'"
}

# Both boards on one database, as the example's comment starts them.
ports=("$(free_port)" "$(free_port)")
for i in 0 1; do
    "$board" --db "$scratch/board.sqlite" --host 127.0.0.1 --port "${ports[i]}" --workers 1 --trust-proxy \
        --connections-per-address 1000 2>"$scratch/board$i.log" &
    pids+=($!)
    wait_for "http://127.0.0.1:${ports[i]}/healthz"
done

# The example with only its addresses changed: loopback and the test's ports.
proxy_port="$(free_port)"
mkdir -p "$scratch/nginx/logs" "$scratch/nginx/temp"
chmod 755 "$scratch" "$scratch/nginx"
chmod 1777 "$scratch/nginx/temp"
sed -e "s/listen 80;/listen 127.0.0.1:$proxy_port;/; /listen \[::\]:80;/d" \
    -e "s/127\.0\.0\.1:8080/127.0.0.1:${ports[0]}/; s/127\.0\.0\.1:8081/127.0.0.1:${ports[1]}/" \
    "$example" >"$scratch/nginx/site.conf"
[ "$(grep -c "127.0.0.1:${ports[0]}" "$scratch/nginx/site.conf")" -eq 2 ] || fail "the example's upstreams were not found"
cat >"$scratch/nginx/nginx.conf" <<EOF
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/logs/error.log;
worker_processes 1;
events { worker_connections 64; }
http {
    access_log $scratch/nginx/logs/access.log;
    client_body_temp_path $scratch/nginx/temp/body;
    proxy_temp_path $scratch/nginx/temp/proxy;
    fastcgi_temp_path $scratch/nginx/temp/fastcgi;
    uwsgi_temp_path $scratch/nginx/temp/uwsgi;
    scgi_temp_path $scratch/nginx/temp/scgi;
    include $scratch/nginx/site.conf;
}
EOF
nginx -t -e stderr -p "$scratch/nginx" -c "$scratch/nginx/nginx.conf" >"$scratch/nginx-t.log" 2>&1 ||
    fail "nginx -t: $(cat "$scratch/nginx-t.log")"
nginx -e stderr -p "$scratch/nginx" -c "$scratch/nginx/nginx.conf" -g 'daemon off;' 2>"$scratch/nginx.log" &
pids+=($!)
proxy="http://127.0.0.1:$proxy_port"
# The client comes from another loopback address than the proxy's, so the
# boards can tell the forwarded address from the connection's.
client=127.0.0.2
fetch() { curl -s --interface "$client" -o /dev/null -w '%{http_code}' "$@"; }
for _ in $(seq 100); do [ "$(fetch "$proxy/healthz" || true)" = 200 ] && break; sleep 0.1; done
[ "$(fetch "$proxy/healthz")" = 200 ] || fail "/healthz through the proxy: $(cat "$scratch/nginx.log")"

for _ in 1 2 3 4 5; do
    [ "$(fetch "$proxy/")" = 200 ] || fail "/ through the proxy"
done
for _ in 1 2 3 4 5; do
    [ "$(fetch -H 'X-Forwarded-For: 203.0.113.9' "$proxy/api/boards")" = 200 ] || fail "/api/boards through the proxy"
done
# Both boards served; each saw the client's own address, never the
# connection's nor a forged one.
grep -h " GET /api/boards 200 " "$scratch/board0.log" "$scratch/board1.log" | grep -q " $client GET" ||
    fail "no board saw the forged request from $client"
for i in 0 1; do
    grep -q " $client GET / 200 " "$scratch/board$i.log" || fail "board $i saw no GET / from $client: $(cat "$scratch/board$i.log")"
    others="$(grep -E ' (GET|POST|HEAD) ' "$scratch/board$i.log" | grep -v -e "^[^ ]* $client " -e ' GET /healthz ' || true)"
    [ -z "$others" ] || fail "board $i took requests from another address than $client: $others"
done

# One picture always from the same board, so it is made once.
for _ in 1 2 3 4; do fetch "$proxy/replays/7.gif" >/dev/null; done
asked="$(for i in 0 1; do grep -c 'GET /replays/7.gif ' "$scratch/board$i.log" || true; done | tr '\n' ' ')"
[ "$asked" = "4 0 " ] || [ "$asked" = "0 4 " ] || fail "the picture was asked of both boards: $asked"

# An upload over 1 MB stops at the proxy; one of 1 MB passes to a board,
# which refuses it as no replay.
head -c $((1024 * 1024 + 1)) /dev/zero >"$scratch/big"
[ "$(fetch --data-binary @"$scratch/big" -H 'Content-Type: application/octet-stream' "$proxy/api/replays")" = 413 ] ||
    fail "an upload over 1 MB was not refused"
grep -q 'POST /api/replays' "$scratch/board0.log" "$scratch/board1.log" && fail "an upload over 1 MB reached a board"
head -c $((1024 * 1024)) /dev/zero >"$scratch/limit"
code="$(fetch --data-binary @"$scratch/limit" -H 'Content-Type: application/octet-stream' "$proxy/api/replays")"
[ "$code" != 413 ] || fail "an upload of 1 MB was refused as too large"
grep -h "POST /api/replays $code " "$scratch/board0.log" "$scratch/board1.log" | grep -q " $client POST" ||
    fail "the 1 MB upload did not reach a board from $client"
echo "PASS: nginx on port $proxy_port in front of boards on ${ports[*]}"
