#!/usr/bin/env bash
# The web download server with real curl and unzip, on tickets written as
# the door writes them: the page, each file byte for byte under its real
# name, a fetch cut at half and resumed with curl -C -, HEAD, the ZIP of
# them all; then every refusal (expired, tampered and unknown IDs, paths
# that climb, other URLs and methods, a file grown or replaced, hidden or
# outside its drive, the downloads-per-ticket bound) and the log's lines;
# then a thousand silent connections with 50 honest fetches among them,
# and a client too slow to send its request.
set -euo pipefail
varok=$(realpath "$1")
web=$(dirname "$varok")/varok-web
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
c=$scratch/c
spool=$scratch/spool
mkdir -p "$c/docs" "$c/deep/er" "$spool" "$scratch/got" "$scratch/outside"
head -c 3000000 /dev/urandom > "$c/docs/big.bin"
head -c 16000000 /dev/urandom > "$c/docs/cut.bin"
printf 'hello\r\n' > "$c/Read me (1).txt"
printf 'caf\xc3\xa9\n' > "$c/deep/er/caf$(printf '\xc3\xa9').txt"
printf 'secret\n' > "$c/docs/private.key"
printf 'outside\n' > "$scratch/outside/x.txt"
ln -s "$scratch/outside/x.txt" "$c/out.txt"
head -c 1000 /dev/urandom > "$c/grow.bin"
head -c 1000 /dev/urandom > "$c/swap.bin"
cat > "$scratch/varok.ini" <<INI
[varok]
drive = C=$c
hide = *.key
web-spool = $spool
log = $scratch/downloads.log
[varok-web]
downloads-per-ticket = 2
INI

fail() { echo "FAIL: $*" >&2; cat "$scratch/downloads.log" "$scratch/server.err" >&2 2>/dev/null || true; exit 1; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ticket() { python3 "$here/web/make_ticket.py" "$spool" "$@"; }

# Starts a server with extra options; sets base to its URL.
start_server() {
  local port
  port=$(free_port)
  "$web" --config "$scratch/varok.ini" --listen "127.0.0.1:$port" "$@" 2>>"$scratch/server.err" &
  pids+=($!)
  server_pid=$!
  base=http://127.0.0.1:$port
  for _ in $(seq 100); do
    curl -sf "$base/healthz" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  fail "the server did not answer /healthz"
}
status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }

start_server
id=$(ticket 3600 "C:$c:docs/big.bin" "C:$c:Read me (1).txt" "C:$c:deep/er/caf$(printf '\xc3\xa9').txt")

# The page names every file by its real name, each a link, and the ZIP.
page=$(curl -sf "$base/t/$id")
for text in 'docs/big.bin' 'Read me (1).txt' "deep/er/caf$(printf '\xc3\xa9').txt" "href=\"$id/1/Read%20me%20%281%29.txt\"" \
            "href=\"$id/all/TAGLIST.ZIP\"" 'All as one ZIP' '3 files'; do
  grep -qF "$text" <<<"$page" || fail "the page lacks $text"
done

# Each file under the name the server gives it, byte for byte.
(cd "$scratch/got" && curl -sfOJ "$base/t/$id/0/big.bin" && curl -sfOJ "$base/t/$id/1/Read%20me%20%281%29.txt" \
  && curl -sfOJ "$base/t/$id/2/caf%C3%A9.txt") || fail "a file fetch failed"
cmp "$scratch/got/big.bin" "$c/docs/big.bin" || fail "big.bin differs"
cmp "$scratch/got/Read me (1).txt" "$c/Read me (1).txt" || fail "Read me (1).txt differs"
cmp "$scratch/got/caf$(printf '\xc3\xa9').txt" "$c/deep/er/caf$(printf '\xc3\xa9').txt" || fail "café.txt differs"

# A fetch cut at half, resumed.
head -c 1500000 "$c/docs/big.bin" > "$scratch/resumed"
curl -sf -C - -o "$scratch/resumed" "$base/t/$id/0/big.bin" || fail "the resumed fetch failed"
cmp "$scratch/resumed" "$c/docs/big.bin" || fail "the resumed file differs"

