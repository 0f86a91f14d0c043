#!/usr/bin/env bash
# A BBS whose stdio doors pass the door's output through its terminal layer,
# which turns every LF into CR LF on the way to the caller (as ENiGMA½'s
# does): with --zmodem-escape sz leaves no bare control character in the
# stream, so a download still arrives byte for byte; without it the same
# download fails on the caller's side. The file holds every byte value, runs
# of LF, CR LF and lookalikes of ZMODEM headers.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree"
python3 - "$scratch/tree/ALLBYTES.BIN" <<'EOF'
import sys
data = (bytes(range(256)) * 4 + b"\n" * 300 + b"\r\n" * 100 + b"\x18\n" * 50
        + b"**\x18B0800000000\r\x8aOO\n" + bytes(range(255, -1, -1)))
open(sys.argv[1], "wb").write(data)
EOF

# The BBS's relay: Varok's output with each LF turned into CR LF.
cat > "$scratch/crlf" <<'EOF'
import os, sys
while True:
    data = os.read(0, 65536)
    if not data:
        break
    os.write(1, data.replace(b"\n", b"\r\n"))
EOF
for mode in escape plain; do
  flag=$([ "$mode" = escape ] && echo --zmodem-escape || true)
  cat > "$scratch/door-$mode" <<EOF
#!/bin/sh
'$varok' --telnet $flag --work '$scratch/work-$mode' '$scratch/tree' 2>>'$scratch/varok.log' |
  python3 '$scratch/crlf'
EOF
  chmod +x "$scratch/door-$mode"
done

fail() { echo "FAIL: $*" >&2; cat "$scratch/varok.log" >&2 2>/dev/null || true; exit 1; }

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$scratch" <<'EOF' || fail "the session failed"
import os, sys
from telnet_client import FILE_HELP, call, in_file_pane

scratch = sys.argv[1]
for mode in ("escape", "plain"):
    with call(f"{scratch}/door-{mode}") as (listener, c):
        in_file_pane(c, "ALLBYTES.BIN")
        c.send("\t")
        c.wait_row(23, FILE_HELP)
        c.send("T")
        in_file_pane(c, "* ALLBYTES.BIN")
        got = f"{scratch}/got-{mode}"
        os.makedirs(got)
        c.send("D")
        # Bad CRCs make rz retry and then give up; either way it ends.
        status = c.receive(got, timeout=120)
        if mode == "escape":
            assert status == 0, f"rz exited {status} with --zmodem-escape"
            in_file_pane(c, "* ALLBYTES.BIN")
        else:
            assert status != 0, "without --zmodem-escape the relay's CR LF went unnoticed"
            c.wait_for("Download failed: the line seems to alter bytes. Sysop: try --zmodem-escape.",
                       top=25, bottom=25)
        c.hang_up()
        listener.process.wait(30)
EOF
cmp "$scratch/tree/ALLBYTES.BIN" "$scratch/got-escape/ALLBYTES.BIN" || fail "the file differs"
grep -q 'file result=failed .* reason="the connection seems to change bytes on the way (add --zmodem-escape): ' \
  "$scratch/varok.log" || fail "the log does not point to --zmodem-escape"
echo "ok"
