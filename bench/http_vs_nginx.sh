#!/usr/bin/env bash
# Requests per second for a 100 KB JPEG under 32 connections with
# "Connection: close", and throughput for one 50 MB file, against nginx with
# the same files in the same run. Each pair runs ROUNDS times, alternating;
# medians and ratios are printed at the end.
#
#   bench/http_vs_nginx.sh [build/pagewright]     (needs ports 8765, 8766, 18766 free)
set -euo pipefail
exe="$(realpath "${1:-$(dirname "$0")/../build/pagewright}")"
ROUNDS="${ROUNDS:-5}"
DURATION="${DURATION:-8s}"
NGINX_PORT=18766

if ! command -v wrk >/dev/null || ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y --no-install-recommends wrk nginx-light >/dev/null;
  else sudo apt-get install -y --no-install-recommends wrk nginx-light >/dev/null; fi
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

base=$(mktemp -d)
cleanup() {
  [ -n "${pw_pid:-}" ] && kill "$pw_pid" 2>/dev/null && wait "$pw_pid" 2>/dev/null
  [ -f "$base/nginx.pid" ] && kill "$(cat "$base/nginx.pid")" 2>/dev/null
  rm -rf "$base"
}
trap cleanup EXIT
mkdir -p "$base/bin" "$base/files" "$base/frontend/out"
chmod 755 "$base"  # nginx workers run as an unprivileged user
cp "$exe" "$base/bin/pagewright"
head -c 102400 /dev/urandom > "$base/files/photo.jpg"
head -c 52428800 /dev/urandom > "$base/files/big.mp4"
echo ok > "$base/frontend/out/index.html"

cat > "$base/nginx.conf" <<CONF
worker_processes auto;
pid $base/nginx.pid;
error_log $base/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  sendfile on;
  types { image/jpeg jpg; video/mp4 mp4; }
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location /files/ { alias $base/files/; }
  }
}
CONF
"$NGINX" -c "$base/nginx.conf"
"$base/bin/pagewright" 2>/dev/null >/dev/null &
pw_pid=$!
until (exec 3<>/dev/tcp/127.0.0.1/8766) 2>/dev/null; do sleep 0.05; done

# wrk reports failed responses as "Non-2xx"; a run with any is void.
checked_wrk() {
  local out; out=$(wrk "$@")
  if grep -q "Non-2xx" <<<"$out"; then echo "error responses from $*" >&2; echo "$out" >&2; exit 1; fi
  echo "$out"
}
rps() { checked_wrk -t2 -c32 -d"$DURATION" -H "Connection: close" "$1" | awk '/Requests\/sec/ {print $2}'; }
# Transfer rate in MB/s of back-to-back downloads of the 50 MB file on one connection at a time.
mbps() {
  checked_wrk -t1 -c1 -d"$DURATION" -H "Connection: close" "$1" |
    awk '/Transfer\/sec/ {v=$2; u=substr(v, length(v)-1); n=substr(v, 1, length(v)-2);
         if (u=="GB") n*=1024; else if (u=="KB") n/=1024; print n}'
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

ours_rps=(); nginx_rps=(); ours_mbps=(); nginx_mbps=()
for round in $(seq "$ROUNDS"); do
  ours_rps+=("$(rps http://127.0.0.1:8766/files/photo.jpg)")
  nginx_rps+=("$(rps http://127.0.0.1:$NGINX_PORT/files/photo.jpg)")
  ours_mbps+=("$(mbps http://127.0.0.1:8766/files/big.mp4)")
  nginx_mbps+=("$(mbps http://127.0.0.1:$NGINX_PORT/files/big.mp4)")
  echo "round $round: rps ours ${ours_rps[-1]} nginx ${nginx_rps[-1]}; MB/s ours ${ours_mbps[-1]} nginx ${nginx_mbps[-1]}"
done
o_r=$(printf '%s\n' "${ours_rps[@]}" | median); n_r=$(printf '%s\n' "${nginx_rps[@]}" | median)
o_t=$(printf '%s\n' "${ours_mbps[@]}" | median); n_t=$(printf '%s\n' "${nginx_mbps[@]}" | median)
echo "median requests/s, 100 KB JPEG, 32 connections: ours $o_r, nginx $n_r, ratio $(awk -v a="$o_r" -v b="$n_r" 'BEGIN {printf "%.2f", a/b}')"
echo "median throughput, 50 MB file: ours $o_t MB/s, nginx $n_t MB/s, ratio $(awk -v a="$o_t" -v b="$n_t" 'BEGIN {printf "%.2f", a/b}')"
