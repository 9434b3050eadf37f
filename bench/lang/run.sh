#!/usr/bin/env bash
# The language service on the compile benchmark's 56k-line program: a
# one-character change to diagnostics, completion at the end of the file,
# hover, directly and through ksls, and ksls's resident memory.
#
# usage: bench/lang/run.sh        # builds optimised in build-bench/
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-bench" -j2 --target lang_bench ksls >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/compile/gen.py" "$work"
echo "source lines: $(wc -l < "$work/big.kss")"
"$root/build-bench/bin/lang_bench" "$work/big.kss" "$root/build-bench/bin/ksls"
