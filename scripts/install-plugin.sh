#!/usr/bin/env bash
# Installs the built plug-ins for the current user where Linux hosts look for them:
#   VST 2.x: build/Quelmar/     -> ~/.vst/Quelmar/
#   LV2:     build/Quelmar.lv2/ -> ~/.lv2/Quelmar.lv2/
# Usage:
#
#   ./scripts/install-plugin.sh [BUILD_FOLDER]     (default: build)
#
# QUELMAR_VST_DIR and QUELMAR_LV2_DIR choose other plug-in folders than ~/.vst and ~/.lv2. The
# remembered-folder file (qeldefault.cfg) of an earlier installation is kept; an own default
# bank that differs from the factory bank is kept beside it as QuelmarDefault.qeb.previous.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

# install_bundle FROM TO FILE...: copies each FILE of FROM that exists into TO, each replaced
# in one step.
install_bundle() {
  local bundle="$1" target="$2"
  shift 2
  mkdir -p "$target"
  if [[ -f "$target/QuelmarDefault.qeb" && -f "$bundle/QuelmarDefault.qeb" ]] &&
     ! cmp -s "$target/QuelmarDefault.qeb" "$bundle/QuelmarDefault.qeb"; then
    cp -p "$target/QuelmarDefault.qeb" "$target/QuelmarDefault.qeb.previous"
    echo "kept the previous default bank as $target/QuelmarDefault.qeb.previous"
  fi
  for file in "$@"; do
    if [[ -f "$bundle/$file" ]]; then
      mode=0644; [[ $file == *.so ]] && mode=0755
      install -m "$mode" "$bundle/$file" "$target/$file.new"
      mv -f "$target/$file.new" "$target/$file"
    fi
  done
  echo "installed $bundle into $target"
}

if [[ ! -f "$build/Quelmar/Quelmar.so" ]]; then
  echo "no $build/Quelmar/Quelmar.so: build first (cmake -S . -B build -G Ninja && cmake --build build)" >&2
  exit 1
fi
install_bundle "$build/Quelmar" "${QUELMAR_VST_DIR:-$HOME/.vst}/Quelmar" Quelmar.so Quelmar.dlx QuelmarDefault.qeb
if [[ -f "$build/Quelmar.lv2/Quelmar.so" ]]; then
  install_bundle "$build/Quelmar.lv2" "${QUELMAR_LV2_DIR:-$HOME/.lv2}/Quelmar.lv2" \
    Quelmar.so manifest.ttl Quelmar.ttl Quelmar.dlx QuelmarDefault.qeb
fi
