#!/usr/bin/env bash
# Compile-time benchmark: ksc on a large generated program against
# `luac5.4 -p` on a Lua program of the same shape, and the fixed cost of
# compiling a one-line program. Needs hyperfine, lua5.4 and GNU time.
#
# usage: bench/compile/run.sh [path/to/ksc]
# Without an argument the compiler is built optimised in build-bench/.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
if [ $# -ge 1 ]; then
  ksc="$(realpath "$1")"
else
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build-bench" -j2 --target ksc >/dev/null
  ksc="$root/build-bench/bin/ksc"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for tool in hyperfine luac5.4 /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$ksc" ] || { echo "no compiler at $ksc" >&2; exit 1; }

python3 "$here/gen.py" "$work"
cd "$work"
export SOURCE_DATE_EPOCH=1094465700 TZ=UTC

# The large program must compile; show its statistics once.
if ! "$ksc" /s big.kss > big.out; then
  cat big.out
  echo "the generated program does not compile" >&2
  exit 1
fi
sed -n '/STATISTICS/,/CodeLen/p' big.out
echo "source lines: $(wc -l < big.kss) (Kestrel), $(wc -l < big.lua) (Lua)"
echo

: > small.lua
hyperfine -N --warmup 3 --min-runs 20 --export-json times.json \
  -n "ksc big.kss" "$ksc big.kss" \
  -n "luac5.4 -p big.lua" "luac5.4 -p big.lua" \
  -n "ksc small.kss" "$ksc small.kss" \
  -n "luac5.4 -p (empty)" "luac5.4 -p small.lua" >/dev/null

peak() {  # peak resident set in KiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'
}

python3 - "$work/times.json" "$(peak "$ksc" big.kss)" "$(peak luac5.4 -p big.lua)" \
  "$(peak "$ksc" small.kss)" "$(peak luac5.4 -p small.lua)" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
mem = {"ksc big.kss": sys.argv[2], "luac5.4 -p big.lua": sys.argv[3],
       "ksc small.kss": sys.argv[4], "luac5.4 -p (empty)": sys.argv[5]}
print(f"{'command':<22}{'mean ms':>10}{'stddev':>9}{'min ms':>9}{'peak KiB':>10}")
for name in mem:
    r = runs.get(name)
    if not r:
        continue
    print(f"{name:<22}{r['mean']*1e3:>10.2f}{r['stddev']*1e3:>9.2f}{r['min']*1e3:>9.2f}{mem[name]:>10}")
big, lua = runs.get("ksc big.kss"), runs.get("luac5.4 -p big.lua")
small, empty = runs.get("ksc small.kss"), runs.get("luac5.4 -p (empty)")
print()
if big and lua:
    print(f"ksc / luac5.4 on the large program:    {big['mean'] / lua['mean']:.2f}x (target 0.60x or better)")
if small and empty:
    print(f"ksc one-line / luac5.4 on empty file:  {small['mean'] / empty['mean']:.2f}x (target 1.50x or better)")
# On a loaded machine the means carry the other processes' noise; the
# fastest runs show what the programs themselves cost.
if big and lua and small and empty:
    print(f"by the fastest runs: {big['min'] / lua['min']:.2f}x and {small['min'] / empty['min']:.2f}x")
PY
