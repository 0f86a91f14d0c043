#!/usr/bin/env bash
# The caller drops a telnet connection: in the tree pane, in the pager, and
# while sz waits for the caller's receiver. Each time the Varok process (and
# sz with it) is gone within the bound, exits 0, and the work files already
# written stay.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree/DOCS"
printf 'first line\r\nsecond line\r\n' > "$tree/DOCS/README.TXT"

# socat becomes Varok for the one connection, so its PID is Varok's.
cat > "$scratch/node" <<EOF
#!/bin/sh
exec '$varok' --telnet --work "\$VAROK_WORK" '$tree' 2>>'$scratch/varok.log'
EOF
chmod +x "$scratch/node"

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$scratch" <<'EOF' || { cat "$scratch/varok.log" >&2; exit 1; }
import os, subprocess, sys, time
from telnet_client import FILE_HELP, call, in_file_pane

scratch = sys.argv[1]
BOUND = 2.0  # seconds; Varok notices within a clock tick, the rest is slack for busy machines


def in_tree(c):
    return []  # the main screen is up already


def in_pager(c):
    c.send("2")
    in_file_pane(c, "README.TXT")
    c.send("\t")
    c.wait_row(23, FILE_HELP)
    c.send("V")
    c.wait_for("second line", top=4, bottom=4)
    return ["VIEW.PTR"]


def sending(c):
    """D on a tagged file; sz waits for a receiver that never answers."""
    c.send("2")
    in_file_pane(c, "README.TXT")
    c.send("\t")
    c.wait_row(23, FILE_HELP)
    c.send("TD")
    c.wait_transfer()
    return ["TAGLIST.TXT"]


def descendants(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            kids = [int(p) for p in f.read().split()]
    except FileNotFoundError:
        return []
    return [d for kid in kids for d in [kid] + descendants(kid)]


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except FileNotFoundError:
        return ""


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


for case, reach in (("tree pane", in_tree), ("pager", in_pager), ("sending", sending)):
    work = f"{scratch}/work-{case.replace(' ', '-')}"
    with call(f"{scratch}/node", env={"VAROK_WORK": work}) as (listener, c):
        kept = reach(c)
        helpers = descendants(listener.process.pid)
        if case == "sending":
            assert "sz" in map(comm, helpers), "no sz running"
        c.hang_up()
        start = time.monotonic()
        try:
            status = listener.process.wait(BOUND)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{case}: Varok still running {BOUND} s after the hang-up") from None
        took = time.monotonic() - start
        while any(not gone(p) for p in helpers):
            assert time.monotonic() - start < BOUND, f"{case}: a child of Varok outlived it"
            time.sleep(0.02)
        assert status == 0, f"{case}: exit status {status}"
        for name in kept:
            assert os.path.exists(f"{work}/{name}"), f"{case}: {name} is gone"
        print(f"{case}: gone {took:.2f} s after the hang-up")
EOF
echo "ok"
