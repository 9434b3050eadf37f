#!/usr/bin/env bash
# Builds the Debian packages from a Release tree (build-package) of the
# shipped programs only, checks them with lintian, unpacks them into a fresh
# root of their own and runs every program from there, with nothing of the
# build tree: each --help, ksc on an example and ksrun on the result, ksdb
# against orvsim on the bundled project, and KSStudio under the offscreen
# platform.  Prints the packages made.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
JOBS=${JOBS:-2}
PROGRAMS=(ksc ksrun orvsim ksdb ksproject kslink kshighlight ksdinfo ksls ksdap KSStudio)

# A package is built the same from the same commit.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}

# ksc is linked dynamically here: Debian ships no statically linked programs.
# The programs are linked with Debian's hardening (read-only relocations).
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF \
  -DKESTREL_STATIC_KSC=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
cmake --build build-package -j"$JOBS" --target ksc ksrun orvsim ksdb ksproject kslink_tool \
  kshighlight ksdinfo ksls ksdap KSStudio routine_reference
rm -f build-package/*.deb
(cd build-package && cpack -G DEB >/dev/null)
debs=(build-package/*.deb)
ls -l "${debs[@]}"

# lintian: no error; the warnings are printed for the log.
lintian --fail-on error --tag-display-limit 0 "${debs[@]}"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
mkdir -p "$root"
for deb in "${debs[@]}"; do dpkg -x "$deb" "$root"; done
bin=$root/usr/bin

fail() { echo "package check: $*" >&2; exit 1; }

# Nothing installed may name the build tree.
if grep -rlF "$src/build-package" "$root"; then fail "files above name the build tree"; fi

# Every program with its manual page, and its --help.
for p in "${PROGRAMS[@]}"; do
  [ -x "$bin/$p" ] || fail "$p is not installed"
  [ -f "$root/usr/share/man/man1/$p.1.gz" ] || fail "$p has no manual page"
done
for p in "$bin"/*; do
  [ -f "$root/usr/share/man/man1/$(basename "$p").1.gz" ] || fail "$p has no manual page"
done
[ -f "$root/usr/share/kestrel/sysfun.ksd" ] || fail "sysfun.ksd is not installed"
grep -q 'id="GM_CalcPolarPoint"' "$root/usr/share/doc/kestrel-toolchain/kestrel-routines.html" ||
  fail "the reference of the system routines is not installed"

# A clean environment: the installed programs first on PATH, a home, a
# profile and an IPC namespace of this run's own.
export PATH="$bin:/usr/bin:/bin"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_RUNTIME_DIR=$work/run KSSTUDIO_PROFILE=$work/profile.ini
export KESTREL_IPC_NAMESPACE="kspkg$$_"
unset INCLUDE
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

for p in "${PROGRAMS[@]}"; do
  "$bin/$p" --help >"$work/help.txt" 2>&1 || fail "$p --help: exit status $?"
  [ -s "$work/help.txt" ] || fail "$p --help printed nothing"
done

cp -r "$root/usr/share/doc/kestrel-toolchain/examples" "$work/examples"
cd "$work/examples"

# The compiler on an example, the interpreter on its result.
ksc -g geometry.kss >"$work/ksc.txt" || { cat "$work/ksc.txt"; fail "ksc geometry.kss failed"; }
grep -q "No errors found" "$work/ksc.txt" || fail "ksc did not say \"No errors found\""
timeout 60 ksrun geometry.ksa >"$work/ksrun.txt" || { cat "$work/ksrun.txt"; fail "ksrun geometry.ksa failed"; }
[ -s "$work/ksrun.txt" ] || fail "ksrun printed nothing"

# The language server answers an editor's first and last requests, and the
# Neovim configuration it comes with is installed.
[ -f "$root/usr/share/kestrel/editors/nvim/ksls.lua" ] || fail "the Neovim configuration is not installed"
lsp() { printf 'Content-Length: %d\r\n\r\n%s' "${#1}" "$1"; }
{ lsp '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}}'
  lsp '{"jsonrpc":"2.0","id":2,"method":"shutdown"}'
  lsp '{"jsonrpc":"2.0","method":"exit"}'; } | timeout 30 ksls >"$work/ksls.txt" \
  || fail "ksls did not end with status 0 after shutdown and exit"
grep -q '"completionProvider"' "$work/ksls.txt" || { cat "$work/ksls.txt"; fail "ksls did not initialize"; }
# The debug adapter answers initialize and ends after disconnect.
{ lsp '{"seq":1,"type":"request","command":"initialize","arguments":{"adapterID":"kestrel"}}'
  lsp '{"seq":2,"type":"request","command":"disconnect"}'; } | timeout 30 ksdap >"$work/ksdap.txt" \
  || fail "ksdap did not end with status 0 after disconnect"
grep -q '"Run-time errors"' "$work/ksdap.txt" || { cat "$work/ksdap.txt"; fail "ksdap did not initialize"; }

# The bundled project: built, then debugged on the simulator.
ksproject build geometry.ksp >"$work/build.txt" || { cat "$work/build.txt"; fail "ksproject build failed"; }
orvsim --apps out >"$work/orvsim.out" 2>"$work/orvsim.err" &
pids+=($!)
for _ in $(seq 100); do
  grep -q "serving ORVSim" "$work/orvsim.err" && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/orvsim.err"; fail "orvsim ended"; }
  sleep 0.1
done
grep -q "serving ORVSim" "$work/orvsim.err" || fail "orvsim does not serve"
printf 'break geometry.kss:70\nload\ncontinue\nprint gCorners(2).dE\nquit\n' \
  | timeout 120 ksdb --timeout 60 geometry.ksp >"$work/ksdb.txt" 2>&1 \
  || { cat "$work/ksdb.txt"; fail "ksdb failed"; }
grep -q "^halted at geometry.kss:70" "$work/ksdb.txt" || { cat "$work/ksdb.txt"; fail "ksdb did not halt at the breakpoint"; }
grep -q "QUICKWATCH: gCorners(2).dE = " "$work/ksdb.txt" || { cat "$work/ksdb.txt"; fail "ksdb printed no value"; }
kill -TERM "${pids[-1]}"
wait "${pids[-1]}" || fail "orvsim ended with status $? on SIGTERM"
pids=()

# KSStudio starts under the offscreen platform: up once it listens for a
# second instance; SIGTERM closes its window and it ends with status 0.
# Installed, it leaves the file type to the installed desktop entry.
QT_QPA_PLATFORM=offscreen KSStudio >"$work/studio.txt" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  compgen -G "$XDG_RUNTIME_DIR/KSStudio-*.sock" >/dev/null && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/studio.txt"; fail "KSStudio ended before it was up"; }
  sleep 0.1
done
compgen -G "$XDG_RUNTIME_DIR/KSStudio-*.sock" >/dev/null || { cat "$work/studio.txt"; fail "KSStudio did not come up"; }
kill -TERM "${pids[-1]}"
status=0
timeout 30 tail --pid="${pids[-1]}" -f /dev/null || fail "KSStudio did not end on SIGTERM"
wait "${pids[-1]}" || status=$?
pids=()
[ "$status" -eq 0 ] || { cat "$work/studio.txt"; fail "KSStudio ended with status $status"; }
[ ! -e "$XDG_DATA_HOME/applications/KSStudio.ProjDoc.desktop" ] \
  || fail "the installed KSStudio registered the file type for the user"

echo "package check: every program runs from the unpacked packages"
