#!/usr/bin/env bash
# Makes the README's screenshots of KSStudio under a virtual X server:
# doc/screenshots/ksstudio-project.png (an example project open),
# doc/screenshots/ksstudio-build-error.png (a failed build, the caret on the
# error), doc/screenshots/ksstudio-debug.png (a debug session on orvsim
# halted at a breakpoint, with watches), and the pages of the preference
# sheets.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build -j"${JOBS:-2}" --target ksstudio_screenshots

mkdir -p doc/screenshots
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24 -dpi 96" \
  ./build/studio/app/ksstudio_screenshots "$PWD" doc/screenshots
