#!/usr/bin/env bash
# Makes the README's screenshots of KSStudio under a virtual X server:
# doc/screenshots/ksstudio-project.png (an example project open),
# doc/screenshots/ksstudio-find.png (the find bar and Find in Files' results),
# doc/screenshots/ksstudio-folding.png (folded routines, a commented selection),
# doc/screenshots/ksstudio-completion.png and ksstudio-calltip.png (the
# completion list and a call tip while a call is typed),
# doc/screenshots/ksstudio-build-error.png (a failed build, its error marked
# under the line), doc/screenshots/ksstudio-debug.png (a debug session on
# orvsim halted at a breakpoint, with watches),
# doc/screenshots/ksstudio-debug-string.png (halted in a routine whose
# "String * 30" parameter is watched whole),
# doc/screenshots/ksstudio-variables.png (the Variables and Call Stack
# windows, halted on a conditional breakpoint with the caller's frame
# selected), and the pages of the preference sheets.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build -j"${JOBS:-2}" --target ksstudio_screenshots

mkdir -p doc/screenshots
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24 -dpi 96" \
  ./build/bin/ksstudio_screenshots "$PWD" doc/screenshots
