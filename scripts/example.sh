#!/usr/bin/env bash
# Installs what is needed, builds ksc and compiles the bundled example
# (examples/measure.kss with its include file), then shows what the
# compiler wrote.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-release -j"${JOBS:-2}" --target ksc

out=out/example
rm -rf "$out"
mkdir -p "$out"
example=${1:-examples/measure.kss}
status=0
./build-release/ksc -s -g -p"$out" "$example" || status=$?
echo
echo "ksc exit status: $status"
echo "files in $out:"
ls -l "$out"
for app in "$out"/*.app; do
  [ -f "$app" ] || continue
  echo
  echo "configuration file $app:"
  cat "$app"
done
exit "$status"
