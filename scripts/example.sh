#!/usr/bin/env bash
# Installs what is needed, builds ksc and ksrun, compiles the bundled
# example (examples/measure.kss with its include file), shows what the
# compiler wrote, and runs the application on the simulated instrument
# (with the key script beside the source, when there is one).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-release -j"${JOBS:-2}" --target ksc ksrun

out=out/example
rm -rf "$out"
mkdir -p "$out"
example=${1:-examples/measure.kss}
status=0
./build-release/bin/ksc -s -g -p"$out" "$example" || status=$?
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
[ "$status" -eq 0 ] || exit "$status"

app="$out/$(basename "${example%.*}").ksa"
keys="${example%.*}.keys"
echo
echo "running $app on the simulated instrument:"
run=(./build-release/bin/ksrun "$app" --display text)
[ -f "$keys" ] && run+=(--keys "$keys")
"${run[@]}" || status=$?
echo "ksrun exit status: $status"
exit "$status"
