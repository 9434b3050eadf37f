#!/usr/bin/env bash
# How fast Code colours Kestrel with the extension's grammar: tokenises the
# large program of the compile benchmark (some 56,000 lines) and the
# examples, line by line, in the TextMate engine Code uses. Needs the
# extension's npm packages (npm ci in editors/vscode, or scripts/editors.sh
# once).
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -d editors/vscode/node_modules ] || (cd editors/vscode && npm ci --no-audit --no-fund)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
python3 bench/compile/gen.py "$out"
node bench/grammar/tokenise.js "$out/big.kss" 3
node bench/grammar/tokenise.js examples/stakeout.kss 20
