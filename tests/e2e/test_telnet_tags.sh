#!/usr/bin/env bash
# The file tagged is the file sent: a caller tags two files of a folder;
# before D, a file that sorts before them is added to the folder and one of
# the tagged files is removed. rz receives the tagged file that is still
# there, and only it; the caller reads that the other was left out, and
# the pane still lists what it listed when the files were tagged. Then Z,
# with a sysop's packer that fails halfway and an archive an earlier
# caller left in the kept work folder: nothing is sent, and neither
# archive is left.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree/DATA" "$scratch/got"
printf 'bravo\r\n' > "$tree/DATA/B.TXT"
printf 'delta\r\n' > "$tree/DATA/D.TXT"
mkdir -p "$scratch/work"
printf 'an earlier caller' > "$scratch/work/TAGLIST.ZIP"
printf '#!/bin/sh\nprintf half > "$1"\nexit 1\n' > "$scratch/failpack"
cat > "$scratch/node" <<EOF
#!/bin/sh
exec '$varok' --telnet --files-list none --log '$scratch/downloads.log' --work '$scratch/work' \
  --program 'COMP.BAT=$scratch/failpack' '$tree' 2>>'$scratch/stderr.log'
EOF
chmod +x "$scratch/node" "$scratch/failpack"

fail() { echo "FAIL: $*" >&2; cat "$scratch/downloads.log" "$scratch/stderr.log" >&2 2>/dev/null || true; exit 1; }

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$scratch" "$tree" <<'EOF' || fail "the session failed"
import os, sys
from telnet_client import FILES as PANE, TREE_HELP, call, leave

scratch, tree = sys.argv[1], sys.argv[2]

with call(f"{scratch}/node") as (listener, c):
    c.send("2T")  # DATA, and every file of it tagged
    c.wait_for("* B.TXT", **PANE)
    c.wait_for("* D.TXT", **PANE)
    with open(f"{tree}/DATA/A.TXT", "w") as f:
        f.write("alpha\r\n")
    os.remove(f"{tree}/DATA/D.TXT")
    c.send("D")
    c.wait_row(25, "1 listed file could not be found and is left out.")
    status = c.receive(f"{scratch}/got")
    assert status == 0, f"rz exited {status}"
    c.wait_row(25, "Sent 1 file, 7 bytes.")
    c.wait_for("* B.TXT", **PANE)
    pane = c.screen.text(**PANE)
    assert "A.TXT" not in pane and "* D.TXT" in pane, f"the pane changed under its tags:\n{pane}"
    c.send("Z")
    c.wait_row(25, "COMP.BAT failed: failpack exited with status 1.")
    c.wait_row(23, TREE_HELP)
    c.pump(1)
    assert not c._zmodem, "a transfer started after the packer failed"
    leave(listener, c)
EOF

[ "$(ls "$scratch/got")" = B.TXT ] || fail "received: $(ls "$scratch/got")"
grep -q 'file result=sent bytes=7 dos="C:\\DATA\\B\.TXT"' "$scratch/downloads.log" || fail "B.TXT not logged as sent"
grep -q 'file result=failed bytes=0 dos="C:\\DATA\\D\.TXT" path="" reason="not found"' "$scratch/downloads.log" \
  || fail "D.TXT not logged as not found"
[ ! -e "$scratch/work/TAGLIST.ZIP" ] || fail "an archive was left: $(cat "$scratch/work/TAGLIST.ZIP")"
echo "PASS: test_telnet_tags"
