#!/usr/bin/env bash
# A door transfer owns the caller's line from start to end, over telnet.
# What the caller's side sends after a download command has ended (a ZMODEM
# receiver's headers, the OO of its end, the CAN and BS of an abort, XON and
# XOFF), nor a header the receiver retries 3 s later, ever turns into keys:
# the command does not run twice, the tree's highlight and the tags stay,
# and a key typed after them acts. The same after a real sz whose rz is
# stopped by the terminal's abort. A caller whose rz takes the files reads
# what was sent, and a key typed 0.1 s after that transfer acts; one whose
# terminal never answers ZMODEM reads why within 12 s.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree/docs" "$tree/zeta"
printf 'root\r\n' > "$tree/root.txt"
head -c 3000 /dev/urandom > "$tree/docs/guide.txt"
head -c 2000 /dev/urandom > "$tree/docs/notes.txt"
printf 'z\r\n' > "$tree/zeta/z.txt"
# Zeros, so that what the stopped sender still sends draws nothing.
truncate -s 64M "$tree/docs/big.bin"
# A download command that notes each run and ends at once.
cat > "$scratch/recorder" <<EOF
#!/bin/sh
echo ran >> '$scratch/runs'
EOF
chmod +x "$scratch/recorder"
for how in recorder sz; do
  extra=""
  [ "$how" = recorder ] && extra="--download-command '$scratch/recorder'"
  cat > "$scratch/inetd-$how" <<EOF
#!/bin/sh
exec '$varok' --telnet --files-list none --work '$scratch/work-$how' $extra '$tree' 2>>'$scratch/varok.log'
EOF
  chmod +x "$scratch/inetd-$how"
done

fail() { echo "FAIL: $*" >&2; cat "$scratch/varok.log" >&2 2>/dev/null || true; exit 1; }

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$scratch" <<'EOF' || fail "the session failed"
import os, sys, time
from telnet_client import ABORT, FILES, TREE_HELP, call, in_file_pane

scratch = sys.argv[1]
# What a ZMODEM receiver still says once the sender has gone: a ZRINIT hex
# header (digits and lowercase hex are keys here), the end's OO, an abort's
# CAN and BS, and flow control.
LEFTOVERS = b"**\x18B0100000023be50\r\x8a\x11" + b"OO" + ABORT + b"\x11\x13"
# A receiver that lost its sender asks again on its own time-out, seconds
# later: ZRPOS at 0xd000, whose digits hold D among the commands.
RETRIED = b"**\x18B0900d00000cde8\r\x8a\x11"

def pane(c):
    return c.screen.text(**FILES)

def on_docs_with_tags(c):
    """Highlights DOCS in the tree and tags its files."""
    c.send("2")
    in_file_pane(c, "GUIDE.TXT")
    c.send("T")
    in_file_pane(c, "* GUIDE.TXT")

def left_alone_then_a_key_acts(c, what):
    """The leftovers, 100 ms after the command ended, and the receiver's
    header retried 3 s later changed nothing; a key then moves the
    highlight up to the root, whose files the pane then lists."""
    c.pump(0.1)
    c.send(LEFTOVERS)
    c.wait_row(23, TREE_HELP)
    end = time.monotonic() + 3
    while time.monotonic() < end:
        c.pump(0.1)
    c.send(RETRIED)
    end = time.monotonic() + 0.5
    while time.monotonic() < end:
        c.pump(0.1)
    assert "* GUIDE.TXT" in pane(c) and "* NOTES.TXT" in pane(c), f"{what}: the tags or the highlight moved:\n{c.screen.text()}"
    c.send("8")
    in_file_pane(c, "ROOT.TXT")

# A download command that ends, then the leftovers 100 ms later.
with call(f"{scratch}/inetd-recorder") as (listener, c):
    on_docs_with_tags(c)
    c.send("D")
    deadline = time.monotonic() + 30
    while not os.path.exists(f"{scratch}/runs"):
        assert time.monotonic() < deadline, "the download command did not run"
        c.pump(0.02)
    left_alone_then_a_key_acts(c, "command")
    runs = open(f"{scratch}/runs").read().split()
    assert runs == ["ran"], f"the download command ran {len(runs)} times"

# Real sz, real rz stopped by the terminal's abort after its first megabyte.
with call(f"{scratch}/inetd-sz") as (listener, c):
    on_docs_with_tags(c)
    c.send("D")
    os.makedirs(f"{scratch}/aborted")
    c.receive(f"{scratch}/aborted", interrupt=(1 << 20, "abort"))
    left_alone_then_a_key_acts(c, "sz")

    # The root's file, taken by rz: the line on what was sent.
    c.send("CT")  # the tags of DOCS go; the root's file is tagged
    in_file_pane(c, "* ROOT.TXT")
    c.send("D")
    os.makedirs(f"{scratch}/taken")
    status = c.receive(f"{scratch}/taken")
    assert status == 0, f"rz exited {status}"
    # A key 0.1 s after the transfer: down to DOCS, whose files the pane lists.
    c.pump(0.1)
    c.send("2")
    c.wait_row(25, "Sent 1 file, 6 bytes.")
    c.wait_for("GUIDE.TXT", left=41, top=4, right=78, bottom=21)
    c.wait_row(23, TREE_HELP)

    # A terminal without ZMODEM: sz is called off and the caller told why.
    c.send("D")
    c.wait_transfer()
    c.ignore_transfer()
    started = time.monotonic()
    # sz's opening lands away from the message, which stays readable.
    c.wait_row(25, "Start your ZMODEM download now; to cancel, press Ctrl-X five times.")
    c.wait_row(25, "The terminal did not start a ZMODEM download; downloads need ZMODEM.", timeout=20)
    took = time.monotonic() - started
    assert took < 12, f"the message came after {took:.1f} s"
    print(f"no ZMODEM answer told after {took:.1f} s")
    c.wait_row(23, TREE_HELP)
EOF
echo "PASS: test_transfer_line"
