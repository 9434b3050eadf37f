#!/usr/bin/env bash
# Runs each program of this folder with ksrun and with lua5.4, several
# times each, and prints the mean times and their ratio (ksrun / lua).
# Usage: bench/vm/run.sh [BUILD_DIR]   (default: build-release, built here)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="${1:-$root/build-release}"
if [ ! -x "$build/sim/ksrun" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target ksc ksrun >/dev/null
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-5}
mean() {  # command... -> mean seconds over $runs runs
  local total=0 t0 t1
  for _ in $(seq "$runs"); do
    t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N)
    total=$(echo "$total + $t1 - $t0" | bc -l)
  done
  echo "$total / $runs" | bc -l
}
printf '%-10s %10s %10s %8s\n' program ksrun lua5.4 ratio
for p in loop fib strings array records; do
  cp "$here/$p.kss" "$work/"
  (cd "$work" && "$build/ksc" "$p.kss" >/dev/null)
  k=$(mean "$build/sim/ksrun" "$work/$p.ksa")
  l=$(mean lua5.4 "$here/$p.lua")
  printf '%-10s %10.3f %10.3f %8.2f\n' "$p" "$k" "$l" "$(echo "$k / $l" | bc -l)"
done
