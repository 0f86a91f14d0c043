#!/usr/bin/env bash
# The viewer's index build against `wc -l` and its search against
# `grep -i -c`, on generated files of the same lines (500 MB by default):
# one with CR LF line ends and one with Linux line ends, both read through
# the host's DOS text view as the browser reads them; then the
# time the pager's drawing spends fetching lines.
#   bash bench/viewer_bench.sh [MEGABYTES]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
mb=${1:-500}
cmake -S "$top" -B "$top/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAROK_BENCH=ON \
      -DVAROK_TESTS=OFF >/dev/null
cmake --build "$top/build-bench" --target viewer_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - "$mb" <<'PY'
import random, sys
target = int(sys.argv[1]) * 1000 * 1000
words = [w.encode() for w in "the quick brown fox jumps over lazy dog log entry value error warning info".split()]
for name, end in (("crlf.txt", b"\r\n"), ("lf.txt", b"\n")):
    random.seed(1)
    with open(name, "wb") as f:
        written = 0
        chunk = []
        while written < target:
            line = b" ".join(random.choice(words) for _ in range(random.randint(2, 16))) + end
            chunk.append(line)
            written += len(line)
            if len(chunk) == 10000:
                f.write(b"".join(chunk)); chunk = []
        f.write(b"".join(chunk))
PY
sync
cat crlf.txt lf.txt > /dev/null  # warm the page cache for every contender
# Each contender runs three times; the best run counts, as a noisy shared
# machine only ever makes a run slower.
best() { sort -n | head -1; }
t() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
for file in crlf.txt lf.txt; do
  view=(env TEXT_VIEW=1)
  wc_s=$(for i in 1 2 3; do t wc -l $file; done | best)
  grep_s=$(for i in 1 2 3; do t grep -i -c ZQXWV $file || true; done | best)
  runs=$(for i in 1 2 3; do rm -f VIEW.PTR; sync; "${view[@]}" "$top/build-bench/bench/viewer_bench" $file zqxwv; done)
  idx_s=$(echo "$runs" | awk '/^index/ {print $2}' | best)
  search_s=$(echo "$runs" | awk '/^search/ {print $2}' | best)
  jumps_s=$(echo "$runs" | awk '/^jumps/ {print $2}' | best)
  scroll_s=$(echo "$runs" | awk '/^scroll/ {print $2}' | best)
  echo "$file: $(echo "$runs" | grep lines | head -1)"
  printf '  index build %.3fs, wc -l %.3fs: throughput ratio %.2f (wc -l = 1)\n' "$idx_s" "$wc_s" "$(echo "$wc_s / $idx_s" | bc -l)"
  printf '  search %.3fs, grep -i -c %.3fs: throughput ratio %.2f (grep = 1)\n' "$search_s" "$grep_s" "$(echo "$grep_s / $search_s" | bc -l)"
  # The pager's line fetches while it draws have no peer; the figures are
  # there to compare one build with another.
  printf '  pager drawing: 2,000 pages at spread places %.3fs, 20,000 page downs %.3fs\n' "$jumps_s" "$scroll_s"
done
