#!/usr/bin/env bash
# A broken download continues: halfway through a file the caller presses
# Ctrl-X five times, as the screen says, which stops sz at once (sz itself
# would want eight) and tells the caller; in the next call rz, which kept
# what arrived, has sz continue from there. The file arrives whole and
# byte for byte, and the log says where it continued, about halfway.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree/DATA" "$scratch/got"
size=$((8 << 20))
head -c $size /dev/urandom > "$tree/DATA/BIG.BIN"
cat > "$scratch/node" <<EOF
#!/bin/sh
exec '$varok' --telnet --files-list none --log '$scratch/downloads.log' --work '$scratch/work' '$tree' \
  2>>'$scratch/stderr.log'
EOF
chmod +x "$scratch/node"

fail() { echo "FAIL: $*" >&2; cat "$scratch/downloads.log" "$scratch/stderr.log" >&2 2>/dev/null || true; exit 1; }

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$scratch" $size <<'EOF' || fail "the sessions failed"
import sys
from telnet_client import call, in_file_pane, leave

scratch, size = sys.argv[1], int(sys.argv[2])


def take(cut_at):
    """One call: DATA's file tagged and downloaded into got/, cancelled by
    five Ctrl-X once rz has been given cut_at bytes (None: not at all)."""
    with call(f"{scratch}/node") as (listener, c):
        c.send("2")
        in_file_pane(c, "BIG.BIN")
        c.send("TD")
        status = None
        if cut_at:
            c.receive(f"{scratch}/got", interrupt=(cut_at, lambda: c.send("\x18" * 5)))
            # What the stopped sender still sent is screen bytes now, its
            # last headers too; the log below says whose cancel stopped it.
            c.ignore_transfer()
            c.wait_row(25, "Download cancelled.")
        else:
            status = c.receive(f"{scratch}/got")
            c.wait_row(25, "Sent 1 file, 8 MB.")
        leave(listener, c)
        return status


take(size // 2)
status = take(None)
assert status == 0, f"the second rz exited {status}"
EOF

cmp "$tree/DATA/BIG.BIN" "$scratch/got/BIG.BIN" || fail "the continued file differs"
grep -q 'file result=cancelled bytes=8388608 dos="C:\\DATA\\BIG\.BIN" .* reason="the caller cancelled it"' \
  "$scratch/downloads.log" || fail "the broken download is not logged as cancelled by the caller"
line=$(grep 'file result=sent' "$scratch/downloads.log") || fail "the second download is not logged as sent"
from=$(sed -n 's/.* resumed_from=\([0-9]*\) .*/\1/p' <<<"$line")
[ -n "$from" ] || fail "no resumed_from in: $line"
# rz keeps what reached its disk, so it continues a little short of the cut.
[ "$from" -ge $((size * 3 / 10)) ] && [ "$from" -le $((size / 2)) ] \
  || fail "continued from $from of $size"
echo "PASS: test_telnet_resume (continued from $from of $size)"
