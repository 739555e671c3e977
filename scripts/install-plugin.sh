#!/usr/bin/env bash
# Installs the built bundle folder for the current user where Linux hosts look for VST 2.x
# plug-ins: build/Quelmar/ -> ~/.vst/Quelmar/. Usage:
#
#   ./scripts/install-plugin.sh [BUILD_FOLDER]     (default: build)
#
# QUELMAR_VST_DIR chooses another plug-in folder than ~/.vst. The remembered-folder file
# (qeldefault.cfg) of an earlier installation is kept; an own default bank that differs from
# the factory bank is kept beside it as QuelmarDefault.qeb.previous.
set -euo pipefail
cd "$(dirname "$0")/.."
bundle="${1:-build}/Quelmar"
target="${QUELMAR_VST_DIR:-$HOME/.vst}/Quelmar"

if [[ ! -f "$bundle/Quelmar.so" ]]; then
  echo "no $bundle/Quelmar.so: build first (cmake -S . -B build -G Ninja && cmake --build build)" >&2
  exit 1
fi
mkdir -p "$target"
if [[ -f "$target/QuelmarDefault.qeb" && -f "$bundle/QuelmarDefault.qeb" ]] &&
   ! cmp -s "$target/QuelmarDefault.qeb" "$bundle/QuelmarDefault.qeb"; then
  cp -p "$target/QuelmarDefault.qeb" "$target/QuelmarDefault.qeb.previous"
  echo "kept the previous default bank as $target/QuelmarDefault.qeb.previous"
fi
for file in Quelmar.so Quelmar.dlx QuelmarDefault.qeb; do
  if [[ -f "$bundle/$file" ]]; then
    mode=0644; [[ $file == *.so ]] && mode=0755
    install -m "$mode" "$bundle/$file" "$target/$file.new"
    mv -f "$target/$file.new" "$target/$file"
  fi
done
echo "installed $bundle into $target"
