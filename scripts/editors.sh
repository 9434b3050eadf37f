#!/usr/bin/env bash
# The extension for Code-compatible editors (editors/vscode): installs its
# npm packages from the lock file, checks that the committed grammar is the
# one generated from kshighlight's words, runs its tests against the built
# kshighlight and ksc (every character of the examples coloured as
# kshighlight colours it, the snippets compiled), and packages the .vsix.
# Then ksdap against orvsim, driven by the debug adapter test support
# library (editors/vscode-dap-test, its own packages from its lock file).
#
#   bash scripts/editors.sh [BUILD-DIR]     (default: build)
#
# The package is BUILD-DIR/editors/kestrel-VERSION.vsix; it is not published.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$(cd "${1:-build}" && pwd)
export KSHIGHLIGHT=${KSHIGHLIGHT:-$BUILD/bin/kshighlight}
export KSC=${KSC:-$BUILD/bin/ksc}
for p in "$KSHIGHLIGHT" "$KSC" "$BUILD/bin/ksdap" "$BUILD/bin/orvsim"; do
  [ -x "$p" ] || { echo "editors.sh: $p is missing: build it first" >&2; exit 1; }
done

# Node.js and npm: the machine's, else Debian's.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends nodejs npm
fi
NODE_MAJOR=$(node -p 'process.versions.node.split(".")[0]')
if [ "$NODE_MAJOR" -lt 20 ]; then
  echo "editors.sh: the extension's tools need Node.js 20 or later, this is $(node --version)" >&2
  exit 1
fi

cd "$ROOT/editors/vscode"
npm ci --no-audit --no-fund
node scripts/generate-grammar.js "$KSHIGHLIGHT" --check
node --test test/*.test.js

VERSION=$(node -p 'require("./package.json").version')
mkdir -p "$BUILD/editors"
npx vsce package --allow-missing-repository --out "$BUILD/editors/kestrel-$VERSION.vsix"

cd "$ROOT/editors/vscode-dap-test"
npm ci --no-audit --no-fund
KESTREL_BUILD="$BUILD" npx mocha test/*.test.js
