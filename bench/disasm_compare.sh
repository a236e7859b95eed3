#!/usr/bin/env bash
# Whole-process timing of a linear disassembly of one raw code file, output to /dev/null:
#   zentrik disasm CODE   vs   ZydisDisasm -32 CODE   vs   objdump -D -b binary -m i386 -M intel CODE
# Usage: bench/disasm_compare.sh CODE [ZENTRIK]
#   CODE     a raw code file, e.g. the .text section of a large mingw-built program:
#            i686-w64-mingw32-objcopy -O binary --only-section=.text big.exe big.text
#   ZENTRIK  the zentrik executable (default: build/zentrik)
set -euo pipefail
code=${1:?usage: $0 CODE [ZENTRIK]}
zentrik=${2:-"$(dirname "$0")/../build/zentrik"}
for tool in hyperfine ZydisDisasm objdump; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
done
[ -x "$zentrik" ] || { echo "$0: $zentrik is not built" >&2; exit 1; }
[ -r "$code" ] || { echo "$0: cannot read $code" >&2; exit 1; }

echo "$(stat -c %s "$code") bytes of code; zentrik prints $("$zentrik" disasm "$code" | wc -l) lines"
hyperfine --warmup 2 --min-runs 10 --shell=none \
  -n zentrik "$zentrik disasm $code" \
  -n ZydisDisasm "ZydisDisasm -32 $code" \
  -n objdump "objdump -D -b binary -m i386 -M intel $code" \
  --output=null
