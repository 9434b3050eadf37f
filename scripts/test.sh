#!/usr/bin/env bash
# Installs what is needed, builds a normal tree and a sanitizer tree
# (AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test on both,
# then runs the tests of threaded code under ThreadSanitizer and the fuzz
# harnesses for a short while. The extension for Code-compatible editors is
# tested and packaged after the normal tree's tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

JOBS=${JOBS:-2}
# Line tables are all that the sanitizers' reports and a backtrace need;
# full debug information would be most of the time of these builds.
LINES_ONLY=(-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug "${LINES_ONLY[@]}"
cmake --build build -j"$JOBS"
(cd build && ctest --output-on-failure -j"$JOBS")

# The extension for Code-compatible editors: its grammar against the built
# kshighlight, its tests, and the .vsix.
bash scripts/editors.sh build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug "${LINES_ONLY[@]}" -DKESTREL_SANITIZE=ON
cmake --build build-asan -j"$JOBS"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$JOBS")

# ThreadSanitizer: only the tests of threaded code (labelled "threaded").
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug "${LINES_ONLY[@]}" -DKESTREL_TSAN=ON
cmake --build build-tsan -j"$JOBS" --target link_tests app_core_tests debugger_tests debugger_e2e_tests studio_app_e2e_tests studio_app_tests studio_assist_tests lang_worker_tests
# Without address space randomisation: ThreadSanitizer of g++ 12 cannot
# place its shadow memory under the randomisation of newer kernels.
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
   setarch "$(uname -m)" -R ctest --output-on-failure -j"$JOBS" -L threaded)

# The libFuzzer harnesses, a short run each over their corpora (needs clang).
bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}"

# The Debian packages from a Release tree, unpacked into a fresh root and
# every program run from there.
bash scripts/package.sh
