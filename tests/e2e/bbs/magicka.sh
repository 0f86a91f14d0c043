#!/usr/bin/env bash
# Varok as a door of Magicka, a whole call over telnet: an opt-in check, not
# part of the test suite (it builds Magicka, which needs its own packages).
#
# usage: tests/e2e/bbs/magicka.sh VAROK MAGICKA_DIR
#   VAROK        the binary to try (build/varok)
#   MAGICKA_DIR  a checkout of Magicka's source (MagickaBBS); the script
#                builds it there the first time and keeps its BBS there
# environment:
#   MAGICKA_KEEP  when set, the call's folder is kept and named
#
# As a sysop would: make, then what Magicka's setup.sh does (the sample
# configuration copied and its paths set), and the three blocks of
# docs/doors.md's Magicka section put in as they stand there (the wrapper
# script, the doors.ini section, the menu key), with only the binary, the
# BBS's folder, the drive's folder and the log's path replaced. Magicka's
# telnet server listens on every address, so it and the caller run in a
# network namespace of their own with only a loopback interface (unshare,
# as root). The project's telnet caller signs up as a new user, goes to the
# doors menu, presses V, browses, views a file, tags three files in two
# folders, downloads them with D and with Z (a real rz, compared byte for
# byte), leaves and logs off.
#
# needs: root (for the namespace), make and a C compiler, libsqlite3-dev,
# libssh-dev, libssl-dev, libreadline-dev, python3, lrzsz (rz), unzip.
set -euo pipefail
varok=$(realpath "$1")
magicka=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
docs=$here/../../../docs/doors.md
port=2023

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$magicka/src/doors.c" ] || fail "$magicka is not a checkout of Magicka"
for tool in make cc python3 rz unzip unshare ip; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

if [ ! -x "$magicka/magicka" ]; then
  (cd "$magicka/src" && make -f Makefile.linux magicka) || fail "Magicka did not build"
fi

scratch=$(mktemp -d)
cleanup() {
  if [ -n "${MAGICKA_KEEP:-}" ]; then echo "kept: $scratch" >&2; else rm -rf "$scratch"; fi
}
trap cleanup EXIT

# What setup.sh does, without its questions; a fresh user base each run.
(
  cd "$magicka"
  for d in ansis config menus scripts; do rm -rf "$d"; cp -r "dist/$d" .; done
  [ -e magicka.strings ] || ln -s dist/magicka.strings magicka.strings
  mkdir -p logs msgs files/misc
  rm -f users.sq3
  sed -i "s@/home/andrew/MagickaBBS@$magicka@g" config/bbs.ini config/localmail.ini config/filesgen.ini \
    config/happynet.ini scripts/login_stanza.lua
  sed -i "s/^MagiChat Server = localhost/; MagiChat Server = localhost/; s/echomail.out/mail.out/; \
s/netmail.out/mail.out/; s/^Telnet Port = .*/Telnet Port = $port/" config/bbs.ini
)

tree=$scratch/files
mkdir -p "$tree/DATA" "$tree/DOCS" "$scratch/log"
python3 - "$tree/DATA/ALLBYTES.BIN" <<'EOF'
import sys
data = (bytes(range(256)) * 8 + b"\n" * 300 + b"\r\n" * 100 + b"\xff" * 300 + b"\x18" * 300
        + b"\xff\xfb\x01\xff\xfa\x56\xff\xf0" + b"**\x18B0800000000\r\x8aOO"
        + bytes(range(255, -1, -1)) * 8)
open(sys.argv[1], "wb").write(data)
EOF
head -c 1048576 /dev/urandom > "$tree/DATA/RANDOM.BIN"
printf 'Varok under Magicka\r\nsecond line\r\n' > "$tree/DOCS/README.TXT"
files=(DATA/ALLBYTES.BIN DATA/RANDOM.BIN DOCS/README.TXT)

# The three blocks of docs/doors.md's Magicka section, as they stand.
awk '/^## Magicka/{on=1; next} /^## /{on=0} on' "$docs" |
  awk -v dir="$scratch" '/^```/{ if (on) { on=0 } else { n++; on=1 }; next } on{print > (dir "/block" n)}'
for n in 1 2 3; do [ -s "$scratch/block$n" ] || fail "docs/doors.md's Magicka section lacks block $n"; done
substitute() {
  sed -e "s@/usr/local/bin/varok-magicka@$scratch/varok-magicka@g" -e "s@/usr/bin/varok@$varok@g" \
    -e "s@/home/bbs/magicka@$magicka@g" -e "s@/srv/files@$tree@g" \
    -e "s@/var/log/varok/downloads.log@$scratch/log/downloads.log@g" "$1"
}
substitute "$scratch/block1" > "$scratch/varok-magicka"
chmod +x "$scratch/varok-magicka"
{ cat "$magicka/dist/config/doors.ini"; echo; substitute "$scratch/block2"; } > "$magicka/config/doors.ini"
{ cat "$magicka/dist/menus/doors.mnu"; echo; substitute "$scratch/block3"; } > "$magicka/menus/doors.mnu"

cat > "$scratch/call.py" <<'EOF'
import re, sys, time
from telnet_client import FILE_HELP, KEYS_HELP, TREE_HELP, Caller, TimedOut, download, in_file_pane, tag_in

