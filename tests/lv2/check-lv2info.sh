#!/bin/sh
# What lilv's own tools show of the bundle in BUILD_FOLDER (the folder holding Quelmar.lv2):
# lv2ls lists Quelmar, and lv2info shows an instrument with a MIDI input, two audio outputs
# and 64 presets. The system's LV2 folder stays on the path for the class names.
set -eu
export LV2_PATH="$1:/usr/lib/lv2"
uri=urn:tollen:quelmar
fail() { echo "$1"; echo "$info"; exit 1; }
info=$(lv2ls 2>/dev/null)
echo "$info" | grep -qx "$uri" || fail "lv2ls does not list $uri"
info=$(lv2info "$uri" 2>/dev/null)
echo "$info" | grep -q "Class: *Instrument Plugin" || fail "not an instrument"
[ "$(echo "$info" | grep -c 'lv2core#AudioPort')" = 2 ] || fail "not two audio ports"
[ "$(echo "$info" | grep -c 'lv2core#OutputPort')" = 2 ] || fail "not two outputs"
# lv2info does not list an atom port's event types (the lilv test checks midi:MidiEvent).
# lv2info prints a port's types in no fixed order: look for both within one port's lines.
echo "$info" | awk '/^[[:space:]]*Port [0-9]+:/ { if (atom && input) found = 1; atom = input = 0 }
                    /ext\/atom#AtomPort/ { atom = 1 } /lv2core#InputPort/ { input = 1 }
                    END { if (atom && input) found = 1; exit !found }' || fail "no event input"
echo "$info" | grep -q "Name: *MIDI In" || fail "no MIDI input"
presets=$(echo "$info" | sed -n '/Presets:/,/^\s*$/p' | grep -v 'Presets:' | grep -c .)
[ "$presets" = 64 ] || fail "$presets presets, not 64"
echo "lv2info: instrument, MIDI in, 2 audio outputs, $presets presets"