# A fetch broken off by the client midway, and resumed. The file is
# larger than what the sockets between the two buffer, so the server sees
# the end before it has handed on every byte.
cut=$(ticket 3600 "C:$c:docs/cut.bin")
python3 - "${base##*:}" "/t/$cut/0/cut.bin" "$scratch/cut" <<'PY'
import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=10)
c.request("GET", sys.argv[2])
r = c.getresponse()
open(sys.argv[3], "wb").write(r.read(1000000))
c.sock.close()  # the line drops with most of it still to come
PY
size=$(stat -c %s "$scratch/cut")
[ "$size" = 1000000 ] || fail "the fetch was not cut at 1000000 bytes ($size)"
curl -sf -C - -o "$scratch/cut" "$base/t/$cut/0/cut.bin" || fail "the fetch after the cut failed"
cmp "$scratch/cut" "$c/docs/cut.bin" || fail "the file resumed after the cut differs"

# HEAD tells all and sends nothing; the ZIP holds every file.
headers=$(curl -sfI "$base/t/$id/0/big.bin" | tr -d '\r')
for field in 'Content-Length: 3000000' 'Accept-Ranges: bytes' 'ETag: "' 'Last-Modified: ' \
             "Content-Disposition: attachment; filename=\"big.bin\"; filename*=UTF-8''big.bin"; do
  grep -qF "$field" <<<"$headers" || fail "HEAD lacks $field: $headers"
done
curl -sf -o "$scratch/all.zip" "$base/t/$id/all/TAGLIST.ZIP" || fail "the ZIP fetch failed"
unzip -tq "$scratch/all.zip" >/dev/null || fail "unzip -t finds the ZIP broken"
(cd "$scratch" && mkdir unzipped && cd unzipped && unzip -q ../all.zip) || fail "unzip failed"
cmp "$scratch/unzipped/docs/big.bin" "$c/docs/big.bin" || fail "the ZIP's big.bin differs"
cmp "$scratch/unzipped/deep/er/caf$(printf '\xc3\xa9').txt" "$c/deep/er/caf$(printf '\xc3\xa9').txt" \
  || fail "the ZIP's café.txt differs"

# Refusals: what answers what.
expired=$(ticket -1 "C:$c:docs/big.bin")
tampered=${id:0:5}$([ "${id:5:1}" = A ] && echo B || echo A)${id:6}
grown=$(ticket 3600 "C:$c:grow.bin")
head -c 10 /dev/urandom >> "$c/grow.bin"
swapped=$(ticket 3600 "C:$c:swap.bin")
cp -p "$c/swap.bin" "$c/swap.new" && mv "$c/swap.new" "$c/swap.bin"
hidden=$(ticket 3600 "C:$c:docs/private.key")
outside=$(ticket 3600 "C:$c:out.txt")
one=$(ticket 3600 "C:$c:Read me (1).txt")
while read -r expected path; do
  got=$(status --path-as-is "$base$path")
  [ "$got" = "$expected" ] || fail "$path: expected $expected, got $got"
done <<TABLE
404 /t/$expired
404 /t/$expired/0/big.bin
404 /t/$tampered
404 /t/$tampered/0/big.bin
404 /t/AAAAAAAAAAAAAAAAAAAAAA
404 /t/not-an-id
404 /t/$id/
404 /t/$id/3/big.bin
404 /t/$id/00/big.bin
404 /t/$id/0/other.bin
404 /t/$id/0/../1/Read%20me%20%281%29.txt
404 /t/$id/%2e%2e/%2e%2e/varok.ini
404 /t/../../varok.ini
404 /t/%2e%2e/spool/$id.ticket
404 /t/$id/0
404 /
404 /index.html
404 /t/
410 /t/$grown/0/grow.bin
410 /t/$swapped/0/swap.bin
410 /t/$hidden/0/private.key
410 /t/$outside/0/out.txt
404 /t/$one/all/TAGLIST.ZIP
TABLE
[ "$(status -X POST -d x "$base/t/$id")" = 404 ] || fail "POST was answered"
big=$(head -c 20000 /dev/zero | tr '\0' a)
[ "$(status -H "X-Big: $big" "$base/healthz")" = 431 ] || fail "a header past 16K was taken"
# One connection serves a page and its files one after another.
connects=$(curl -s -o /dev/null -o /dev/null -w '%{num_connects} ' "$base/t/$id" "$base/t/$id/1/Read%20me%20%281%29.txt")
[ "$connects" = "1 0 " ] || fail "the connection was not kept for the next request: $connects"
[ "$(status -r 5000000- "$base/t/$id/0/big.bin")" = 416 ] || fail "a range past the end was not 416"
grep -q 'changed since' <(curl -s "$base/t/$grown/0/grow.bin") || fail "410 does not say the file changed"
# Two full transfers of a file, then no more.
for n in 1 2; do
  [ "$(status "$base/t/$one/0/Read%20me%20%281%29.txt")" = 200 ] || fail "fetch $n of two was refused"
