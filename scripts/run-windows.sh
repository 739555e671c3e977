#!/usr/bin/env bash
# The Windows stage: cross-builds the 64-bit Quelmar.dll, quelmar-host.exe and the portable unit
# tests with mingw-w64, then runs them under wine:
#   1. the unit tests (ctest, each test program through wine);
#   2. quelmar-host.exe info with the install folder taken from the registry: the factory bank's
#      program names, and "Quelmar 1".."Quelmar 64" with an empty install folder; with no
#      registry value, or one naming no folder, the bundle beside the DLL;
#   3. quelmar-host.exe render of the demo song, compared with the Linux render of the same song;
#   4. quelmar-host.exe edit: the editor in a Win32 window on a private Xvfb, captured to PNG.
# Each end-to-end step ends with a line "windows: <step> ok" that this script checks.
#
# Needs the native build folder (default build/, QUELMAR_NATIVE_BUILD) for the data generators
# and for the Linux render; builds what it needs there. Output in build-win/ (QUELMAR_WIN_BUILD);
# wine's prefix lives inside it. QUELMAR_JOBS sets the build parallelism (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${QUELMAR_JOBS:-2}
native=$root/${QUELMAR_NATIVE_BUILD:-build}
win=$root/${QUELMAR_WIN_BUILD:-build-win}
started=$(date +%s)

step() { echo "== windows: $*"; }
fail() { echo "windows: FAILED: $*" >&2; exit 1; }
# Runs a command, shows its output and checks that its last line is the expected one.
expect_last_line() {
  local expected=$1; shift
  local output
  output=$("$@") || fail "$* exited with $?"
  printf '%s\n' "$output"
  [ "$(printf '%s\n' "$output" | tail -n 1)" = "$expected" ] || fail "expected the last line \"$expected\""
}

step "native tools and the Linux plug-in"
if [ ! -f "$native/CMakeCache.txt" ]; then
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$native" -j"$jobs" --target quelmar-waveforms quelmar-factorybank quelmar-demo-song \
  quelmar_native_resources Quelmar quelmar-host quelmar_waveform_file quelmar_factory_bank

step "cross build"
cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DQUELMAR_NATIVE_TOOLS="$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$win" -j"$jobs"
built=$(date +%s)

# --- wine: a prefix of our own, quiet, no debugger and no menu entries; one wineserver for all.
export WINEPREFIX=$win/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe,winemenubuilder.exe=d"
unset QUELMAR_PATH  # the install folder must come from the registry
xvfb_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# A private X server: wine wants a display, and the editor step shows a window on it.
for display_number in $(seq 91 120); do
  if [ ! -e "/tmp/.X11-unix/X$display_number" ] && [ ! -e "/tmp/.X$display_number-lock" ]; then break; fi
done
Xvfb ":$display_number" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
xvfb_pid=$!
export DISPLAY=":$display_number"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display_number" ] && break; sleep 0.1; done

step "wine prefix"
wine wineboot --init >/dev/null 2>&1 </dev/null || fail "wineboot"
wineserver -w  # until everything wineboot started has ended
# One persistent server for all that follows, its output detached; stopped by cleanup. A first
# program brings up wine's own services (services.exe, winedevice.exe) with their output detached
# too: started by a test, they would hold its output pipe open and ctest would wait for ever.
wineserver -p >/dev/null 2>&1 </dev/null
wine cmd /c exit >/dev/null 2>&1 </dev/null || fail "wine does not start programs"

step "unit tests under wine"
wine reg delete 'HKCU\Software\Tollen\Quelmar' /f >/dev/null 2>&1 || true  # no install folder yet
(cd "$win" && ctest --output-on-failure -j"$jobs" --timeout 300)

host="$win/host/quelmar-host.exe"
dll="$win/Quelmar/Quelmar.dll"
winpath() { wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }
set_install_path() {
  wine reg add 'HKCU\Software\Tollen\Quelmar' /v InstallPath /t REG_SZ /d "$1" /f >/dev/null 2>&1 \
    || fail "reg add"
}
# The program names quelmar-host info lists.
program_names() { sed -n '/^Programs/,$p' | grep -E '^  [0-9]+  "' | sed -E 's/^  [0-9]+  //' | tr -d '\r'; }

step "info with the install folder from the registry"
bundle_windows=$(winpath "$win/Quelmar")
set_install_path "$bundle_windows"
wine "$host" info "$dll" | tr -d '\r' >"$win/info-bundle.txt" || fail "info"
QUELMAR_PATH="$native/Quelmar" "$native/host/quelmar-host" info "$native/Quelmar/Quelmar.so" >"$win/info-linux.txt"
program_names <"$win/info-bundle.txt" >"$win/programs-windows.txt"
program_names <"$win/info-linux.txt" >"$win/programs-linux.txt"
[ "$(wc -l <"$win/programs-windows.txt")" = 64 ] || fail "info lists $(wc -l <"$win/programs-windows.txt") programs"
cmp -s "$win/programs-windows.txt" "$win/programs-linux.txt" || fail "the factory bank's names differ from Linux"
grep -q '"Quelmar 1"' "$win/programs-windows.txt" && fail "the factory bank was not loaded"
expect_last_line "windows: factory bank ok" sh -c \
  "head -n 3 '$win/programs-windows.txt'; echo 'windows: factory bank ok'"

