#!/usr/bin/env bash
# Runs each program of this folder with ksrun and with lua5.4, several
# times each, and prints the mean times and their ratio (ksrun / lua).
# The runs of the two alternate, so that a change of the machine's load
# during the measurement weighs on both alike.
# Usage: bench/vm/run.sh [BUILD_DIR] [PROGRAM...]
#   BUILD_DIR defaults to build-release (configured and built here);
#   RUNS (default 5) sets the number of runs of each.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="$(realpath -m "${1:-$root/build-release}")"
shift || true
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(loop fib strings array records)
if [ ! -x "$build/bin/ksrun" ] || [ ! -x "$build/bin/ksc" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF -DKESTREL_STUDIO=OFF >/dev/null
  cmake --build "$build" -j2 --target ksc ksrun >/dev/null
fi
command -v lua5.4 >/dev/null || { echo "run.sh: lua5.4 is not installed" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-5}
now() { date +%s%N; }  # nanoseconds
printf '%-10s %10s %10s %8s\n' program ksrun/s lua5.4/s ratio
for p in "${programs[@]}"; do
  cp "$here/$p.kss" "$work/"
  (cd "$work" && "$build/bin/ksc" "$p.kss" >/dev/null)
  # Both must compute the same: the benchmark compares like with like.
  # (Lua writes a whole Double with ".0", Kestrel without.)
  kout=$("$build/bin/ksrun" "$work/$p.ksa" | tr -d ' \r')
  lout=$(lua5.4 "$here/$p.lua" | tr -d ' \r' | sed 's/\.0$//')
  if [ "$kout" != "$lout" ]; then
    echo "run.sh: $p: ksrun wrote '$kout', lua5.4 '$lout'" >&2
    exit 1
  fi
  k=0 l=0
  for _ in $(seq "$runs"); do
    t0=$(now); "$build/bin/ksrun" "$work/$p.ksa" >/dev/null; t1=$(now)
    lua5.4 "$here/$p.lua" >/dev/null; t2=$(now)
    k=$((k + t1 - t0)) l=$((l + t2 - t1))
  done
  awk -v p="$p" -v k="$k" -v l="$l" -v n="$runs" \
    'BEGIN { printf "%-10s %10.3f %10.3f %8.2f\n", p, k / n / 1e9, l / n / 1e9, k / l }'
done
