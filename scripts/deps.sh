#!/usr/bin/env bash
# Installs the Debian packages that building and testing the toolchain needs.
# Does nothing when they are all present already.
set -euo pipefail

PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libmd-dev nlohmann-json3-dev neovim
          pccts lua5.4 luajit valgrind hyperfine locales time clang libclang-rt-14-dev
          qt6-base-dev libqscintilla2-qt6-dev libpcre2-dev xvfb xauth libreadline-dev
          dpkg-dev file lintian man-db)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
