#!/usr/bin/env bash
# The viewer's open and search against the floor and the peers that do the
# same work, on generated files of the same kind of lines (600 MB each by
# default): CR LF line ends (read as they are), Linux line ends and UTF-8
# text with Linux line ends (both presented in DOS form by the host's text
# view, as the browser reads them). The last line of each holds the one
# hit, so every contender reads the whole file.
#   open (V to the first page)  against cat FILE > /dev/null plus dd writing
#                               as many bytes as VIEW.PTR takes (the floor:
#                               the file read once, the index written once)
#                               and against wc -l
#   search (F to the hit)       against grep -c -F -i, and for UTF-8 also
#                               against iconv -t ASCII//TRANSLIT | grep
# Contenders alternate in each of ROUNDS rounds and the best run of each
# counts, as a noisy shared machine only ever makes a run slower. Then,
# without a peer, the time the pager spends fetching lines for 2,000 pages
# painted across the file and for 20,000 page downs.
#   bash bench/viewer_bench.sh [MEGABYTES] [ROUNDS]
# VIEWER_BENCH names another build of the driver; VIEWER_BENCH_BEFORE names
# an older build, run in the same rounds and shown beside it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
mb=${1:-600}
rounds=${2:-5}
driver=${VIEWER_BENCH:-$top/build-bench/bench/viewer_bench}
if [ -z "${VIEWER_BENCH:-}" ]; then
  cmake -S "$top" -B "$top/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAROK_BENCH=ON \
        -DVAROK_TESTS=OFF >/dev/null
  cmake --build "$top/build-bench" --target viewer_bench >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - "$mb" <<'PY'
import random, sys
target = int(sys.argv[1]) * 1000 * 1000
plain = "the quick brown fox jumps over lazy dog log entry value error warning info".split()
# About one word in six is not ASCII: accents, typographic quotes and
# dashes, a few letters of other scripts.
accented = "café naïve über Straße résumé “quoted” — smörgåsbord façade Ærø Ωmega Жук €uro".split()
for name, end, extra in (("crlf.txt", "\r\n", []), ("lf.txt", "\n", []), ("utf8.txt", "\n", accented)):
    random.seed(1)
    words = plain + extra
    with open(name, "wb") as f:
        written = 0
        chunk = []
        while written < target:
            line = (" ".join(random.choice(words) for _ in range(random.randint(2, 16))) + end).encode()
            chunk.append(line)
            written += len(line)
            if len(chunk) == 10000:
                f.write(b"".join(chunk)); chunk = []
        chunk.append(b"the last line holds the zqxwv hit")
        f.write(b"".join(chunk))
PY
sync
cat crlf.txt lf.txt utf8.txt > /dev/null  # warm the page cache for every contender
export LC_ALL=C.UTF-8  # iconv's transliteration needs a UTF-8 locale
export TEXT_VIEW=1  # files from a drive are read through the text view
t() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
best() { sort -n | head -1; }
ratio() { echo "$1 / $2" | bc -l; }
for file in crlf.txt lf.txt utf8.txt; do
  : > times
  for round in $(seq "$rounds"); do
    rm -f VIEW.PTR floor.ptr
    "$driver" "$file" zqxwv > run.txt
    awk '{print $1, $2}' run.txt | grep -E '^(open|search|jumps|scroll) ' >> times
    if [ -n "${VIEWER_BENCH_BEFORE:-}" ]; then
      rm -f VIEW.PTR
      "$VIEWER_BENCH_BEFORE" "$file" zqxwv | awk '/^(open|search) / {print "before_" $1, $2}' >> times
    fi
    ptr_bytes=$(stat -c %s VIEW.PTR)
    echo "floor $(t bash -c "cat $file > /dev/null; dd if=/dev/zero of=floor.ptr bs=1M count=$ptr_bytes iflag=count_bytes status=none")" >> times
    echo "wc $(t wc -l "$file")" >> times
    echo "grep $(t bash -c "grep -c -F -i zqxwv $file || true")" >> times
    if [ "$file" = utf8.txt ]; then
      echo "iconv $(t bash -c "iconv -f UTF-8 -t ASCII//TRANSLIT $file | grep -c -F -i zqxwv || true")" >> times
    fi
  done
  b() { awk -v k="$1" '$1 == k {print $2}' times | best; }
  echo "$file: $(grep '^lines' run.txt), VIEW.PTR $ptr_bytes bytes; best of $rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '  open   %.3fs  floor %.3fs: %.2f x   wc -l %.3fs: %.2f x\n' "$(b open)" "$(b floor)" \
    "$(ratio "$(b open)" "$(b floor)")" "$(b wc)" "$(ratio "$(b open)" "$(b wc)")"
  printf '  search %.3fs  grep -c -F -i %.3fs: %.2f x' "$(b search)" "$(b grep)" "$(ratio "$(b search)" "$(b grep)")"
  if [ "$file" = utf8.txt ]; then
    printf '   iconv | grep %.3fs: %.2f x' "$(b iconv)" "$(ratio "$(b search)" "$(b iconv)")"
  fi
  if [ -n "${VIEWER_BENCH_BEFORE:-}" ]; then
    printf '\n  before: open %.3fs (%.2f x the floor), search %.3fs (%.2f x grep' "$(b before_open)" \
      "$(ratio "$(b before_open)" "$(b floor)")" "$(b before_search)" "$(ratio "$(b before_search)" "$(b grep)")"
    if [ "$file" = utf8.txt ]; then
      printf ', %.2f x iconv | grep' "$(ratio "$(b before_search)" "$(b iconv)")"
    fi
    printf ')'
  fi
  printf '\n  pager drawing: 2,000 pages at spread places %.3fs, 20,000 page downs %.3fs\n' "$(b jumps)" "$(b scroll)"
done
