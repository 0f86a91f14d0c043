#!/usr/bin/env bash
# Varok as a WWIV chain, a whole call over telnet in each of WWIV's two ways
# of running a Linux door: an opt-in check, not part of the test suite (it
# builds WWIV, which needs its own packages).
#
# usage: tests/e2e/bbs/wwiv.sh VAROK WWIV_DIR
#   VAROK     the binary to try (build/varok)
#   WWIV_DIR  a checkout of WWIV's source with its my_basic submodule
#             (deps/my_basic) at the commit WWIV names; the script builds it
#             in WWIV_DIR/build-debian the first time
# environment:
#   WWIV_MODES  the exec modes to try, of "DOOR32" and "STDIO" (default both)
#   WWIV_KEEP   when set, the call's folder is kept and named
#
# As a sysop would: cmake with Debian's libraries, then what WWIV's
# install.sh does (binaries and the release's zip files in one folder,
# `wwivconfig --initialize`), and docs/doors.md's WWIV section put in as it
# stands there: for each exec mode its settings file, and a chain whose
# command line is the block after it, with only the binary, the settings
# file's path, the drive's folder and the log's path replaced (by paths no
# longer than the docs' own). The new-user questions WWIV asks by default
# (phone, address, birthday, ...) are turned off in config.json, as
# wwivconfig's new-user settings do, so that the sign-up is short; the
# first user is WWIV's sysop. wwivd listens on every address, so it and the
# caller run in a network namespace of their own with only a loopback
# interface (unshare, as root). For each mode the project's telnet caller
# signs up, puts the chain in with WWIV's chain editor (//CE), opens the
# On-Line Programs list ("."), runs the chain, browses, views a file, tags
# three files in two folders, downloads them with D and with Z (a real rz,
# compared byte for byte), leaves, is back at WWIV's main menu and logs
# off; the chain as WWIV saved it must hold the whole command line.
#
# needs: root (for the namespace), cmake, ninja and a C++ compiler,
# libfmt-dev, libcereal-dev, rapidjson-dev, libcpp-httplib-dev,
# nlohmann-json3-dev, libncurses-dev, zlib1g-dev, zip, unzip, python3,
# lrzsz (rz).
set -euo pipefail
varok=$(realpath "$1")
wwiv=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
docs=$here/../../../docs/doors.md
modes=${WWIV_MODES:-DOOR32 STDIO}
port=2323

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$wwiv/bbs/chains.cpp" ] || fail "$wwiv is not a checkout of WWIV"
[ -f "$wwiv/deps/my_basic/core/my_basic.c" ] || fail "$wwiv/deps/my_basic is not WWIV's my_basic"
for tool in cmake ninja c++ zip unzip python3 rz unshare ip; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

# --- The build ----------------------------------------------------------------
# WWIV expects its packages from vcpkg. With Debian's instead: cereal comes
# without its copy of rapidjson, and WWIV includes that copy by its path, so
# a folder on the include path gives that path to Debian's rapidjson;
# Debian's cpp-httplib is a compiled library, not only a header, so it is
# linked; cryptlib (SSH) and the tests are left out.
build=$wwiv/build-debian
if [ ! -x "$build/bbs/bbs" ] || [ ! -x "$build/wwivd/wwivd" ]; then
  mkdir -p "$build/shim/cereal/external"
  ln -sfn /usr/include/rapidjson "$build/shim/cereal/external/rapidjson"
  cmake -S "$wwiv" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE= \
    -DWWIV_BUILD_TESTS=OFF -DWWIV_SSH_CRYPTLIB=OFF -DCMAKE_CXX_FLAGS="-I$build/shim -w" \
    -DCMAKE_CXX_STANDARD_LIBRARIES=-lcpp-httplib >"$build/cmake.log" 2>&1 ||
    { tail -20 "$build/cmake.log" >&2; fail "WWIV did not configure"; }
  cmake --build "$build" -j"${WWIV_JOBS:-4}" >"$build/build.log" 2>&1 ||
    { grep -m20 -B2 -A5 'error' "$build/build.log" >&2; fail "WWIV did not build"; }
