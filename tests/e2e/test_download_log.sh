#!/usr/bin/env bash
# The download log after telnet sessions with a real rz: a caller takes two
# files, then aborts a large one from his side (whose Ctrl-X the door
# counts and stops sz for), then drops the line in the
# middle of it; at the same time sz dies in the middle of a file for a
# second caller. Both sessions append to one log, whose lines must read:
# the start, each file with its bytes and what became of it (sent,
# cancelled, failed, with the reason), and the end with its reason. sz's
# own chatter reaches neither the log nor standard error.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree/BIG" "$tree/DATA" "$tree/DOCS"
truncate -s 64M "$tree/BIG/BIG.BIN"
head -c 100000 /dev/urandom > "$tree/DATA/SMALL.BIN"
printf 'Varok download log test\r\n' > "$tree/DOCS/README.TXT"

for node in node1 node2; do
  cat > "$scratch/$node" <<EOF
#!/bin/sh
exec '$varok' --telnet --log '$scratch/downloads.log' --work '$scratch/work-$node' '$tree' 2>>'$scratch/stderr.log'
EOF
  chmod +x "$scratch/$node"
done

fail() { echo "FAIL: $*" >&2; cat "$scratch/downloads.log" "$scratch/stderr.log" >&2 2>/dev/null || true; exit 1; }

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$scratch" "$tree" <<'EOF' || fail "the sessions failed"
import os, re, signal, sys
from concurrent.futures import ThreadPoolExecutor
from telnet_client import TITLE, TREE_HELP, call, download, leave, tag_in

scratch, tree = sys.argv[1], sys.argv[2]


def node1():
    """Two files sent; the big one aborted by the caller, then dropped."""
    with call(f"{scratch}/node1") as (listener, c):
        tag_in(c, 2, ["SMALL.BIN"])
        tag_in(c, 1, ["README.TXT"])
        download(c, "D", f"{scratch}/got")
        c.send("C")
        c.send("9")  # back to the top of the tree
        tag_in(c, 1, ["BIG.BIN"])
        c.send("D")
        os.makedirs(f"{scratch}/aborted")
        # Past the first blocks: a cancel within them reads as a line that
        # changes bytes, which is what rz's own giving up looks like.
        assert c.receive(f"{scratch}/aborted", interrupt=(1 << 20, "abort")) is None
        c.wait_row(1, TITLE)
        c.wait_row(23, TREE_HELP)
        c.send("D")
        os.makedirs(f"{scratch}/dropped")  # not where the aborted part lies, which rz would skip
        c.receive(f"{scratch}/dropped", interrupt=(65536, "hang-up"))
        assert listener.process.wait(30) == 0, "node 1 did not end well after the hang-up"


def kill_sz(varok):
    def kill():
        children = open(f"/proc/{varok}/task/{varok}/children").read().split()
        for pid in children:
            if open(f"/proc/{pid}/comm").read().strip() == "sz":
                os.kill(int(pid), signal.SIGKILL)
    return kill


def node2():
    """sz dies in the middle of the big file, as a crash or the OOM killer
    would end it, and never starts the next."""
    with call(f"{scratch}/node2") as (listener, c):
        tag_in(c, 1, ["BIG.BIN"])
        tag_in(c, 2, ["README.TXT"])
        os.makedirs(f"{scratch}/crashed")
        c.send("D")
        assert c.receive(f"{scratch}/crashed", interrupt=(65536, kill_sz(listener.process.pid))) is None
        c.wait_row(1, TITLE)
        c.wait_row(23, TREE_HELP)
        leave(listener, c)


# Both at once, appending to the same log.
with ThreadPoolExecutor(2) as pool:
    for done in [pool.submit(node1), pool.submit(node2)]:
        done.result()

log = open(f"{scratch}/downloads.log", encoding="utf-8").read().splitlines()
TIME = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d"
PREFIX = rf'{TIME} node=0 session=[0-9a-f]{{16}} pid=\d+ alias="" '


def file_line(result, size, dos, real, reason=None):
    line = rf'file result={result} bytes={size} dos="{re.escape(dos)}" path="{re.escape(tree + real)}"'
    return line + (rf' reason="{reason}"' if reason else "")


START = r'start name="" connection=stdio-telnet'
expected = {
    "node1": [
        START,
        file_line("sent", 100000, "C:\\DATA\\SMALL.BIN", "/DATA/SMALL.BIN"),
        file_line("sent", 25, "C:\\DOCS\\README.TXT", "/DOCS/README.TXT"),
        file_line("cancelled", 67108864, "C:\\BIG\\BIG.BIN", "/BIG/BIG.BIN", "the caller cancelled it"),
        file_line("cancelled", 67108864, "C:\\BIG\\BIG.BIN", "/BIG/BIG.BIN", "the session ended"),
        r"end reason=hang-up",
    ],
    "node2": [
        START,
        # sz's last words, if a line of them was under way, may follow.
        file_line("failed", 67108864, "C:\\BIG\\BIG.BIN", "/BIG/BIG.BIN", "sz was ended by signal 9(: [^\"]*)?"),
        file_line("failed", 25, "C:\\DOCS\\README.TXT", "/DOCS/README.TXT", "not started: sz was ended by signal 9(: [^\"]*)?"),
        r"end reason=left",
    ],
}
# Each session's lines, in order, by the session they name.
sessions = {}
for line in log:
    session = re.search(r" session=([0-9a-f]{16}) ", line)
    assert session, f"not a whole line: {line!r}"
    sessions.setdefault(session[1], []).append(line)
assert len(sessions) == 2, "\n".join(log)
for lines in sessions.values():
    node = "node1" if lines[-1].endswith("reason=hang-up") else "node2"
    assert len(lines) == len(expected[node]), "\n".join(lines)
    for line, pattern in zip(lines, expected[node]):
        assert re.fullmatch(PREFIX + pattern, line), f"{line!r}\ndoes not match\n{pattern!r}"
EOF

cmp "$tree/DATA/SMALL.BIN" "$scratch/got/SMALL.BIN" || fail "SMALL.BIN differs"
[ ! -s "$scratch/stderr.log" ] || fail "something reached standard error"
echo "ok"
