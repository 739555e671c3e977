#!/bin/sh
# Ardour 7 (its headless Lua tool, ardour7-lua) loads Quelmar from BUILD_FOLDER as an LV2
# instrument, lists its 64 presets, and saves the whole bank in the session. Skipped (77)
# without ardour7-lua; Ardour is not among the build's packages.
set -eu
command -v ardour7-lua > /dev/null || { echo "ardour7-lua is not installed"; exit 77; }
session=$(mktemp -d)
trap 'rm -rf "$session"' EXIT
export LV2_PATH="$1:/usr/lib/lv2"
ardour7-lua "$(dirname "$0")/ardour-probe.lua" "$session/quelmar" 2>/dev/null | grep -v "^\[\|Butler"
bank=$(grep -l 'urn:tollen:quelmar#bank' "$session"/quelmar/plugins/*/*/state.ttl)
patches=$(grep -c '<patch name' "$bank")
[ "$patches" = 64 ] || { echo "the session holds $patches programs, not 64"; exit 1; }
echo "the session holds all 64 programs"
