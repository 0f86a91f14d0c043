#!/usr/bin/env bash
# The systemd units as installed under a DESTDIR: systemd-analyze verify
# finds nothing to say about them (with the binary they name taken from the
# DESTDIR), and one call goes through the service's own command line the
# way the socket unit starts it: systemd-socket-activate accepts the
# connection and starts that command with the socket as standard input and
# output (Accept=yes), and the test's telnet caller browses, downloads a
# file with a real rz and leaves. The sandboxing settings need systemd
# itself to run the unit and are not exercised here.
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
listener=
cleanup() {
  if [ -n "$listener" ]; then kill "$listener" 2>/dev/null || true; wait "$listener" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$scratch/session.err" >&2 2>/dev/null || true; exit 1; }

DESTDIR=$scratch/root cmake --install "$build" --prefix /usr >/dev/null
units=$scratch/root/usr/lib/systemd/system
[ -f "$units/varok.socket" ] && [ -f "$units/varok@.service" ] && [ -f "$units/varok-web.service" ] ||
  fail "the units are not installed"
grep -qx 'Accept=yes' "$units/varok.socket" || fail "the socket does not accept each connection"
# Installed, not enabled: no link into a .wants folder.
[ -z "$(find "$scratch/root" -path '*.wants*')" ] || fail "the units are enabled on install"

exec_start=$(sed -n 's/^ExecStart=//p' "$units/varok@.service")
binary=${exec_start%% *}
[ "$binary" = /usr/bin/varok ] || fail "the service runs $binary"

if command -v systemd-analyze >/dev/null; then
  mkdir "$scratch/verify"
  for unit in varok.socket varok@.service varok-web.service; do
    sed "s|=$binary |=$scratch/root$binary |; s|=$binary-web |=$scratch/root$binary-web |" "$units/$unit" \
      > "$scratch/verify/$unit"
  done
  out=$(cd "$scratch/verify" && systemd-analyze verify --man=no varok.socket varok@.service varok-web.service 2>&1) ||
    fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
else
  echo "systemd-analyze is missing: the units are not verified" >&2
fi

command -v systemd-socket-activate >/dev/null ||
  { echo "systemd-socket-activate is missing: no call through the socket" >&2; echo ok; exit 0; }

tree=$scratch/files
mkdir -p "$tree/DATA"
python3 -c "import sys; open(sys.argv[1], 'wb').write(bytes(range(256)) * 64 + b'\xff' * 500)" \
  "$tree/DATA/ALLBYTES.BIN"
printf '[varok]\ndrive = C = %s\n' "$tree" > "$scratch/varok.ini"
# The service's command line, with the binary and the settings file of
# this test.
read -r -a command <<<"$exec_start"
command[0]=$scratch/root$binary
for i in "${!command[@]}"; do
  [ "${command[$i]}" = /etc/varok/varok.ini ] && command[$i]=$scratch/varok.ini
done

port=$(python3 -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])")
systemd-socket-activate --listen="127.0.0.1:$port" --accept --inetd "${command[@]}" 2>"$scratch/session.err" &
listener=$!

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here/../e2e python3 - "$scratch" "$port" <<'EOF' || fail "the call failed"
import os, sys
from telnet_client import Caller

scratch, port = sys.argv[1], int(sys.argv[2])
c = Caller(port)
c.wait_row(24, "[8]UpArr  [2]DnArr  [9]PgUp  [3]PgDn  [7]Home  [1]End  [TAB]Window  [ESC]Exit")
c.send("2")
c.wait_for("ALLBYTES.BIN", left=41, top=4, right=78, bottom=21)
TREE_HELP = "[T]ag     [U]ntag   [D]nload [Z]ip    [S]elect drive   [C]lear tags"
c.send("\tT")
c.wait_for("* ALLBYTES.BIN", left=41, top=4, right=78, bottom=21)
c.send("\t")
c.wait_row(23, TREE_HELP)
os.makedirs(f"{scratch}/got")
c.send("D")
assert c.receive(f"{scratch}/got") == 0, "rz failed"
c.wait_for("* ALLBYTES.BIN", left=41, top=4, right=78, bottom=21)
c.wait_row(23, TREE_HELP)
c.send("\x1b")
c.wait_closed()
EOF
cmp "$tree/DATA/ALLBYTES.BIN" "$scratch/got/ALLBYTES.BIN" || fail "the download differs"
echo "ok"
