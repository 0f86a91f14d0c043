#!/usr/bin/env bash
# Downloads by link, the whole way: over a real telnet connection a caller
# tags two files in two folders, presses D, chooses the link, and the URL
# is read off the screen; curl then fetches the page, each file byte for
# byte under its real name, one of them cut at half and resumed with
# curl -C -, and the ZIP of both, which unzip -t finds whole. Then Z by
# link (the packed TAGLIST.ZIP); then ZMODEM chosen on a terminal whose
# receiver never answers, where the link follows within 11 s; and in a
# second session --max-download across both ways: what went by ZMODEM
# counts, and a link past what is left is refused. The log says what left
# and how (via=link from the door, via=web from the server).
set -euo pipefail
varok=$(realpath "$1")
web=$(dirname "$varok")/varok-web
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
tree=$scratch/tree
spool=$scratch/spool
mkdir -p "$tree/DATA" "$tree/Docs and more" "$spool" "$scratch/got"
head -c 2000000 /dev/urandom > "$tree/DATA/random.bin"
printf 'Varok link test\r\n' > "$tree/Docs and more/Read me first.txt"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$scratch/varok.ini" <<INI
[varok]
drive = C=$tree
web-url = http://127.0.0.1:$port/
web-spool = $spool
log = $scratch/downloads.log
[varok-web]
listen = 127.0.0.1:$port
INI
fail() { echo "FAIL: $*" >&2; cat "$scratch/downloads.log" "$scratch/varok.log" >&2 2>/dev/null || true; exit 1; }

"$web" --config "$scratch/varok.ini" 2>>"$scratch/varok.log" &
server=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/healthz" >/dev/null 2>&1 && break; sleep 0.05; done

for node in 1 2; do
  limit=""
  [ "$node" = 2 ] && limit="--max-download 2100K"
  cat > "$scratch/node$node" <<SH
#!/bin/sh
exec '$varok' --telnet --node $node $limit --config '$scratch/varok.ini' --work '$scratch/work$node' 2>>'$scratch/varok.log'
SH
  chmod +x "$scratch/node$node"
done

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$scratch" <<'PY' || fail "the sessions failed"
import os, sys, time
from telnet_client import Caller, Listener

scratch = sys.argv[1]
TREE_HELP = "[T]ag     [U]ntag   [D]nload [Z]ip    [S]elect drive   [C]lear tags"
FILE_HELP = TREE_HELP + " [V]iew"
QUESTION = "Send by [Z]MODEM or as a [L]ink?"


def in_file_pane(c, text):
    c.wait_for(text, left=41, top=4, right=78, bottom=21)


def tag_first(c, down, name):
    c.send("2" * down)
    in_file_pane(c, name)
    c.send("\t")
    c.wait_row(23, FILE_HELP)
    c.send("T")
    in_file_pane(c, "* " + name)
    c.send("\t")
    c.wait_row(23, TREE_HELP)


def link_url(c, timeout=None):
    """Waits for the link screen and gives the URL it shows in full."""
    c.wait_row(1, "Your download link", timeout=timeout)
    url = ""
    for row in range(2, 6):
        text = c.screen.row_text(row).rstrip()
        if not text:
            break
        url += text
    return url


def back(c):
    c.send(" ")
    c.wait_row(1, " " * 34 + "Varok v1.0")


listener = Listener(f"{scratch}/node1")
try:
    c = Caller(listener.port)
    c.wait_row(23, TREE_HELP)
    tag_first(c, 1, "RANDOM.BIN")
    tag_first(c, 1, "README~1.TXT")
    c.send("D")
    c.wait_row(25, QUESTION)
    c.send("L")
    urls = [link_url(c)]
    assert "2 files, " in c.screen.text(), c.screen.text()
    back(c)
    c.send("Z")
    c.wait_row(25, QUESTION)
    c.send("l")
    urls.append(link_url(c))
    back(c)
    # ZMODEM chosen, and no receiver answers: the link within 11 s.
    c.send("D")
    c.wait_row(25, QUESTION)
    c.send("Z")
    c.wait_transfer()
    c.ignore_transfer()
    started = time.monotonic()
    urls.append(link_url(c, timeout=15))
    waited = time.monotonic() - started
    assert waited < 11, f"the link came after {waited:.1f} s"
    back(c)
    # ESC at the question sends nothing.
    c.send("D")
    c.wait_row(25, QUESTION)
    c.send("\x1b")
    c.wait_row(1, " " * 34 + "Varok v1.0")
    c.send("\x1b")
    c.wait_closed()
    assert listener.process.wait(30) == 0
finally:
    listener.stop()
with open(f"{scratch}/urls", "w") as f:
    f.write("\n".join(urls) + "\n")

