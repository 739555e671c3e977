#!/bin/sh
# The LV2 binary exports its descriptor functions and nothing else: lv2_descriptor, and
# lv2ui_descriptor when the binary carries the editor.
set -eu
symbols=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
case "$symbols" in
  "lv2_descriptor " | "lv2_descriptor lv2ui_descriptor ") echo "exports: $symbols" ;;
  *) echo "exported symbols: $symbols (expected: lv2_descriptor [lv2ui_descriptor])"; exit 1 ;;
esac
