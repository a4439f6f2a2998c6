#!/usr/bin/env bash
# Time from process start to a listening WebSocket port, and the idle resident
# memory of the server, on a copy of the built executable in a temporary base
# directory. Needs port 8765 free.
#
#   bench/server_startup.sh [build/pagewright]
set -euo pipefail
exe="${1:-$(dirname "$0")/../build/pagewright}"
base=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$base"' EXIT
mkdir -p "$base/bin"
cp "$exe" "$base/bin/pagewright"

start=$(date +%s%N)
"$base/bin/pagewright" 2>"$base/log" &
pid=$!
until (exec 3<>/dev/tcp/127.0.0.1/8765) 2>/dev/null; do
  kill -0 "$pid" 2>/dev/null || { cat "$base/log"; exit 1; }
  sleep 0.002
done
ready=$(date +%s%N)
sleep 2
rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
echo "start to listening: $(( (ready - start) / 1000000 )) ms"
echo "idle resident memory: $(( rss_kb / 1024 )) MiB ($rss_kb kB)"
awk -v kb="$rss_kb" 'BEGIN {printf "idle resident memory / 30 MB: %.2f (target <= 1)\n", kb * 1024 / 30e6}'
