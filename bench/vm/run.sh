#!/usr/bin/env bash
# Runs each program of this folder with ksrun, with lua5.4 and with LuaJIT's
# interpreter alone (luajit -joff), several times each, and prints the mean
# times and the ratios ksrun / lua5.4 and ksrun / luajit. The runs of the
# three alternate, so that a change of the machine's load during the
# measurement weighs on all alike. A Lua program whose output under luajit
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
now() { date +%s%N; }  # nanoseconds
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
    t0=$(now); "$build/bin/ksrun" "$work/$p.ksa" >/dev/null; t1=$(now)
    lua5.4 "$here/$p.lua" >/dev/null; t2=$(now)
    k=$((k + t1 - t0)) l=$((l + t2 - t1))
    if [ -n "$usejit" ]; then
      t0=$(now); luajit -joff "$here/$p.lua" >/dev/null; t1=$(now)
      j=$((j + t1 - t0))
    fi
  done
  awk -v p="$p" -v k="$k" -v l="$l" -v j="$j" -v n="$runs" 'BEGIN {
    if (j > 0) printf "%-10s %9.3f %9.3f %9.3f %9.2f %9.2f\n", p, k / n / 1e9, l / n / 1e9, j / n / 1e9, k / l, k / j
    else printf "%-10s %9.3f %9.3f %9s %9.2f %9s\n", p, k / n / 1e9, l / n / 1e9, "-", k / l, "-"
  }'
done
