#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a short time
# over its corpus (tests/fuzz/corpus/*). New inputs go to a scratch copy;
# a crash leaves its input in build-fuzz/ and fails the script.
#
# usage: scripts/fuzz.sh [seconds per harness, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-30}
JOBS=${JOBS:-2}
if ! command -v clang++ >/dev/null; then
  echo "clang++ is not installed: the fuzz harnesses are not run"
  exit 0
fi

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j"$JOBS" --target ksc_fuzz symbinfo_fuzz ksa_fuzz lang_fuzz

for harness in ksc symbinfo ksa lang; do
  work=$(mktemp -d)
  cp -r "tests/fuzz/corpus/$harness/." "$work/"
  echo "fuzzing $harness for ${SECONDS_EACH}s"
  status=0
  (cd build-fuzz && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "./bin/${harness}_fuzz" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 \
     -timeout=20 -print_final_stats=1 "$work" > "${harness}_fuzz.log" 2>&1) || status=$?
  tail -n 12 "build-fuzz/${harness}_fuzz.log"
  rm -rf "$work"
  [ "$status" -eq 0 ] || { echo "fuzzing $harness failed (build-fuzz/${harness}_fuzz.log)" >&2; exit 1; }
done
