#!/usr/bin/env bash
# What the files lists cost the caller at start-up on a drive of 200,000
# files (by default; 400 folders of 500 long names): the time from the
# first screen to the answer of the first key (TAB into the file pane),
# and to the root's list opened with V (which waits for the list's build
# in the background), each over telnet, against the same session with
# --files-list none, whose first key has no list to wait for. A ratio near
# 1 for the first key says the build holds no key.
#   bash bench/files_list_wait_bench.sh [FILES] [path/to/varok]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-200000}
varok=$(realpath "${2:-$top/build/varok}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
python3 - "$scratch/tree" "$files" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
per = 500
for n in range(total):
    folder = os.path.join(root, f"area {n // (per * 20):03d}", f"folder number {n // per:05d}")
    if n % per == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"A long file name number {n:07d}.txt"), "w") as f:
        f.write("x" * (n % 100))
# The root's own files, so that the root's listing shows the list.
for n in range(20):
    open(os.path.join(root, f"root file {n:02d}.txt"), "w").write("r")
PY
for mode in lists none; do
  extra=""
  [ "$mode" = none ] && extra="--files-list none"
  cat > "$scratch/$mode" <<SH
#!/bin/sh
exec '$varok' --telnet $extra --work '$scratch/work-$mode' '$scratch/tree' 2>/dev/null
SH
  chmod +x "$scratch/$mode"
done

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$top/tests/e2e python3 - "$scratch" <<'PY'
import sys, time
from telnet_client import Caller, Listener

scratch = sys.argv[1]
FILE_HELP = "[V]iew"


def session(mode):
    listener = Listener(f"{scratch}/{mode}")
    try:
        start = time.monotonic()
        c = Caller(listener.port, timeout=120)
        c.wait_row(1, " " * 34 + "Varok v1.0")
        c.wait_for("AREA00~1", left=2, top=4, right=39, bottom=21)  # start-up is done
        typed = time.monotonic()
        c.send("\t")
        c.wait_for(FILE_HELP, top=23, bottom=23)
        first_key = time.monotonic() - typed
        opened = None
        if mode == "lists":
            c.wait_for("ALLFILES.TXT", left=41, top=4, right=78, bottom=21)
            c.send("V")
            c.wait_row(2, "Varok Viewer: ALLFILES.TXT")
            opened = time.monotonic() - start
            c.send("\x1b")
            c.wait_for(FILE_HELP, top=23, bottom=23)
        c.send("\t\x1b")
        c.wait_closed()
        return first_key, opened
    finally:
        listener.stop()


best = {}
for mode in ("lists", "none"):
    runs = [session(mode) for _ in range(3)]
    best[mode] = (min(r[0] for r in runs), min(r[1] for r in runs) if mode == "lists" else None)
key_lists, opened = best["lists"]
key_none = best["none"][0]
print(f"first key (TAB, typed as the tree shows) answered in {key_lists * 1000:.1f} ms with the lists, "
      f"{key_none * 1000:.1f} ms without: ratio {key_lists / key_none:.2f} (1 = no key held)")
print(f"V on ALLFILES.TXT at once, from the call's start to the list shown: {opened * 1000:.0f} ms "
      "(the background build, waited for with a notice)")
PY
