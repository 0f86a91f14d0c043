#!/usr/bin/env bash
# A real browser on a link: headless chromium (Debian's), driven through
# its DevTools protocol by web/browser.py, opens a ticket's page, clicks a
# file and then the ZIP of all, and what it saved is byte for byte the
# originals under their real names.
set -euo pipefail
varok=$(realpath "$1")
web=$(dirname "$varok")/varok-web
here=$(cd "$(dirname "$0")" && pwd)
command -v chromium >/dev/null || { echo "FAIL: chromium is missing (scripts/setup.sh installs it)" >&2; exit 1; }

scratch=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$scratch/server.err" >&2 2>/dev/null || true; exit 1; }
c=$scratch/c
mkdir -p "$c/docs" "$scratch/spool" "$scratch/saved" "$scratch/unzipped"
menu="Caf$(printf '\xc3\xa9') menu (1).txt"
printf 'caf\xc3\xa9 au lait\r\n' > "$c/$menu"
head -c 800000 /dev/urandom > "$c/docs/big.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[varok]\ndrive = C = %s\nweb-spool = %s\n[varok-web]\nlisten = 127.0.0.1:%s\n' "$c" "$scratch/spool" "$port" \
  > "$scratch/varok.ini"
"$web" --config "$scratch/varok.ini" 2>"$scratch/server.err" &
server=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/healthz" >/dev/null 2>&1 && break; sleep 0.05; done
id=$(python3 "$here/web/make_ticket.py" "$scratch/spool" 3600 "C:$c:$menu" "C:$c:docs/big.bin")

names=$(timeout 60 python3 "$here/web/browser.py" "http://127.0.0.1:$port/t/$id" "$scratch/saved") ||
  fail "the browser's downloads did not complete: $names"
[ "$names" = "$menu"$'\n'"TAGLIST.ZIP" ] || fail "the browser saved: $names"
cmp "$scratch/saved/$menu" "$c/$menu" || fail "the file the browser saved differs"
unzip -q "$scratch/saved/TAGLIST.ZIP" -d "$scratch/unzipped" || fail "the browser's ZIP does not unzip"
cmp "$scratch/unzipped/$menu" "$c/$menu" || fail "the ZIP's $menu differs"
cmp "$scratch/unzipped/docs/big.bin" "$c/docs/big.bin" || fail "the ZIP's docs/big.bin differs"
echo "web browser: ok"
