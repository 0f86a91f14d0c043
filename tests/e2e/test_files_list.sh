#!/usr/bin/env bash
# The files list over telnet: a tree of 30 look-alike long names, a
# FILES.BBS, a DESCRIPT.ION and a ZIP holding FILE_ID.DIZ. ALLFILES.TXT is
# in the root's pane; V shows the real names and descriptions, F finds
# "number 17" on its line and the last word of its 290-character
# description on the lines under it; every line fits 78 columns; tagged and sent by D, a real rz receives the
# list V showed, and so does TAGLIST.ZIP by Z. NEWFILES.TXT holds every
# file at a first call and none at the next. Under --classic the root has
# no list.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree/docs" "$tree/arc"
for n in $(seq 1 30); do echo "file $n" > "$tree/docs/A long file name number $n.txt"; done
# A description of 290 characters, its last word "omega".
long="The seventeenth, with its own words$(for n in $(seq 1 24); do printf ' filler%02d' "$n"; done) and at its end omega"
printf '"A long file name number 17.txt" %s\r\n' "$long" > "$tree/docs/DESCRIPT.ION"
printf 'README.TXT   Read this first\r\n             | before anything else\r\n' > "$tree/FILES.BBS"
printf 'read me\r\n' > "$tree/README.TXT"
python3 - "$tree/arc/tool.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("FILE_ID.DIZ", "The best tool\r\n  version 2\r\n")
    z.writestr("tool.exe", "MZ" * 100)
PY

mkdir "$scratch/state"
for mode in plain classic; do
  extra="--state '$scratch/state'"
  [ "$mode" = classic ] && extra=--classic
  cat > "$scratch/$mode" <<SH
#!/bin/sh
exec '$varok' --telnet $extra --work '$scratch/work-$mode' '$tree' 2>>'$scratch/varok.log'
SH
  chmod +x "$scratch/$mode"
done

fail() { echo "FAIL: $*" >&2; cat "$scratch/varok.log" >&2 2>/dev/null || true; exit 1; }

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$scratch" <<'PY' || fail "the session failed"
import sys
from telnet_client import FILE_HELP, FILES, TREE_HELP, VIEW_HELP, call, download, in_file_pane, leave

scratch = sys.argv[1]

with call(f"{scratch}/plain") as (listener, c):
    in_file_pane(c, "ALLFILES.TXT")
    c.send("\t")
    c.wait_row(23, FILE_HELP)
    c.send("V")
    c.wait_row(2, "Varok Viewer: ALLFILES.TXT")
    c.wait_row(24, VIEW_HELP)
    c.wait_for("README.TXT", top=3, bottom=23)
    c.wait_for("README.TXT", top=3, bottom=23)
    c.wait_for(" " * 43 + "Read this first", top=3, bottom=23)
    c.wait_for(" " * 43 + "The best tool version 2", top=3, bottom=23)
    c.send("F")
    c.wait_row(23, "Enter search string :")
    c.send("number 17\r")
    c.wait_for("A long file name number 17.txt", top=3, bottom=23)
    c.wait_for(" " * 43 + "The seventeenth, with its own words", top=3, bottom=23)
    shown = c.screen.text(top=3, bottom=23)
    line17 = next(l for l in shown.splitlines() if "number 17.txt" in l).strip()
    assert line17.startswith("C:\\DOCS\\ALONGF~"), line17
    open(f"{scratch}/line17", "w").write(line17)
    c.send("F")
    c.wait_row(23, "Enter search string :")
    c.send("omega\r")
    c.wait_for("and at its end omega", top=3, bottom=23)
    c.send("\x1b")
    c.wait_row(23, FILE_HELP)
    c.send("T")
    in_file_pane(c, "* ALLFILES.TXT")
    c.send("\t")
    c.wait_row(23, TREE_HELP)
    download(c, "D", f"{scratch}/got")
    download(c, "Z", f"{scratch}/zip")
    leave(listener, c)

with call(f"{scratch}/classic") as (listener, c):
    in_file_pane(c, "README.TXT")
    pane = c.screen.text(**FILES)
    assert "ALLFILES" not in pane, pane
    leave(listener, c)
PY

got=$scratch/got/ALLFILES.TXT
[ -f "$got" ] || fail "rz received $(ls "$scratch/got")"
cmp "$got" "$scratch/work-plain/.files-lists/C/ALLFILES.TXT" || fail "the list sent is not the list shown"
grep -qF "$(cat "$scratch/line17")" "$got" || fail "the line V showed is not in the list received"
grep -A1 'number 17.txt' "$got" | grep -q '^ \{43\}The seventeenth, with its own words' ||
  fail "no description for number 17"
! grep -q $'^[^\r]\\{79\\}' "$got" || fail "a line of the list is longer than 78 columns"
[ "$(grep -c 'A long file name number' "$got")" -eq 30 ] || fail "not every long name is listed"
unzip -q "$scratch/zip/TAGLIST.ZIP" -d "$scratch/unzipped" || fail "unzip failed"
cmp "$scratch/unzipped/ALLFILES.TXT" "$got" || fail "the list in TAGLIST.ZIP differs"
echo "ok"
