#!/usr/bin/env bash
# The files list's build against `find DIR | wc -l` on a generated tree of
# 200,000 files by default (folders of 500 files, two levels deep, long
# names), both on a warm page cache; then the check of an unchanged list
# (one look at each folder) and the build's peak memory.
#   bash bench/files_list_bench.sh [FILES]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
files=${1:-200000}
cmake -S "$top" -B "$top/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAROK_BENCH=ON \
      -DVAROK_TESTS=OFF >/dev/null
cmake --build "$top/build-bench" --target files_list_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/tree" "$files" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
per = 500
for n in range(total):
    folder = os.path.join(root, f"area {n // (per * 20):03d}", f"folder number {n // per:05d}")
    if n % per == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"A long file name number {n:07d}.txt"), "w") as f:
        f.write("x" * (n % 100))
PY
find "$work/tree" > /dev/null
best() { sort -n | head -1; }
t() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
find_s=$(for i in 1 2 3; do t sh -c "find '$work/tree' | wc -l"; done | best)
runs=$(for i in 1 2 3; do rm -rf "$work/lists"; "$top/build-bench/bench/files_list_bench" "$work/tree" "$work/lists"; done)
build_s=$(echo "$runs" | awk '/^build/ {print $2}' | best)
check_s=$(echo "$runs" | awk '/^check/ {print $2}' | best)
echo "$runs" | grep -E '^(files|bytes|rss_kb)' | sort -u | tr '\n' ' '; echo
printf '  list build %.3fs, find | wc -l %.3fs: time ratio %.2f (find = 1; under 2 is the goal)\n' \
  "$build_s" "$find_s" "$(echo "$build_s / $find_s" | bc -l)"
printf '  check of the unchanged list %.3fs\n' "$check_s"
