#!/usr/bin/env bash
# Real names on the wire, over telnet with a real rz: files whose names do
# not fit 8.3 arrive under their real names (one with spaces and a long
# name byte for byte; one with an escape byte and one with a line feed made
# safe), and TAGLIST.ZIP holds them under their real paths. Before sz starts
# the caller reads how to take the download and cancel it, and while it
# runs what it prints lands on row 25, the frame untouched; a download the
# caller's rz cancels midway is told as cancelled, and one it takes ends
# with a line on what was sent.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree/Long Folder Name" "$tree/odd"
long="a file with spaces and a very long name.txt"
head -c 100000 /dev/urandom > "$tree/Long Folder Name/$long"
printf 'escape\n' > "$tree/odd/bad"$'\e'"name.txt"
printf 'line feed\n' > "$tree/odd/two"$'\n'"lines.txt"
# Zeros, so that what the cancelled sender still sends draws nothing.
truncate -s 64M "$tree/BIG.BIN"

cat > "$scratch/inetd" <<EOF
#!/bin/sh
exec '$varok' --telnet --work '$scratch/work' '$tree' 2>>'$scratch/varok.log'
EOF
chmod +x "$scratch/inetd"

fail() { echo "FAIL: $*" >&2; cat "$scratch/varok.log" >&2 2>/dev/null || true; exit 1; }

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$scratch" "$long" <<'EOF' || fail "the session failed"
import os, sys, zipfile
from telnet_client import FILES, TREE, TREE_HELP, call, in_file_pane, leave

scratch, long = sys.argv[1], sys.argv[2]
tree = f"{scratch}/tree"
START = "Start your ZMODEM download now; to cancel, press Ctrl-X five times."

with call(f"{scratch}/inetd") as (listener, c):
    def watched_download(key, folder, **how):
        """Takes the download that key starts into folder, watching what the
        screen shows as it starts; rz's status."""
        os.makedirs(folder)
        while c.pump(0.3):
            pass  # until the screen has settled
        frame = c.screen.text(bottom=22)  # row 23 gets the browser's own message
        c.send(key)
        c.wait_transfer()
        # The transfer has the line: sz's "rz" lands on row 24, which the
        # browser's wait message has left blank, the message on row 25
        # stays whole, and the frame stays as it was.
        row = c.screen.row_text(25)
        assert row == START, f"{key}: row 25 reads {row!r}"
        assert c.screen.row_text(24) == "rz", f"{key}: row 24 reads {c.screen.row_text(24)!r}"
        assert c.screen.text(bottom=22) == frame, f"{key}: the frame changed:\n{c.screen.text()}"
        return c.receive(folder, log=open(f"{folder}.log", "wb"), **how)

    # The root's BIG.BIN, cancelled by rz after its first megabyte.
    c.send("T")
    in_file_pane(c, "* BIG.BIN")
    status = watched_download("D", f"{scratch}/cancelled", interrupt=(1 << 20, "rz"))
    assert status != 0, "rz was not cancelled"
    c.wait_row(25, "Download cancelled.")
    c.wait_row(23, TREE_HELP)
    c.send("C")
    in_file_pane(c, "  BIG.BIN")

    # Every file of LONGFO~1 and ODD.
    for _ in range(2):
        c.send("2")
        c.wait_for("~1", **TREE)  # the tree has its aliases
        c.send("T")
        c.wait_for("* ", **FILES)
    status = watched_download("D", f"{scratch}/d")
    assert status == 0, f"D: rz exited {status}"
    c.wait_row(25, "Sent 3 files, 98 KB.")  # 100,017 bytes
    c.wait_row(23, TREE_HELP)
    status = watched_download("Z", f"{scratch}/z")
    assert status == 0, f"Z: rz exited {status}"
    kb = os.path.getsize(f"{scratch}/z/TAGLIST.ZIP") / 1024
    c.wait_row(25, f"Sent 1 file, {kb:.0f} KB." if kb >= 9.95 else f"Sent 1 file, {kb:.1f} KB.")
    c.wait_row(23, TREE_HELP)

    got = sorted(os.listdir(f"{scratch}/d"))
    assert got == sorted([long, "bad_name.txt", "two_lines.txt"]), f"D received {got}"
    sources = {long: f"Long Folder Name/{long}", "bad_name.txt": "odd/bad\x1bname.txt",
               "two_lines.txt": "odd/two\nlines.txt"}
    for name, source in sources.items():
        with open(f"{scratch}/d/{name}", "rb") as a, open(f"{tree}/{source}", "rb") as b:
            assert a.read() == b.read(), f"D: {name} differs from {source!r}"

    with zipfile.ZipFile(f"{scratch}/z/TAGLIST.ZIP") as z:
        entries = sorted(z.namelist())
        want = sorted([f"Long Folder Name/{long}", "odd/bad_name.txt", "odd/two_lines.txt"])
        assert entries == want, f"TAGLIST.ZIP holds {entries}"
        with open(f"{tree}/Long Folder Name/{long}", "rb") as b:
            assert z.read(f"Long Folder Name/{long}") == b.read(), "the long file differs in TAGLIST.ZIP"

    leave(listener, c)
EOF
echo "ok"