empty="$win/empty-install-folder"
rm -rf "$empty" && mkdir -p "$empty"
set_install_path "$(winpath "$empty")"
wine "$host" info "$dll" | tr -d '\r' | program_names >"$win/programs-empty.txt" || fail "info (empty)"
for n in $(seq 1 64); do echo "\"Quelmar $n\""; done | cmp -s - "$win/programs-empty.txt" \
  || fail "an empty install folder does not give Quelmar 1..64"
expect_last_line "windows: empty install folder ok" sh -c \
  "sed -n '1p;64p' '$win/programs-empty.txt'; echo 'windows: empty install folder ok'"

step "info with no registry value: the folder of the loaded DLL"
wine reg delete 'HKCU\Software\Tollen\Quelmar' /v InstallPath /f >/dev/null 2>&1 || fail "reg delete"
wine "$host" info "$dll" | tr -d '\r' | program_names >"$win/programs-dll-folder.txt" || fail "info (no value)"
cmp -s "$win/programs-dll-folder.txt" "$win/programs-linux.txt" \
  || fail "without a registry value the factory bank beside the DLL was not loaded"
set_install_path "$(winpath "$empty")-gone"
wine "$host" info "$dll" | tr -d '\r' | program_names >"$win/programs-missing-folder.txt" || fail "info (missing)"
cmp -s "$win/programs-missing-folder.txt" "$win/programs-linux.txt" \
  || fail "a registry value naming no folder was not passed over for the DLL's folder"
expect_last_line "windows: install folder of the DLL ok" sh -c \
  "head -n 1 '$win/programs-dll-folder.txt'; echo 'windows: install folder of the DLL ok'"
set_install_path "$bundle_windows"

step "render, compared with Linux"
song="$root/examples/demo.mid"
wine "$host" render "$dll" "$song" -o "$win/demo-windows.wav" --program 0 --tail 1 | tr -d '\r' \
  || fail "render"
QUELMAR_PATH="$native/Quelmar" "$native/host/quelmar-host" render "$native/Quelmar/Quelmar.so" "$song" \
  -o "$win/demo-linux.wav" --program 0 --tail 1 >/dev/null
expect_last_line "windows: render ok" /usr/bin/python3 - "$win/demo-windows.wav" "$win/demo-linux.wav" <<'EOF'
import sys
import numpy as np
from scipy.io import wavfile
rate_w, windows = wavfile.read(sys.argv[1])
rate_l, linux = wavfile.read(sys.argv[2])
assert rate_w == rate_l == 44100, (rate_w, rate_l)
assert windows.shape == linux.shape, (windows.shape, linux.shape)
peak = float(np.max(np.abs(linux)))
difference = float(np.max(np.abs(windows.astype(np.float64) - linux.astype(np.float64))))
print(f"{windows.shape[0]} frames, Linux peak {peak:.4f}, max difference Windows - Linux {difference:.3g}")
assert peak > 0.01, "the render is silent"
assert difference <= 1e-4, "the Windows render differs from the Linux render"
print("windows: render ok")
EOF

step "editor in a Win32 window under Xvfb"
rm -f "$win/editor-windows.png"
expect_last_line "Editor closed" sh -c \
  "wine '$host' edit '$dll' --seconds 3 --capture '$win/editor-windows.png' | tr -d '\r'"
QUELMAR_PATH="$native/Quelmar" "$native/host/quelmar-host" snapshot "$native/Quelmar/Quelmar.so" \
  -o "$win/editor-linux.png" >/dev/null
expect_last_line "windows: editor ok" /usr/bin/python3 - "$win/editor-windows.png" "$win/editor-linux.png" <<'EOF'
import sys
import numpy as np
from PIL import Image
windows = np.asarray(Image.open(sys.argv[1]).convert("RGB"), dtype=np.int32)
linux = np.asarray(Image.open(sys.argv[2]).convert("RGB"), dtype=np.int32)
colours = len(np.unique(windows.reshape(-1, 3), axis=0))
print(f"captured {windows.shape[1]} x {windows.shape[0]}, {colours} colours")
assert windows.shape == linux.shape, (windows.shape, linux.shape)
same = float(np.mean(np.all(windows == linux, axis=2)))
print(f"pixels equal to the Linux snapshot: {100 * same:.1f}%, largest channel difference {int(np.max(np.abs(windows - linux)))}")
assert same > 0.9, "the window does not show the editor"
print("windows: editor ok")
EOF

finished=$(date +%s)
echo "windows: stage took $((finished - started)) s (build $((built - started)) s, wine $((finished - built)) s)"
