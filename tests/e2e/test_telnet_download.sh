#!/usr/bin/env bash
# ZMODEM downloads over telnet: Varok owns the socket (socat, as inetd would
# hand it over), a caller tags three files in two directories and presses D,
# then Z; a real rz receives them through the telnet layer, and what arrives
# is compared byte for byte: the files themselves, then TAGLIST.ZIP unpacked
# under the files' paths. One file holds every byte value with runs of 0xFF
# (IAC) and 0x18 (ZMODEM's escape, CAN) and lookalikes of telnet commands and
# ZMODEM headers; one is 1 MiB of random bytes; one is text.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree/DATA" "$tree/DOCS" "$scratch/work" "$scratch/got-d" "$scratch/got-z"
python3 - "$tree/DATA/ALLBYTES.BIN" <<'EOF'
import sys
data = (bytes(range(256)) + b"\xff" * 300 + b"\x18" * 300 + b"\xff\x18" * 100
        + b"\r\x00\r\n\r\xff\xfb\x01\xff\xfa\x56\xff\xf0\xff\xff\xff"
        + b"rz\r**\x18B00000000000000\r\x8a**\x18B0800000000\r\x8aOO" + bytes(range(255, -1, -1)))
open(sys.argv[1], "wb").write(data)
EOF
head -c 1048576 /dev/urandom > "$tree/DATA/RANDOM.BIN"
printf 'Varok download test\r\nsecond line\r\n' > "$tree/DOCS/README.TXT"
files=(DATA/ALLBYTES.BIN DATA/RANDOM.BIN DOCS/README.TXT)

cat > "$scratch/node" <<EOF
#!/bin/sh
exec '$varok' --telnet --work '$scratch/work' '$tree'
EOF
chmod +x "$scratch/node"

fail() { echo "FAIL: $*" >&2; exit 1; }

PYTHONPATH=$here python3 - "$scratch" <<'EOF'
import sys
from telnet_client import DONT, ECHO, NAWS, SGA, Caller, Listener

scratch = sys.argv[1]
TREE_HELP = "[T]ag     [U]ntag   [D]nload [Z]ip    [S]elect drive   [C]lear tags"
FILE_HELP = TREE_HELP + " [V]iew"
listener = Listener(f"{scratch}/node")
try:
    c = Caller(listener.port)

    def in_file_pane(text):
        c.wait_for(text, left=41, top=4, right=78, bottom=21)

    def tag_in(directory_down, names):
        """Moves the tree highlight down, enters the file pane, tags the
        first len(names) files and goes back to the tree."""
        c.send("2" * directory_down)
        in_file_pane(names[0])
        c.send("\t")
        c.wait_row(23, FILE_HELP)
        c.send("T" * len(names))
        for name in names:
            in_file_pane(f"* {name}")
        c.send("\t")
        c.wait_row(23, TREE_HELP)

    def download(key, folder):
        c.send(key)
        status = c.receive(folder, log=open(f"{scratch}/rz-{key}.log", "wb"))
        assert status == 0, f"{key}: rz exited {status}"
        assert c.binary_at_transfer, f"{key}: BINARY was not agreed both ways for the transfer"
        # The screen comes back as it was, tags and all.
        c.wait_row(1, " " * 34 + "Varok v1.0")
        in_file_pane("* README.TXT")

    c.wait_row(24, "[8]UpArr  [2]DnArr  [9]PgUp  [3]PgDn  [7]Home  [1]End  [TAB]Window  [ESC]Exit")
    # Varok offered to echo and to go without go-aheads, and refused the
    # window size that the caller offered unasked.
    assert c.him.get(ECHO) and c.him.get(SGA), f"server options: {c.him}"
    assert (DONT, NAWS) in c.refused, "the caller's NAWS offer was not refused"
    tag_in(1, ["ALLBYTES.BIN", "RANDOM.BIN"])
    tag_in(1, ["README.TXT"])
    download("D", f"{scratch}/got-d")
    download("Z", f"{scratch}/got-z")
    c.send("\x1b")
    c.wait_closed()
    status = listener.process.wait(30)
    assert status == 0, f"varok exited {status} after ESC"
finally:
    listener.stop()
EOF

for f in "${files[@]}"; do
  cmp "$tree/$f" "$scratch/got-d/$(basename "$f")" || fail "D: $f differs"
done
[ "$(ls "$scratch/got-d" | wc -l)" -eq 3 ] || fail "D: received $(ls "$scratch/got-d")"
[ "$(ls "$scratch/got-z")" = TAGLIST.ZIP ] || fail "Z: received $(ls "$scratch/got-z")"
unzip -q "$scratch/got-z/TAGLIST.ZIP" -d "$scratch/unzipped" || fail "Z: unzip failed"
for f in "${files[@]}"; do
  cmp "$tree/$f" "$scratch/unzipped/$f" || fail "Z: $f differs"
done
[ "$(cd "$scratch/unzipped" && find . -type f | sort | tr '\n' ' ')" = \
  "./DATA/ALLBYTES.BIN ./DATA/RANDOM.BIN ./DOCS/README.TXT " ] || fail "Z: unexpected entries"
echo "ok"
