#!/bin/sh
# The plug-in binary exports exactly its two entry symbols, VSTPluginMain and main, at one address.
set -eu
symbols=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$symbols" != "VSTPluginMain main " ]; then
  echo "exported symbols: $symbols (expected: VSTPluginMain main)"
  exit 1
fi
addresses=$(nm -D --defined-only "$1" | awk '{print $1}' | sort -u | wc -l)
if [ "$addresses" != 1 ]; then
  echo "VSTPluginMain and main are not the same function"
  exit 1
fi
echo "exports: $symbols"