# --max-download 2100K: the link's 2,000,000 bytes count when it is made,
# so the same file and one more are then refused, by either way, and a
# small one still goes by ZMODEM.
listener = Listener(f"{scratch}/node2")
try:
    c = Caller(listener.port)
    c.wait_row(23, TREE_HELP)
    tag_first(c, 1, "RANDOM.BIN")
    c.send("D")
    c.wait_row(25, QUESTION)
    c.send("L")
    link_url(c)
    back(c)
    tag_first(c, 1, "README~1.TXT")
    c.send("D")
    c.wait_for("left", top=25, bottom=25)
    assert QUESTION not in c.screen.text(), "a download past the limit was offered"
    c.send("C")
    c.wait_for("  README~1.TXT", left=41, top=4, right=78, bottom=21)
    tag_first(c, 0, "README~1.TXT")
    c.send("D")
    c.wait_row(25, QUESTION)
    c.send("Z")
    os.makedirs(f"{scratch}/rz")
    assert c.receive(f"{scratch}/rz") == 0
    c.wait_row(1, " " * 34 + "Varok v1.0")
    c.send("\x1b")
    c.wait_closed()
finally:
    listener.stop()
PY

mapfile -t urls < "$scratch/urls"
for url in "${urls[@]}"; do
  [[ "$url" =~ ^http://127\.0\.0\.1:$port/t/[A-Za-z0-9_-]{22}$ ]] || fail "not a link: $url"
done
cmp "$scratch/rz/Read me first.txt" "$tree/Docs and more/Read me first.txt" || fail "the ZMODEM download differs"

# The page, each file under its real name, a resumed fetch, the ZIP.
page=$(curl -sf "${urls[0]}") || fail "the page did not answer"
grep -qF 'DATA/random.bin' <<<"$page" || fail "the page lacks DATA/random.bin: $page"
grep -qF 'Docs and more/Read me first.txt' <<<"$page" || fail "the page lacks the real name: $page"
id=${urls[0]##*/}
(cd "$scratch/got" && curl -sfOJ "${urls[0]}/0/random.bin" \
  && curl -sfOJ "${urls[0]}/1/Read%20me%20first.txt") || fail "a file fetch failed"
cmp "$scratch/got/random.bin" "$tree/DATA/random.bin" || fail "random.bin differs"
cmp "$scratch/got/Read me first.txt" "$tree/Docs and more/Read me first.txt" || fail "the text file differs"
head -c 1000000 "$tree/DATA/random.bin" > "$scratch/resumed"
curl -sf -C - -o "$scratch/resumed" "${urls[0]}/0/random.bin" || fail "the resumed fetch failed"
cmp "$scratch/resumed" "$tree/DATA/random.bin" || fail "the resumed file differs"
curl -sf -o "$scratch/all.zip" "${urls[0]}/all/TAGLIST.ZIP" || fail "the ZIP did not come"
unzip -tq "$scratch/all.zip" >/dev/null || fail "unzip -t finds the ZIP broken"
# Z by link: the archive the door packed.
curl -sf -o "$scratch/taglist.zip" "${urls[1]}/0/TAGLIST.ZIP" || fail "Z's TAGLIST.ZIP did not come"
unzip -q "$scratch/taglist.zip" -d "$scratch/unzipped" || fail "Z's TAGLIST.ZIP does not unzip"
cmp "$scratch/unzipped/DATA/random.bin" "$tree/DATA/random.bin" || fail "Z's random.bin differs"
curl -sf -o /dev/null "${urls[2]}/0/random.bin" || fail "the link after ZMODEM did not serve"

# The spool holds tickets and the archive's copy, the server's to read.
[ "$(stat -c %a "$spool/$id.ticket")" = 640 ] || fail "a ticket is not mode 0640"
log=$(cat "$scratch/downloads.log")
for line in 'node=1 ' 'file result=linked bytes=2000000 dos="C:\DATA\RANDOM.BIN" path="'"$tree"'/DATA/random.bin" via=link' \
            'file result=linked bytes=' 'dos="A:\TAGLIST.ZIP"' \
            'file result=cancelled bytes=2000000 dos="C:\DATA\RANDOM.BIN"' 'reason="the caller chose neither ZMODEM nor a link"' \
            'file result=sent bytes=2000000 dos="C:\DATA\RANDOM.BIN" path="'"$tree"'/DATA/random.bin" via=web remote="127.0.0.1"' \
            'result=partial bytes=1000000' 'dos="TAGLIST.ZIP" path="" via=web' \
            'node=2 ' 'result=refused bytes=2000000' 'result=sent bytes=17'; do
  grep -qF "$line" <<<"$log" || fail "the log lacks: $line"
done
[ "$(grep -c 'node=1 .*result=linked' <<<"$log")" = 5 ] || fail "expected five linked files: $log"
grep -q "$id" <<<"$log" && fail "the log holds a ticket's ID"
echo "web link: ok"
