#!/usr/bin/env bash
# ZMODEM downloads over telnet: a caller tags three files in two directories
# and presses D, then Z; a real rz receives them through the telnet layer,
# and what arrives is compared byte for byte: the files themselves, then
# TAGLIST.ZIP unpacked under the files' paths. One file holds every byte
# value with runs of 0xFF (IAC) and 0x18 (ZMODEM's escape, CAN) and
# lookalikes of telnet commands and ZMODEM headers; one is 1 MiB of random
# bytes; one is text. Two ways of handing Varok the caller: the socket as
# standard input and output (inetd, socat), where Varok negotiates from the
# start; and a socket that DOOR32.SYS names on descriptor 5 while standard
# input and output lead nowhere, as a BBS hands over a socket door.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree/DATA" "$tree/DOCS"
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

# The socket itself on standard input and output.
cat > "$scratch/inetd" <<EOF
#!/bin/sh
exec '$varok' --telnet --work '$scratch/work-inetd' '$tree' 2>>'$scratch/varok.log'
EOF
# The socket on descriptor 5, named by DOOR32.SYS (comm type 2, its handle,
# 30 minutes left).
printf '2\r\n5\r\n38400\r\nVarok BBS\r\n1\r\nJohn Doe\r\njdoe\r\n30\r\n30\r\n1\r\n1\r\n' \
  > "$scratch/DOOR32.SYS"
cat > "$scratch/door32" <<EOF
#!/bin/sh
exec 5<&0 </dev/null >/dev/null
exec '$varok' --door32 '$scratch/DOOR32.SYS' --telnet --work '$scratch/work-door32' '$tree' \
  2>>'$scratch/varok.log'
EOF
chmod +x "$scratch/inetd" "$scratch/door32"

fail() { echo "FAIL: $*" >&2; cat "$scratch/varok.log" >&2 2>/dev/null || true; exit 1; }

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$scratch" <<'EOF' || fail "the session failed"
import sys
from telnet_client import DONT, ECHO, KEYS_HELP, NAWS, SGA, download, in_file_pane, session, tag_in

scratch = sys.argv[1]


def tag_and_download(c, node, owns_socket):
    c.wait_row(24, KEYS_HELP)
    # Owning the socket, Varok offered to echo and to go without
    # go-aheads; either way it refused the window size offered unasked.
    if owns_socket:
        assert c.him.get(ECHO) and c.him.get(SGA), f"{node}: server options {c.him}"
    assert (DONT, NAWS) in c.refused, f"{node}: the caller's NAWS offer was not refused"
    tag_in(c, 1, ["ALLBYTES.BIN", "RANDOM.BIN"])
    tag_in(c, 1, ["README.TXT"])
    for key in "DZ":
        download(c, key, f"{scratch}/{node}-{key.lower()}")
        assert c.binary_at_transfer, f"{node} {key}: BINARY was not agreed both ways"
        # The screen comes back as it was, tags and all.
        in_file_pane(c, "* README.TXT")


for node, owns_socket in (("inetd", True), ("door32", False)):
    session(f"{scratch}/{node}", lambda c: tag_and_download(c, node, owns_socket))
EOF

for node in inetd door32; do
  got=$scratch/$node
  for f in "${files[@]}"; do
    cmp "$tree/$f" "$got-d/$(basename "$f")" || fail "$node D: $f differs"
  done
  [ "$(ls "$got-d" | wc -l)" -eq 3 ] || fail "$node D: received $(ls "$got-d")"
  [ "$(ls "$got-z")" = TAGLIST.ZIP ] || fail "$node Z: received $(ls "$got-z")"
  unzip -q "$got-z/TAGLIST.ZIP" -d "$got-unzipped" || fail "$node Z: unzip failed"
  for f in "${files[@]}"; do
    cmp "$tree/$f" "$got-unzipped/$f" || fail "$node Z: $f differs"
  done
  [ "$(cd "$got-unzipped" && find . -type f | sort | tr '\n' ' ')" = \
    "./DATA/ALLBYTES.BIN ./DATA/RANDOM.BIN ./DOCS/README.TXT " ] || fail "$node Z: unexpected entries"
done
echo "ok"
