#!/usr/bin/env bash
# G in the viewer over ALLFILES.TXT, over telnet: a file three folders
# deep, the 26th of its folder's 27 (on the file pane's second page), is
# found by a word of its long real name with F; G on that line, which is
# under the entry's first line, puts the caller on it in the file pane;
# T tags it and D sends it to a real rz, which receives that file.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
three=$scratch/tree/ONE/TWO/THREE
mkdir -p "$three" "$scratch/tree/ALPHA"
echo alpha > "$scratch/tree/ALPHA/A.TXT"
for n in $(seq 10 34); do echo "file $n" > "$three/F$n.TXT"; done
echo "the report itself" > "$three/Report with a long real name that wraps onto a second line.txt"
echo last > "$three/ZZ.TXT"
cat > "$scratch/door" <<EOF
#!/bin/sh
exec '$varok' --telnet --new-files-list none --work '$scratch/work' '$scratch/tree' 2>>'$scratch/varok.log'
EOF
chmod +x "$scratch/door"

fail() { echo "FAIL: $*" >&2; cat "$scratch/varok.log" >&2 2>/dev/null || true; exit 1; }

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$scratch" <<'PY' || fail "the session failed"
import sys
from telnet_client import FILE_HELP, FILES, VIEW_HELP, call, download, in_file_pane, leave

scratch = sys.argv[1]

with call(f"{scratch}/door") as (listener, c):
    in_file_pane(c, "ALLFILES.TXT")
    c.send("\t")
    c.wait_row(23, FILE_HELP)
    c.send("V")
    c.wait_row(2, "Varok Viewer: ALLFILES.TXT")
    c.wait_row(24, VIEW_HELP)
    c.wait_row(25, "G: go to the file of this line")
    c.send("F")
    c.wait_row(23, "Enter search string :")
    c.send("second line\r")
    c.wait_for(" " * 43 + "wraps onto a second line.txt", top=3, bottom=3)
    c.send("G")
    c.wait_row(23, FILE_HELP)
    in_file_pane(c, "REPORT~1.TXT")
    pane = c.screen.text(**FILES)
    assert "F10.TXT" not in pane, pane
    c.send("T")
    in_file_pane(c, "* REPORT~1.TXT")
    download(c, "D", f"{scratch}/got")
    leave(listener, c)
PY

got=$scratch/got/"Report with a long real name that wraps onto a second line.txt"
[ -f "$got" ] || fail "rz received $(ls "$scratch/got")"
cmp "$got" "$three/Report with a long real name that wraps onto a second line.txt" || fail "the file sent differs"
echo "ok"
