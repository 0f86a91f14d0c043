#!/usr/bin/env bash
# Twenty callers at once on one drive, each on a node of its own: one socat
# listener forks a Varok per connection, as a BBS's telnet server would, with
# a work folder per node. Each caller opens a different file in the pager and
# sees that file's first lines; each node's work folder holds the line index
# of its own file and no other; every session ends with status 0 after ESC.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
nodes=20

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree"
# File n has n + 2 lines, so no two line indexes are alike.
for n in $(seq 1 "$nodes"); do
  name=$(printf 'F%02d.TXT' "$n")
  for line in $(seq 1 $((n + 2))); do printf 'File %02d line %d\r\n' "$n" "$line"; done > "$tree/$name"
done

# The node is named after the caller's port, which socat passes on.
cat > "$scratch/node" <<EOF
#!/bin/sh
node='$scratch/node-'\$SOCAT_PEERPORT
'$varok' --telnet --files-list none --work "\$node" '$tree' 2>>'$scratch/varok.log'
echo \$? > "\$node.rc"
EOF
chmod +x "$scratch/node"

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$scratch" "$nodes" <<'EOF' || { cat "$scratch/varok.log" >&2; exit 1; }
import os, struct, sys, time
from telnet_client import FILE_HELP, TREE_HELP, Caller, Listener, in_file_pane

scratch, nodes = sys.argv[1], int(sys.argv[2])


def line_index(data):
    """VIEW.PTR for data: (offset, length) of every line cut at CR."""
    records, start = [], 0
    for i, b in enumerate(data):
        if b == 13:
            records.append(struct.pack("<ii", start, i - start))
            start = i + 1
    records.append(struct.pack("<ii", start, len(data) - start))
    return b"".join(records)


def wait_file(path, timeout=30):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        assert time.monotonic() < deadline, f"{path} never appeared"
        time.sleep(0.05)


listener = Listener(f"{scratch}/node", once=False)
try:
    callers = [Caller(listener.port) for _ in range(nodes)]
    work = [f"{scratch}/node-{c.sock.getsockname()[1]}" for c in callers]
    for c in callers:
        in_file_pane(c, "F01.TXT")
        c.send("\t")
    # Caller n moves to file n and opens it.
    for n, c in enumerate(callers, 1):
        c.wait_row(23, FILE_HELP)
        c.send("2" * (n - 1) + "V")
    for n, c in enumerate(callers, 1):
        name = f"F{n:02d}.TXT"
        c.wait_for(name, top=2, bottom=2)
        assert c.screen.row_text(2).startswith("Varok Viewer: "), c.screen.row_text(2)
        for line in (1, 2, 3):
            c.wait_for(f"File {n:02d} line {line}", top=2 + line, bottom=2 + line)
        data = open(f"{scratch}/tree/{name}", "rb").read()
        with open(f"{work[n - 1]}/VIEW.PTR", "rb") as f:
            assert f.read() == line_index(data), f"node {n}: VIEW.PTR is not that of {name}"
    # ESC leaves the pager, then the file pane, then Varok.
    for c in callers:
        c.send("\x1b")
    for c in callers:
        c.wait_for("Drive list:", top=2, bottom=2)
        c.send("\x1b")
    for c in callers:
        c.wait_row(23, TREE_HELP)
        c.send("\x1b")
    for n, c in enumerate(callers, 1):
        c.wait_closed()
        wait_file(f"{work[n - 1]}.rc")
        status = open(f"{work[n - 1]}.rc").read().strip()
        assert status == "0", f"node {n} exited {status}"
finally:
    listener.stop()
EOF
echo "ok"
