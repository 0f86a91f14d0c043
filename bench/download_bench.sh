#!/usr/bin/env bash
# What a download's copy of its files as they were checked costs, on one
# generated file of random bytes (1,000 MB by default) in a work folder on
# the same file system: the sender's read of the file as it was before
# (direct), the copy alone against `cp` of the same file, and the copy and
# the sender's read of it against `cat FILE > /dev/null`.
#   bash bench/download_bench.sh [MEGABYTES] [FOLDER]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
mb=${1:-1000}
cmake -S "$top" -B "$top/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAROK_BENCH=ON \
      -DVAROK_TESTS=OFF >/dev/null
cmake --build "$top/build-bench" --target download_bench >/dev/null
work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/download-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c "${mb}000000" /dev/urandom > "$work/file.bin"
mkdir "$work/work"
sync
cat "$work/file.bin" > /dev/null  # warm the page cache for every contender
best() { sort -n | head -1; }
t() { local s e; s=$(date +%s.%N); "$@"; e=$(date +%s.%N); echo "$e - $s" | bc; }
declare -a direct copy copied cat cp
for run in 1 2 3; do
  out=$("$top/build-bench/bench/download_bench" "$work/file.bin" "$work/work")
  direct+=("$(awk '$1 == "direct" { print $2 }' <<< "$out")")
  copy+=("$(awk '$1 == "copy" { print $2 }' <<< "$out")")
  copied+=("$(awk '$1 == "copied" { print $2 }' <<< "$out")")
  cat+=("$(t sh -c "cat '$work/file.bin' > /dev/null")")
  cp+=("$(t cp "$work/file.bin" "$work/cp.bin")")
  rm -f "$work/cp.bin"
done
b() { printf '%s\n' "$@" | best; }
d=$(b "${direct[@]}"); c=$(b "${copy[@]}"); cc=$(b "${copied[@]}"); k=$(b "${cat[@]}"); p=$(b "${cp[@]}")
printf '%s MB, best of 3, file system %s\n' "$mb" "$(stat -f -c %T "$work")"
printf '%-36s %8.3f s\n' "sender reads the file (before)" "$d" "cat FILE > /dev/null" "$k" \
  "copy as checked" "$c" "cp FILE" "$p" "copy, then the sender reads it" "$cc"
printf 'copy / cp: %.2f   copy and read / cat: %.2f   copy and read / read before: %.2f\n' \
  "$(echo "$c / $p" | bc -l)" "$(echo "$cc / $k" | bc -l)" "$(echo "$cc / $d" | bc -l)"
