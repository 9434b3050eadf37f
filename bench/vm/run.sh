#!/usr/bin/env bash
# Runs each program of this folder with ksrun, with lua5.4 and with LuaJIT's
# interpreter alone (luajit -joff), several times each, and prints the mean
# processor times (user and system, which a busy shared machine disturbs
# less than the elapsed time) and the ratios ksrun / lua5.4 and
# ksrun / luajit. The runs of the three alternate, so that a change of the
# machine's load during the measurement weighs on all alike. A Lua program whose output under luajit
# differs from lua5.4's (it uses what LuaJIT lacks) gets "-" in that column.
# Usage: bench/vm/run.sh [BUILD_DIR] [PROGRAM...]
#   BUILD_DIR defaults to build-release (configured and built here);
#   RUNS (default 5) sets the number of runs of each.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="$(realpath -m "${1:-$root/build-release}")"
shift || true
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(loop fib strings array records strfn byref math matrix)
if [ ! -x "$build/bin/ksrun" ] || [ ! -x "$build/bin/ksc" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF -DKESTREL_STUDIO=OFF >/dev/null
  cmake --build "$build" -j2 --target ksc ksrun >/dev/null
fi
command -v lua5.4 >/dev/null || { echo "run.sh: lua5.4 is not installed (scripts/deps.sh)" >&2; exit 1; }
jit=""
command -v luajit >/dev/null && jit=luajit || echo "run.sh: luajit is not installed: no third column" >&2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-5}
command -v /usr/bin/time >/dev/null || { echo "run.sh: /usr/bin/time is not installed (scripts/deps.sh)" >&2; exit 1; }
# The processor time of one run, in nanoseconds.
cpu() {
  /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null
  awk '{ printf "%d", ($1 + $2) * 1e9 }' "$work/time"
}
# Lua writes a whole Double with ".0" (lua5.4) and LuaJIT a large one with
# an exponent; Kestrel writes it without either. The programs print whole
# numbers only, so that all three write the same digits.
normal() { tr -d ' \r' | sed 's/\.0$//'; }
printf '%-10s %9s %9s %9s %9s %9s\n' program ksrun/s lua5.4/s luajit/s ksrun/lua ksrun/jit
for p in "${programs[@]}"; do
  cp "$here/$p.kss" "$work/"
  (cd "$work" && "$build/bin/ksc" "$p.kss" >/dev/null)
  # All must compute the same: the benchmark compares like with like.
  kout=$("$build/bin/ksrun" "$work/$p.ksa" | normal)
  lout=$(lua5.4 "$here/$p.lua" | normal)
  if [ "$kout" != "$lout" ]; then
    echo "run.sh: $p: ksrun wrote '$kout', lua5.4 '$lout'" >&2
    exit 1
  fi
  usejit=""
  if [ -n "$jit" ] && [ "$(luajit -joff "$here/$p.lua" 2>/dev/null | normal)" = "$lout" ]; then usejit=1; fi
  k=0 l=0 j=0
  for _ in $(seq "$runs"); do
    k=$((k + $(cpu "$build/bin/ksrun" "$work/$p.ksa")))
    l=$((l + $(cpu lua5.4 "$here/$p.lua")))
    [ -z "$usejit" ] || j=$((j + $(cpu luajit -joff "$here/$p.lua")))
  done
  awk -v p="$p" -v k="$k" -v l="$l" -v j="$j" -v n="$runs" 'BEGIN {
    if (j > 0) printf "%-10s %9.3f %9.3f %9.3f %9.2f %9.2f\n", p, k / n / 1e9, l / n / 1e9, j / n / 1e9, k / l, k / j
    else printf "%-10s %9.3f %9.3f %9s %9.2f %9s\n", p, k / n / 1e9, l / n / 1e9, "-", k / l, "-"
  }'
done