fi

# Short paths: the chains' command lines, with the binary and the settings
# files here in place of the docs' own, must fit the chain editor's field as
# the docs' lines do.
scratch=$(mktemp -d /tmp/wXXXX)
ln -s "$varok" "$scratch/v"
cleanup() {
  if [ -n "${WWIV_KEEP:-}" ]; then echo "kept: $scratch" >&2; else rm -rf "$scratch"; fi
}
trap cleanup EXIT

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
printf 'Varok under WWIV\r\nsecond line\r\n' > "$tree/DOCS/README.TXT"
files=(DATA/ALLBYTES.BIN DATA/RANDOM.BIN DOCS/README.TXT)

# The four blocks of docs/doors.md's WWIV section, as they stand: for each
# exec mode, DOOR32 then STDIO, a settings file and the chain's command line.
awk '/^## WWIV/{on=1; next} /^## /{on=0} on' "$docs" |
  awk -v dir="$scratch" '/^```/{ if (on) { on=0 } else { n++; on=1 }; next } on{print > (dir "/block" n)}'
for n in 1 2 3 4; do [ -s "$scratch/block$n" ] || fail "docs/doors.md's WWIV section lacks block $n"; done
for n in 2 4; do
  [ "$(wc -l < "$scratch/block$n")" -eq 1 ] || fail "block $n of the WWIV section is not one command line"
  # The chain editor's command line field takes 79 characters and drops
  # the rest without a word.
  [ "$(tr -d '\n' < "$scratch/block$n" | wc -c)" -le 79 ] || fail "block $n is longer than WWIV's 79 characters"
done
substitute() {
  sed -e "s@/usr/bin/varok@$scratch/v@g" -e "s@/etc/varok/wwiv\(-stdio\)\?.ini@$scratch/wwiv\1.ini@g" \
    -e "s@/srv/files@$tree@g" -e "s@/var/log/varok/downloads.log@$scratch/log/downloads.log@g" "$1"
}
substitute "$scratch/block1" > "$scratch/wwiv.ini"
substitute "$scratch/block3" > "$scratch/wwiv-stdio.ini"

cat > "$scratch/call.py" <<'EOF'
import re, sys, time
from telnet_client import (FILE_HELP, KEYS_HELP, TREE_HELP, VIEW_HELP, Caller, TimedOut, download, in_file_pane,
                           tag_in)

scratch, port, mode, command = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
who = f"wwiv {mode}:"

c = Caller(port, timeout=60)
# WWIV writes line by line and lets the terminal scroll; its prompts are
# looked for in what arrived, not on the screen.
heard = bytearray()
to_screen = c._to_screen
def listen(data):
    heard.extend(data)
    to_screen(data)
c._to_screen = listen


def text():
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", bytes(heard)).decode("cp437")


def settle():
    # WWIV empties its input queue before some questions: a key goes once
    # the prompt has settled.
    until = time.monotonic() + 0.5
    while time.monotonic() < until:
        c.pump(0.1)


def expect(what, timeout=60):
    deadline = time.monotonic() + timeout
    while what not in text():
        if time.monotonic() > deadline or c.closed:
            raise TimedOut(f"no {what!r}; last heard:\n{text()[-800:]}")
        c.pump(0.3)
    settle()
    heard.clear()


def typed(keys):
    # One key at a time, as a caller types: WWIV echoes each one.
    for key in keys:
        c.send(key)
        c.pump(0.05)


def answer(prompt, keys):
    expect(prompt)
    typed(keys)