done
[ "$(status "$base/t/$one/0/Read%20me%20%281%29.txt")" = 403 ] || fail "a third full transfer was sent"

# The log: what left, in full or in part, and every refusal, via=web.
# X-Forwarded-For is read only from the trusted proxy, which this one is not.
curl -sf -o /dev/null -H 'X-Forwarded-For: 203.0.113.9' "$base/t/$one/0/Read%20me%20%281%29.txt" || true
log=$(cat "$scratch/downloads.log")
for line in 'alias="Test Caller" file result=sent bytes=3000000 dos="C:\DOCS\BIG.BIN" path="'"$c"'/docs/big.bin" via=web remote="127.0.0.1"' \
            'file result=partial bytes=1500000 dos="C:\DOCS\BIG.BIN"' 'range=1500000-2999999' \
            'file result=sent bytes=' 'dos="TAGLIST.ZIP"' \
            'file result=refused bytes=0 dos="C:\GROW.BIN" path="'"$c"'/grow.bin" reason="changed" via=web' \
            'reason="expired" via=web' 'reason="not offered" via=web' 'reason="limit" via=web' \
            'file result=failed bytes=' 'dos="C:\DOCS\CUT.BIN"' 'reason="the connection ended" via=web' \
            'file result=partial bytes=15000000 dos="C:\DOCS\CUT.BIN"' 'range=1000000-15999999'; do
  grep -qF "$line" <<<"$log" || fail "the log lacks: $line"
done
[ "$(grep -c 'result=' <<<"$log")" -lt 40 ] || fail "HEAD or 404s were logged"
grep -q '203.0.113.9' <<<"$log" && fail "a client's X-Forwarded-For was believed"
grep -q "$id" <<<"$log" && fail "the log holds a ticket's ID"

# A thousand silent connections, and 50 honest fetches among them; the
# server trusts 127.0.0.1 as its proxy here, whose word names the client.
start_server --downloads-per-ticket 100 --trusted-proxy 127.0.0.1
curl -sf -o /dev/null -H 'X-Forwarded-For: 198.51.100.1, 203.0.113.7' "$base/t/$id/1/Read%20me%20%281%29.txt" ||
  fail "a fetch through the proxy failed"
grep -qF 'via=web remote="203.0.113.7"' "$scratch/downloads.log" || fail "the proxy's client is not in the log"
python3 "$here/web/load.py" "${base##*:}" "$server_pid" "/t/$id/0/big.bin" "$c/docs/big.bin" 1000 32 \
  || fail "the server gave way under load"
[ "$(status "$base/healthz")" = 200 ] || fail "the server did not survive the load"

# A client that never finishes its request is shut out after the header
# timeout; one that takes nothing is let go after the idle timeout.
start_server --header-timeout 1
python3 - "${base##*:}" <<'PY' || fail "a slow client was not shut out"
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n")
s.settimeout(5)
started = time.monotonic()
try:
    end = s.recv(100)
except ConnectionResetError:
    end = b""
sys.exit(0 if end == b"" and time.monotonic() - started < 4 else 1)
PY
echo "web server: ok"
