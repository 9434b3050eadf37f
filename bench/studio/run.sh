#!/usr/bin/env bash
# Times KSStudio on the 56,000-line benchmark program (bench/compile/gen.py)
# with a faulty line added at its end: open, keystroke, typing at a quick
# typist's pace, page scroll, F7 to the caret on the error, and the longest
# gaps of the event loop while typing, during that build and after it; then
# a debug session under orvsim on the same program with 220 private
# routines instead of 240 (52,000 lines: orvsim loads applications of up to
# 1 MiB, and the whole program's is 1.1 MB) and a global sub put first in
# place of its last (a session starts in a global sub among the first
# twenty routines): started there, three steps over, run through a loop to
# a breakpoint on its last statement, stop, with the longest gap during it. Under QTest's offscreen
# platform, no display needed.
# Usage: bench/studio/run.sh [BUILD_DIR]   (default build-release, configured
#   and built here with the environment's parts)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="$(realpath -m "${1:-$root/build-release}")"
if [ ! -x "$build/bin/studio_bench" ] || [ ! -x "$build/bin/orvsim" ] || [ ! -f "$build/bin/sysfun.ksd" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_STUDIO=ON >/dev/null
  cmake --build "$build" -j2 --target studio_bench orvsim ksc >/dev/null
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/compile/gen.py" "$work" >/dev/null
# An undefined name in the last statement of the last routine: the compile
# reads the whole program and stops there. The debug session stops on the
# last statement of its own program.
python3 - "$root/bench/compile" "$work" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import gen
work = sys.argv[2]
p = work + '/big.kss'
lines = open(p, newline='').read().split('\n')
at = max(i for i, l in enumerate(lines) if l.startswith('End G'))
lines.insert(at, '  n = NoSuchName')
open(p, 'w', newline='').write('\n'.join(lines))
print(at + 1, file=open(p + '.line', 'w'))
gen.LOCAL_ROUTINES = 220
gen.GLOBAL_SUBS = 19
lines = gen.kestrel().split('\n')
# A session starts in a global sub among the program's first twenty
# routines: one goes before the others (in place of the twentieth global
# sub, the most a program may have), its last statement after a loop of a
# thousand turns.
first = next(i for i, l in enumerate(lines) if l.startswith('Sub ') or l.startswith('Function '))
lines[first:first] = ['Global Sub Probe', '  Dim i As Integer', '  g0000 = 1', '  g0001 = 2.5', '  g0002 = "probe"',
                      '  For i = 1 To 1000', '    g0000 = g0000 + i', '  Next i', '  g0004 = g0000', 'End Probe', '']
open(work + '/debug.kss', 'w', newline='\n').write('\n'.join(lines))
print(first + 9, 'Probe', file=open(work + '/debug.at', 'w'))
PY
read -r last entry < "$work/debug.at"
QT_QPA_PLATFORM=offscreen "$build/bin/studio_bench" "$work/big.kss" "$(cat "$work/big.kss.line")"
QT_QPA_PLATFORM=offscreen "$build/bin/studio_bench" --debug "$work/debug.kss" "$entry" "$last"
