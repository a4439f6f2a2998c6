#!/usr/bin/env bash
# Runs one harness for a while over its committed seeds.
#   fuzz/run.sh <harness> <seed folder> <work folder> [seconds] [libFuzzer options...]
# New inputs go to <work>/corpus (the seed folder stays as committed); an input
# that fails is kept as <work>/artifacts/crash-<sha1> (or leak-, timeout-, oom-),
# and can be replayed with `<harness> <that file>`.
set -euo pipefail
harness=$1 seeds=$2 work=$3 seconds=${4:-20}
shift $(( $# < 4 ? $# : 4 ))
mkdir -p "$work/corpus" "$work/artifacts"
# Standard output is closed for the code under test (its console lines), not
# for libFuzzer's own reports, which go to standard error.
exec "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$@" \
  "$work/corpus" "$seeds"