scratch, port = sys.argv[1], int(sys.argv[2])

c = Caller(port, timeout=60)
# Magicka writes line by line and lets the terminal scroll; its prompts are
# looked for in what arrived, not on the screen.
heard = bytearray()
to_screen = c._to_screen
def listen(data):
    heard.extend(data)
    to_screen(data)
c._to_screen = listen


def text():
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", bytes(heard)).decode("cp437")


def expect(what, timeout=60):
    deadline = time.monotonic() + timeout
    while what not in text():
        if time.monotonic() > deadline or c.closed:
            raise TimedOut(f"no {what!r}; last heard:\n{text()[-800:]}")
        c.pump(0.5)
    heard.clear()


def answer(prompt, keys):
    expect(prompt)
    c.send(keys)


expect("Login:>")
c.send("new\r")
for prompt, keys in (("login name", "varoktest\r"), ("first name", "Varok\r"), ("last name", "Tester\r"),
                     ("e-mail address", "tester@example.invalid\r"), ("located", "Here\r"),
                     ("password", "door-test-pw1\r"), ("Is this Correct?", "y"), ("quick login?", "n")):
    answer(prompt, keys)
deadline = time.monotonic() + 90
while "[Time Left" not in text():
    if time.monotonic() > deadline or c.closed:
        raise TimedOut(f"no main menu; last heard:\n{text()[-800:]}")
    c.pump(1.0)
    t = text()
    if "Press any key" in t or "(Y/N" in t:
        heard.clear()
        c.send("\r" if "Press any key" in t else "n")
print("magicka: signed up, at the main menu")
heard.clear()
c.send("D")
expect("Quit to Main Menu")
c.send("V")
c.wait_row(24, KEYS_HELP)
print("magicka: Varok started")


def take(key, folder):
    download(c, key, folder, timeout=120)
    in_file_pane(c, "* README.TXT")
    print(f"magicka: {key} received")


tag_in(c, 1, ["ALLBYTES.BIN", "RANDOM.BIN"])
tag_in(c, 1, ["README.TXT"])
c.send("\t")
c.wait_row(23, FILE_HELP)
c.send("V")
c.wait_for("Varok under Magicka")
c.send("\x1b")
in_file_pane(c, "* README.TXT")
c.send("\t")
c.wait_row(23, TREE_HELP)
print("magicka: browsed, viewed and tagged")
take("D", f"{scratch}/got-d")
take("Z", f"{scratch}/got-z")

heard.clear()
c.send("\x1b")
expect("Quit to Main Menu")
print("magicka: back at the doors menu")
c.send("G")
answer("Let me out of here", "Y")
deadline = time.monotonic() + 60
while not c.closed and time.monotonic() < deadline:
    c.pump(1.0)
    t = text()
    if "(Y/N" in t or "Press any key" in t:
        heard.clear()
        c.send("y" if "(Y/N" in t else "\r")
assert c.closed, f"Magicka did not log the caller off; last heard:\n{text()[-800:]}"
print("magicka: logged off")
EOF

# The BBS and the call, in a network namespace with loopback only.
unshare --net bash -c '
  set -e
  ip link set lo up
  cd "$1"
  # A session of its own, so that the nodes it forks for callers go with it.
  setsid ./magicka config/bbs.ini > "$2/magicka.out" 2>&1 &
  bbs=$!
  trap "kill -- -$bbs 2>/dev/null || true" EXIT
  for _ in $(seq 30); do
    python3 -c "import socket; socket.create_connection((\"127.0.0.1\", $3), 1).close()" 2>/dev/null && break
    sleep 0.5
  done
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$4" python3 "$2/call.py" "$2" "$3"
' bash "$magicka" "$scratch" "$port" "$here/.." ||
  { tail -20 "$scratch/magicka.out" >&2; cat "$scratch/log/downloads.log" >&2 2>/dev/null; fail "the call failed"; }

for f in "${files[@]}"; do
  cmp "$tree/$f" "$scratch/got-d/$(basename "$f")" || fail "D: $f differs"
done
[ "$(ls "$scratch/got-z")" = TAGLIST.ZIP ] || fail "Z: received $(ls "$scratch/got-z")"
unzip -q "$scratch/got-z/TAGLIST.ZIP" -d "$scratch/unzipped" || fail "Z: unzip failed"
for f in "${files[@]}"; do
  cmp "$tree/$f" "$scratch/unzipped/$f" || fail "Z: $f differs"
done
log=$scratch/log/downloads.log
cat "$log"
grep -q 'alias="varoktest"' "$log" || fail "the log does not show the drop file's alias"
# The node is the one Magicka gave the call (a node a caller left in use
# is skipped), as its door32.sys says.
node=$(sed -n 's/^[^ ]* node=\([0-9]*\) .* start .*/\1/p' "$log" | head -1)
[ -n "$node" ] && [ "$(sed -n 11p "$magicka/node$node/door32.sys" | tr -d '\r')" = "$node" ] ||
  fail "the log's node ($node) is not the drop file's"
grep -q 'connection=socket-telnet\|connection=.*telnet' "$log" || fail "Varok did not take the socket"
echo "ok"
