#!/usr/bin/env bash
# usage: compare_digests.sh DEFAULT_RENDERER X87_RENDERER WORK_DIR X87_LIBRARY...
# Checks that the x87 libraries hold no SSE arithmetic (so they compute as the
# 32-bit programs do), then runs both renderers side by side and requires the
# same digests, line for line.
set -euo pipefail
default=$1 x87=$2 work=$3
shift 3

# Every SSE instruction on scalars or vectors of floats but the moves and the
# bitwise ones (a register cleared with xorps), which round nothing.
sse=$(objdump -d "$@" | awk '{ for (i = 1; i <= NF; i++)
  if ($i ~ /^(cvt[a-z0-9]+|[a-z]+(ss|sd|ps|pd))$/ && $i !~ /^(mov|unpck|f|and|or|xor)/) print $i }' | sort -u)
if [ -n "$sse" ]; then
  echo "FAIL: SSE arithmetic in the x87 build:" $sse >&2
  exit 1
fi

"$default" > "$work/default.txt" &
pid=$!
"$x87" > "$work/x87.txt"
wait "$pid"

if ! cmp -s "$work/default.txt" "$work/x87.txt"; then
  echo "FAIL: the x87 build renders differently (first differences, default < > x87):" >&2
  diff "$work/default.txt" "$work/x87.txt" | head -20 >&2 || true
  exit 1
fi
echo "$(grep -c ' state ' "$work/x87.txt") cases, $(grep -c ' block ' "$work/x87.txt") blocks alike"
