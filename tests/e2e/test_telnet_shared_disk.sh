#!/usr/bin/env bash
# Two callers whose work folders share one 64 MiB file system, as nodes
# share /tmp: while the first caller's download holds its copy of a 40 MiB
# file (its receiver has not answered yet), the second caller's D of
# another 40 MiB file would take the reserve kept for everyone: it is
# refused, saying the server is short of space, and the first download
# goes whole. Once that is over its copy is gone, and the second caller's
# D goes too.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
cleanup() {
  umount "$scratch/shared" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/shared" "$scratch/tree1/DATA" "$scratch/tree2/DATA"
if ! mount -t tmpfs -o size=64m tmpfs "$scratch/shared" 2>/dev/null; then
  echo "note: no tmpfs can be mounted here; the shared disk is not tried"
  exit 0
fi
head -c $((40 << 20)) /dev/urandom > "$scratch/tree1/DATA/ONE.BIN"
head -c $((40 << 20)) /dev/urandom > "$scratch/tree2/DATA/TWO.BIN"
for node in 1 2; do
  cat > "$scratch/node$node" <<EOF
#!/bin/sh
exec '$varok' --telnet --files-list none --node $node --log '$scratch/downloads.log' \
  --work '$scratch/shared/work$node' '$scratch/tree$node' 2>>'$scratch/stderr.log'
EOF
  chmod +x "$scratch/node$node"
done

fail() { echo "FAIL: $*" >&2; cat "$scratch/downloads.log" "$scratch/stderr.log" >&2 2>/dev/null || true; exit 1; }

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$scratch" <<'EOF' || fail "the sessions failed"
import sys
from telnet_client import call, download, in_file_pane, leave

scratch = sys.argv[1]
SHORT = "Download failed: the server is short of space ("

with call(f"{scratch}/node1") as (listener1, one), call(f"{scratch}/node2") as (listener2, two):
    for c, name in ((one, "ONE.BIN"), (two, "TWO.BIN")):
        c.send("2")
        in_file_pane(c, name)
        c.send("T")
        in_file_pane(c, f"* {name}")

    def second_caller_refused():
        two.send("D")
        two.wait(lambda s: s.row_text(25).startswith(SHORT), "the second caller refused")

    download(one, "D", f"{scratch}/got1", before=second_caller_refused)
    download(two, "D", f"{scratch}/got2")
    leave(listener1, one)
    leave(listener2, two)
EOF

cmp "$scratch/tree1/DATA/ONE.BIN" "$scratch/got1/ONE.BIN" || fail "ONE.BIN differs"
cmp "$scratch/tree2/DATA/TWO.BIN" "$scratch/got2/TWO.BIN" || fail "TWO.BIN differs"
grep -q 'node=2 .* file result=failed bytes=41943040 dos="C:\\DATA\\TWO\.BIN" .*reason="the server is short of space (' \
  "$scratch/downloads.log" || fail "the refusal is not logged"
echo "PASS: test_telnet_shared_disk"
