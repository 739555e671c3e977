#!/bin/sh
# The Windows plug-in exports exactly its two entry symbols, VSTPluginMain and main, at one
# address, and imports from Windows' own DLLs only (everything else is linked in statically).
set -eu
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
table=$("$objdump" -p "$1")
exports=$(printf '%s\n' "$table" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\]/ && NR > 1 {print $NF}' | sort | tr '\n' ' ')
if [ "$exports" != "VSTPluginMain main " ]; then
  echo "exported symbols: $exports (expected: VSTPluginMain main)"
  exit 1
fi
addresses=$(printf '%s\n' "$table" | awk '/Export RVA/ {print $(NF-2)}' | sort -u | wc -l)
if [ "$addresses" != 1 ]; then
  echo "VSTPluginMain and main are not the same function ($addresses export addresses)"
  exit 1
fi
dlls=$(printf '%s\n' "$table" | awk '/DLL Name:/ {print tolower($3)}' | sort -u | tr '\n' ' ')
for dll in $dlls; do
  case $dll in
    kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|msvcrt.dll|api-ms-win-*) ;;
    *) echo "imports $dll, which Windows does not provide"; exit 1 ;;
  esac
done
echo "exports: $exports imports: $dlls"
