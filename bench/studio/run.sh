#!/usr/bin/env bash
# Times KSStudio on the 56,000-line benchmark program (bench/compile/gen.py)
# with a faulty line added at its end: open, keystroke, a caret move, typing
# at a quick typist's pace, page scroll, F7 to the caret on the error, and
# the longest gaps of the event loop while typing, during that build and
# after it; then a debug session under orvsim on the same program as
# generated (without the faulty line): started at its last global sub,
# three steps over, run to a breakpoint on that sub's last statement near
# the end of the text, stop, with the longest gap during it. Under QTest's
# offscreen platform, no display needed.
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
# reads the whole program and stops there.
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
p = work + '/big.kss'
text = open(p, newline='').read()
lines = text.split('\n')
at = max(i for i, l in enumerate(lines) if l.startswith('End G'))
entry = lines[at].split()[1]
# The debug session: the program as generated, started at its last global
# sub, with a breakpoint on that sub's last statement.
open(work + '/debug.kss', 'w', newline='').write(text)
print(at, entry, file=open(work + '/debug.at', 'w'))
lines.insert(at, '  n = NoSuchName')
open(p, 'w', newline='').write('\n'.join(lines))
print(at + 1, file=open(p + '.line', 'w'))
PY
read -r last entry < "$work/debug.at"
QT_QPA_PLATFORM=offscreen "$build/bin/studio_bench" "$work/big.kss" "$(cat "$work/big.kss.line")"
QT_QPA_PLATFORM=offscreen "$build/bin/studio_bench" --debug "$work/debug.kss" "$entry" "$last"
