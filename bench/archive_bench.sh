#!/usr/bin/env bash
# V on archives against the archivers' own listings, side by side in one
# run, best of three: a tar.gz of MB megabytes (1,000 by default), a ZIP of
# 20,000 members and a 7-Zip archive of the same 20,000 files, each listed
# by Varok's viewer (the listing it shows, within its bounds) and by
# `bsdtar -tvf`, the ZIP also by `unzip -l`. Then the files list of a
# folder of 1,000 ZIPs, each with a FILE_ID.DIZ; with REV (a commit) the
# same list is built by that commit's Varok too, for a before and after.
#   bash bench/archive_bench.sh [MB] [REV]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
mb=${1:-1000}
rev=${2:-}
for tool in bsdtar unzip 7zz zip; do
  command -v $tool >/dev/null || { echo "needs $tool (scripts/setup.sh --bench)"; exit 2; }
done
cmake -S "$top" -B "$top/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAROK_BENCH=ON \
      -DVAROK_TESTS=OFF >/dev/null
cmake --build "$top/build-bench" --target archive_bench files_list_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -z "$rev" ] || git -C "$top" worktree remove --force "$work-old" 2>/dev/null || true' EXIT
python3 - "$work" "$mb" <<'PY'
import os, random, sys, tarfile, zipfile, io
work, mb = sys.argv[1], int(sys.argv[2])
random.seed(1)
words = [bytes(random.choice(b'abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 9))) for _ in range(5000)]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += b' '.join(random.choice(words) for _ in range(12)) + b'\r\n'
    return bytes(out[:n])
chunk = text(1 << 20)
with tarfile.open(os.path.join(work, 'big.tar'), 'w') as t:
    for i in range(mb):
        info = tarfile.TarInfo('data/part%05d.txt' % i)
        info.size = len(chunk)
        t.addfile(info, io.BytesIO(chunk[i % 7:] + chunk[:i % 7]))
os.makedirs(os.path.join(work, 'many'))
with zipfile.ZipFile(os.path.join(work, 'many.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(20000):
        name = 'folder%02d/file number %05d.txt' % (i % 50, i)
        z.writestr(name, text(200))
        path = os.path.join(work, 'many', name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, 'wb').write(text(200))
os.makedirs(os.path.join(work, 'zips'))
for i in range(1000):
    with zipfile.ZipFile(os.path.join(work, 'zips', 'tool%04d.zip' % i), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('FILE_ID.DIZ', 'Tool number %d\r\nthe best there is\r\n' % i)
        z.writestr('TOOL.EXE', text(4000))
PY
gzip -1 "$work/big.tar"
(cd "$work/many" && 7zz a -bd -bso0 ../many.7z . )
best() { sort -n | head -1; }
t() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s.%N); echo "$e - $s" | bc; }
peer() { for i in 1 2 3; do t "$@"; done | best; }
cat "$work"/big.tar.gz "$work"/many.zip "$work"/many.7z > /dev/null
echo "archive        varok(s)  bsdtar -tvf(s)  ratio  unzip -l(s)  ratio  peak RSS  listing ends with"
for f in big.tar.gz many.zip many.7z; do
  line=$("$top/build-bench/bench/archive_bench" 3 "$work/$f")
  v=$(echo "$line" | cut -f2)
  rss=$(echo "$line" | cut -f4)
  ends=$(echo "$line" | cut -f5)
  b=$(peer bsdtar -tvf "$work/$f")
  u=-; ur=-
  if [ "$f" = many.zip ]; then
    u=$(peer unzip -l "$work/$f")
    ur=$(printf '%.2f' "$(echo "$v / $u" | bc -l)")
    u=$(printf '%.3f' "$u")
  fi
  printf '%-13s %9.3f %15.3f %6.2f %12s %6s %7s KiB  %s\n' "$f" "$v" "$b" "$(echo "$v / $b" | bc -l)" \
    "$u" "$ur" "$rss" "$ends"
done
list() { # BENCH-BINARY: best build time and peak memory of the list of the 1,000 ZIPs
  for i in 1 2 3; do rm -rf "$work/lists"; "$1" "$work/zips" "$work/lists"; done |
    awk '/^build/ {if (b == "" || $2 < b) b = $2} /^rss_kb/ {r = $2} END {print b, r}'
}
read -r now_s now_rss < <(list "$top/build-bench/bench/files_list_bench")
printf 'files list of 1,000 ZIPs: %.3fs, peak RSS %s KiB\n' "$now_s" "$now_rss"
if [ -n "$rev" ]; then
  git -C "$top" worktree add --detach "$work-old" "$rev" >/dev/null 2>&1
  cmake -S "$work-old" -B "$work-old/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAROK_BENCH=ON \
        -DVAROK_TESTS=OFF >/dev/null
  cmake --build "$work-old/build" --target files_list_bench >/dev/null
  read -r old_s old_rss < <(list "$work-old/build/bench/files_list_bench")
  printf '  at %s: %.3fs, peak RSS %s KiB; time ratio %.2f (before = 1)\n' "$rev" "$old_s" "$old_rss" \
    "$(echo "$now_s / $old_s" | bc -l)"
fi