def until(prompt, what, timeout=90):
    """Answers WWIV's pauses and questions in between until PROMPT ends
    what arrived."""
    deadline = time.monotonic() + timeout
    while not text().rstrip().endswith(prompt):
        if time.monotonic() > deadline or c.closed:
            raise TimedOut(f"no {what}; last heard:\n{text()[-800:]}")
        c.pump(0.5)
        t = text().rstrip()
        if t.endswith("More? [Y/n/c]"):
            heard.clear()
            typed("\r")
        elif t.endswith("?") and "Which Chain" not in t:  # read mail now, scan all areas: no
            heard.clear()
            typed("n")
    settle()
    heard.clear()


# Sign up; the first user is the sysop, whose validation feedback is left.
for prompt, keys in (("NN:", "NEW\r"), ("More?", "\r"), ("More?", "\r"), ("My WWIV BBS?", "y"),
                     ("wide is your screen", "\r"), ("tall is your screen", "\r"),
                     ("Name (alias or real)", "VAROKTEST\r"), ("to Quit :", "Q"),
                     ("different password", "y"), ("3-8 chars", "DOORPW1\r"), ("PW:", "DOORPW1\r"),
                     ("----]", "/ABT\r")):
    answer(prompt, keys)
until("[General]:", "main menu")
print(who, "signed up, at the main menu")
# The chain, put in with WWIV's chain editor (the main menu's //CE, for the
# sysop, after WWIV's system password, SYSOP as wwivconfig sets it):
# inserted at the end, then its description and command line (^X empties
# a field), exec mode, Launch From the temp/node folder and Multi user.
typed("//CE\r")
answer("SY:", "SYSOP\r")
answer("(Q)uit, ? :", "I")
answer("for end) :", "$")
answer("JL", "A")
answer("New Description?", "\x18Varok file browser\r")
answer("JL", "B")
expect("Enter Command Line.")
typed("\x18" + command + "\r")
for key in ("E" if mode == "STDIO" else "") + "FH":
    answer("JL", key)
answer("JL", "Q")
answer("(Q)uit, ? :", "Q")
until("[General]:", "main menu after the chain editor")
typed(".")
expect("Which Chain")
typed("1\r")
c.wait_row(24, KEYS_HELP)
print(who, "Varok started")


def take(key, folder):
    download(c, key, folder, timeout=120)
    in_file_pane(c, "* README.TXT")
    print(who, key, "received")


tag_in(c, 1, ["ALLBYTES.BIN", "RANDOM.BIN"])
tag_in(c, 1, ["README.TXT"])
c.send("\t")
c.wait_row(23, FILE_HELP)
c.send("V")
c.wait_for("Varok under WWIV")
# WWIV's STDIO relay passes the pager's screen on a byte at a time: ESC
# goes once its last row is there.
c.wait_row(24, VIEW_HELP)
c.send("\x1b")
in_file_pane(c, "* README.TXT")
c.send("\t")
c.wait_row(23, TREE_HELP)
print(who, "browsed, viewed and tagged")
take("D", f"{scratch}/{mode}/got-d")
take("Z", f"{scratch}/{mode}/got-z")

heard.clear()
c.send("\x1b")
# Back at the list of chains, then WWIV's main menu.
expect("Which Chain")
print(who, "back at the On-Line Programs")
typed("Q")
until("[General]:", "main menu after the door")
print(who, "back at the main menu")
typed("O")
# Its logoff screen asks once more: O logs off.
answer("What would you like to do?", "O")
deadline = time.monotonic() + 60
while not c.closed and time.monotonic() < deadline:
    c.pump(0.5)
assert c.closed, f"WWIV did not log the caller off; last heard:\n{text()[-800:]}"
print(who, "logged off")
EOF

