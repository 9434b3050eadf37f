#!/usr/bin/env bash
# Times KSStudio on the 56,000-line benchmark program (bench/compile/gen.py)
# with a faulty line added at its end: open, keystroke, page scroll, F7 to
# the caret on the error, and the longest gap of the event loop during that
# build. Under QTest's offscreen platform, no display needed.
# Usage: bench/studio/run.sh [BUILD_DIR]   (default build-release, configured
#   and built here with the environment's parts)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="$(realpath -m "${1:-$root/build-release}")"
if [ ! -x "$build/bin/studio_bench" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_STUDIO=ON >/dev/null
  cmake --build "$build" -j2 --target studio_bench >/dev/null
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/compile/gen.py" "$work" >/dev/null
# An undefined name in the last statement of the last routine: the compile
# reads the whole program and stops there.
python3 - "$work/big.kss" <<'PY'
import sys
p = sys.argv[1]
lines = open(p, newline='').read().split('\n')
at = max(i for i, l in enumerate(lines) if l.startswith('End G'))
lines.insert(at, '  n = NoSuchName')
open(p, 'w', newline='').write('\n'.join(lines))
print(at + 1, file=open(p + '.line', 'w'))
PY
QT_QPA_PLATFORM=offscreen "$build/bin/studio_bench" "$work/big.kss" "$(cat "$work/big.kss.line")"
