#!/usr/bin/env bash
# Batch benchmark: rips every function of a program, one `zentrik rip` process per function, as
# many at a time as there are cores, and reports functions per second.
#
#   bench/batch_rip.sh [PROGRAM.exe] [-- extra rip options]
#
# PROGRAM.exe needs its symbol file PROGRAM.syms beside it ("ADDRESS NAME" per line, as the
# fixture build writes them). Without a program the script uses build/fixtures/big_<N>.exe (the
# largest built by `cmake --build build --target zentrik_big_fixtures`) or, when there is none,
# generates and cross-compiles a program of ${FUNCTIONS:-2000} functions itself.
# Environment: ZENTRIK (the binary, default build/zentrik), JOBS (default: nproc), FUNCTIONS, and
# WRITE=file to write with -o (each file is synced before it replaces its target, which costs a
# disk flush per function) instead of redirecting stdout.
set -euo pipefail
cd "$(dirname "$0")/.."

zentrik=${ZENTRIK:-build/zentrik}
jobs=${JOBS:-$(nproc)}
program=${1:-}
shift || true
[ "${1:-}" = "--" ] && shift
extra=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -z "$program" ]; then
  program=$(ls build/fixtures/big_*.exe 2>/dev/null | sort -t_ -k2 -n | tail -1 || true)
fi
if [ -z "$program" ]; then
  n=${FUNCTIONS:-2000}
  echo "No big fixture built; generating a program of $n functions." >&2
  {
    echo '#include <stdio.h>'
    for ((i = 0; i < n; ++i)); do
      echo "__attribute__((noinline)) unsigned f$i(unsigned x) { for (int k = 0; k < $((i % 7 + 2)); ++k) x = x * $((2 * i + 3))u + (x >> $((i % 13 + 1))); return x ^ $i; }"
    done
    echo 'int main(int argc, char **argv) { unsigned s = (unsigned)argc; (void)argv;'
    for ((i = 0; i < n; ++i)); do echo "  s = f$i(s);"; done
    echo '  printf("%u\n", s); return 0; }'
  } >"$work/generated.c"
  i686-w64-mingw32-gcc -O1 -o "$work/generated.exe" "$work/generated.c"
  i686-w64-mingw32-nm "$work/generated.exe" |
    awk '$2 == "T" && $3 ~ /^_f[0-9]+$/ { print toupper($1), substr($3, 2) }' >"$work/generated.syms"
  program=$work/generated.exe
fi
syms=${program%.exe}.syms
[ -f "$syms" ] || { echo "no symbol file $syms" >&2; exit 2; }

# One line per function: address and name, the symbols that lie in the code.
awk '{ print $1, $2 }' "$syms" | sort -u -k1,1 >"$work/functions"
count=$(wc -l <"$work/functions")
mkdir -p "$work/out"

echo "Ripping $count functions of $program with $jobs processes at a time..." >&2
start=$(date +%s.%N)
# Each process writes its own file; none shares a temporary file with another.
failed=0
while read -r address name; do
  printf '%s %s %s %s\n' "$program" "$address" "$work/out" "$name"
done <"$work/functions" |
  if [ "${WRITE:-stdout}" = file ]; then
    xargs -P "$jobs" -L 1 sh -c '"$0" rip "$1" --start "$2" -q -o "$3/$4.asm" '"${extra[*]:-}"' || echo "$4" >>"$3/failed"' "$zentrik"
  else
    xargs -P "$jobs" -L 1 sh -c '"$0" rip "$1" --start "$2" -q '"${extra[*]:-}"' >"$3/$4.asm" || echo "$4" >>"$3/failed"' "$zentrik"
  fi
end=$(date +%s.%N)
[ -f "$work/out/failed" ] && failed=$(wc -l <"$work/out/failed")
written=$(find "$work/out" -name '*.asm' -size +0 | wc -l)

awk -v n="$count" -v s="$start" -v e="$end" -v w="$written" -v f="$failed" -v j="$jobs" 'BEGIN {
  t = e - s
  printf "functions: %d, sources written: %d, failed: %d\n", n, w, f
  printf "time: %.2f s with %d processes, %.1f functions/s, %.1f ms per function and process\n",
         t, j, n / t, 1000 * t * j / n
}'