# One BBS for each mode, made afresh: the chain's exec mode, its command
# line from the mode's block.
for mode in $modes; do
  case $mode in
    DOOR32) exec_mode=none; block=$scratch/block2 ;;
    STDIO) exec_mode=STDIO; block=$scratch/block4 ;;
    *) fail "unknown mode $mode" ;;
  esac
  bbs=$scratch/$mode/bbs
  mkdir -p "$bbs"
  cp "$build"/bbs/bbs "$build"/wwivconfig/wwivconfig "$build"/wwivd/wwivd "$build"/wwivutil/wwivutil \
    "$build"/release/*.zip "$bbs"
  (cd "$bbs" && ./wwivconfig --initialize >initialize.log 2>&1) || fail "wwivconfig --initialize failed"
  python3 - "$bbs" <<'EOF'
import json, sys
bbs = sys.argv[1]
# The new-user questions off; the sign-up keeps name and password.
with open(f"{bbs}/config.json") as f:
    config = json.load(f)
questions = config["config"]["newuser_config"]
for k in questions:
    questions[k] = "unused"
with open(f"{bbs}/config.json", "w") as f:
    json.dump(config, f, indent=2)
# wwivd: no block-list look-ups over DNS, no start-of-day event.
with open(f"{bbs}/data/wwivd.json") as f:
    daemon = json.load(f)
daemon["wwivd"]["blocking"]["use_dns_rbl"] = False
daemon["wwivd"]["do_beginday_event"] = False
with open(f"{bbs}/data/wwivd.json", "w") as f:
    json.dump(daemon, f, indent=4)
EOF

  : > "$scratch/log/downloads.log"
  unshare --net bash -c '
    set -e
    ip link set lo up
    cd "$1"
    # A session of its own, so that the nodes it starts for callers go with it.
    setsid ./wwivd --bbsdir=. > wwivd.out 2>&1 &
    daemon=$!
    trap "kill -- -$daemon 2>/dev/null || true" EXIT
    for _ in $(seq 30); do
      python3 -c "import socket; socket.create_connection((\"127.0.0.1\", $3), 1).close()" 2>/dev/null && break
      sleep 0.5
    done
    PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$4" python3 "$2/call.py" "$2" "$3" "$5" "$6"
  ' bash "$bbs" "$scratch" "$port" "$here/.." "$mode" "$(substitute "$block")" ||
    { tail -20 "$bbs/logs/bbs.log" >&2; cat "$scratch/log/downloads.log" >&2; fail "$mode: the call failed"; }

  # What the chain editor kept: the whole line, the mode, the folder.
  python3 - "$bbs/data/chains.json" "$exec_mode" "$(substitute "$block")" <<'EOF' || fail "$mode: the chain as saved"
import json, sys
path, exec_mode, command = sys.argv[1:]
with open(path) as f:
    chain = json.load(f)["chains"][-1]
kept = (chain["filename"], chain["exec_mode"], chain["dir"], chain["multi_user"])
assert kept == (command, exec_mode, "temp", True), kept
EOF
  got=$scratch/$mode
  for f in "${files[@]}"; do
    cmp "$tree/$f" "$got/got-d/$(basename "$f")" || fail "$mode: D: $f differs"
  done
  [ "$(ls "$got/got-z")" = TAGLIST.ZIP ] || fail "$mode: Z: received $(ls "$got/got-z")"
  unzip -q "$got/got-z/TAGLIST.ZIP" -d "$got/unzipped" || fail "$mode: Z: unzip failed"
  for f in "${files[@]}"; do
    cmp "$tree/$f" "$got/unzipped/$f" || fail "$mode: Z: $f differs"
  done
  log=$scratch/log/downloads.log
  cat "$log"
  grep -q 'alias="VAROKTEST"' "$log" || fail "$mode: the log does not show the drop file's alias"
  grep -q 'node=1 ' "$log" || fail "$mode: the log does not show node 1"
  case $mode in
    DOOR32) grep -q 'connection=socket-telnet' "$log" || fail "DOOR32: Varok did not take the socket" ;;
    STDIO) grep -q "connection=stdio-telnet" "$log" || fail "STDIO: Varok did not take standard input and output" ;;
  esac
done
echo "ok"
