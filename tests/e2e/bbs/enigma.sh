#!/usr/bin/env bash
# Varok as a door of ENiGMA½, a whole call over telnet: an opt-in check, not
# part of the test suite (it needs Node.js, npm and ENiGMA½'s own packages).
#
# usage: tests/e2e/bbs/enigma.sh VAROK ENIGMA_DIR
#   VAROK       the binary to try (build/varok)
#   ENIGMA_DIR  a checkout of ENiGMA½'s source (git clone of enigma-bbs);
#               the script installs its packages there the first time and
#               keeps its own BBS configuration and data in it
# environment:
#   ENIGMA_PORT     the loopback port its telnet server takes (default 18888)
#   ENIGMA_BUFFERS  a checkout of NuSkooler's node-buffers, for registries
#                   that cannot fetch that git dependency themselves
#   ENIGMA_KEEP     when set, the call's folder (received files, rz's and
#                   ENiGMA½'s output, Varok's log) is kept and named
#
# What it does, as a sysop would: npm install (with the versions pinned that
# work with the npm registry's copies, see below), `node oputil.js config
# new` with its defaults (answered through tmux), the telnet server put on
# 127.0.0.1, a user made with ENiGMA½'s own user model, and the two blocks
# of docs/doors.md's ENiGMA½ section put into the doors menu as they stand
# there, with only the binary, the drive's folder and the log's path
# replaced. Then ENiGMA½ is started and the project's telnet caller
# (tests/e2e/telnet_client.py, which hands ZMODEM to a real rz) logs in,
# goes to the doors menu, starts Varok, browses, views a file, tags three
# files in two folders, downloads them with D and with Z, leaves, goes back
# to the main menu and logs off. The files received are compared byte for
# byte, and the download log must show the drop file's alias and node.
#
# needs: node and npm, tmux, python3, lrzsz (rz), unzip, libvips-dev and a
# C++ compiler for ENiGMA½'s native packages.
set -euo pipefail
varok=$(realpath "$1")
enigma=$(realpath "$2")
port=${ENIGMA_PORT:-18888}
here=$(cd "$(dirname "$0")" && pwd)
docs=$here/../../../docs/doors.md

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$enigma/main.js" ] || fail "$enigma is not a checkout of ENiGMA½"
for tool in node npm tmux python3 rz unzip; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

# --- Packages ---------------------------------------------------------------
# The npm registry reached from some machines lacks telnet-socket 0.2.6 and
# fatfs-volume-driver 0.0.5 (0.2.4 and 0.0.4 work), and the registry's
# buffers package breaks ENiGMA½'s telnet server ("this.buffers[pos.buf].get
# is not a function"); telnet-socket wants NuSkooler's node-buffers, a git
# dependency, which ENIGMA_BUFFERS can supply from a local checkout. Native
# packages build against the system's Node.js headers.
if [ ! -d "$enigma/node_modules" ]; then
  (
    cd "$enigma"
    ENIGMA_BUFFERS=${ENIGMA_BUFFERS:-} node - <<'EOF'
const fs = require('fs');
const p = JSON.parse(fs.readFileSync('package.json', 'utf8'));
p.dependencies['telnet-socket'] = '0.2.4';
p.dependencies['fatfs-volume-driver'] = '0.0.4';
if (process.env.ENIGMA_BUFFERS)
    p.overrides = Object.assign(p.overrides || {}, { buffers: 'file:' + process.env.ENIGMA_BUFFERS });
fs.writeFileSync('package.json', JSON.stringify(p, null, 4) + '\n');
EOF
    HUSKY=0 npm_config_nodedir=/usr npm install --no-audit --no-fund
  )
fi

# --- A first configuration --------------------------------------------------
if [ ! -f "$enigma/config/config.hjson" ]; then
  session=enigma-config-$$
  tmux new-session -d -s "$session" -x 120 -y 40 -c "$enigma" "node oputil.js config new; sleep 30"
  sleep 3
  tmux send-keys -t "$session" y Enter
  for _ in 1 2 3 4 5 6 7 8; do sleep 1; tmux send-keys -t "$session" Enter; done
  for _ in $(seq 30); do
    tmux capture-pane -p -t "$session" | grep -q "Configuration generated" && break
    sleep 1
  done
  tmux kill-session -t "$session" 2>/dev/null || true
  [ -f "$enigma/config/config.hjson" ] || fail "oputil.js config new wrote no configuration"
fi

# --- The fixture: a tree to browse, the door, a user ------------------------
scratch=$(mktemp -d)
bbs_pid=
cleanup() {
  if [ -n "$bbs_pid" ]; then kill "$bbs_pid" 2>/dev/null || true; wait "$bbs_pid" 2>/dev/null || true; fi
  if [ -n "${ENIGMA_KEEP:-}" ]; then echo "kept: $scratch" >&2; else rm -rf "$scratch"; fi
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
printf 'Varok under ENiGMA\r\nsecond line\r\n' > "$tree/DOCS/README.TXT"
files=(DATA/ALLBYTES.BIN DATA/RANDOM.BIN DOCS/README.TXT)

# The two blocks of docs/doors.md's ENiGMA½ section, as they stand.
blocks=$(awk '/^## ENiGMA/{on=1; next} /^## /{on=0} on' "$docs" |
  awk '/^```hjson/{n++; on=1; next} /^```/{on=0} on{print > (n == 1 ? "/dev/fd/3" : "/dev/fd/4")}' \
    3>"$scratch/door.hjson" 4>"$scratch/command.hjson"; echo ok)
[ "$blocks" = ok ] && [ -s "$scratch/door.hjson" ] && [ -s "$scratch/command.hjson" ] ||
  fail "docs/doors.md has no ENiGMA½ door block"

(
  cd "$enigma"
  VAROK=$varok TREE=$tree LOG=$scratch/log/downloads.log PORT=$port SCRATCH=$scratch node - <<'EOF'
const fs = require('fs');
const hjson = require('hjson');
const e = process.env;
const door = fs.readFileSync(e.SCRATCH + '/door.hjson', 'utf8')
    .replaceAll('/usr/bin/varok', e.VAROK)
    .replaceAll('/srv/files', e.TREE)
    .replaceAll('/var/log/varok/downloads.log', e.LOG);
const entry = hjson.parse('{\n' + door + '\n}');
const command = hjson.parse(fs.readFileSync(e.SCRATCH + '/command.hjson', 'utf8'));

const configPath = 'config/config.hjson';
const config = hjson.rt.parse(fs.readFileSync(configPath, 'utf8'));
config.loginServers.telnet.address = '127.0.0.1';
config.loginServers.telnet.port = Number(e.PORT);
fs.writeFileSync(configPath, hjson.rt.stringify(config, { bracesSameLine: true, space: 4 }));

const doorsPath = fs.readdirSync('config/menus').find(f => f.endsWith('-doors.hjson'));
const menus = hjson.rt.parse(fs.readFileSync('config/menus/' + doorsPath, 'utf8'));
Object.assign(menus.menus, entry);
const submit = menus.menus.doorsMainMenu.submit;
const at = submit.findIndex(s => s.value && s.value.command === command.value.command);
if (at >= 0) submit[at] = command;
else submit.push(command);
fs.writeFileSync('config/menus/' + doorsPath, hjson.rt.stringify(menus, { bracesSameLine: true, space: 4 }));
EOF
  # A caller of the BBS, made by ENiGMA½'s own user model.
  node - <<'EOF'
const common = require('./core/oputil/oputil_common.js');
common.initConfigAndDatabases(err => {
    if (err) throw err;
    const User = require('./core/user.js');
    const Props = require('./core/user_property.js');
    User.getUserIdAndName('varoktest', err => {
        if (!err) process.exit(0);  // made by an earlier run
        const u = new User();
        u.username = 'varoktest';
        Object.assign(u.properties, {
            [Props.RealName]: 'Varok Tester', [Props.Location]: 'Here',
            [Props.Affiliations]: 'None', [Props.EmailAddress]: 'tester@example.invalid',
            [Props.Birthdate]: new Date('1980-01-01').toISOString(), [Props.Sex]: 'X',
        });
        u.create({ password: 'door-test-pw1' }, err => {
            if (err) throw err;
            process.exit(0);
        });
    });
});
EOF
)

# --- The BBS ----------------------------------------------------------------
# Started afresh: ENiGMA½ reads its menus, the door's entry among them, at
# start.
(cd "$enigma" && exec node main.js) >"$scratch/enigma.out" 2>&1 &
bbs_pid=$!
for _ in $(seq 60); do
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 1).close()" 2>/dev/null && break
  kill -0 "$bbs_pid" 2>/dev/null || { cat "$scratch/enigma.out" >&2; fail "ENiGMA½ did not start"; }
  sleep 1
done

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here/.. python3 - "$scratch" "$port" <<'EOF' ||
import sys, time
from telnet_client import FILE_HELP, KEYS_HELP, TREE_HELP, Caller, TimedOut, download, in_file_pane, tag_in

scratch, port = sys.argv[1], int(sys.argv[2])

c = Caller(port, timeout=60)


def shows(text):
    return text in c.screen.text()


def until_prompt(prompt, answers, what):
    """Answers the BBS's screens in between (pauses, questions) until the
    prompt shows."""
    deadline = time.monotonic() + 90
    while not shows(prompt):
        if time.monotonic() > deadline:
            raise TimedOut(f"no {what}; the screen:\n{c.screen.text()}")
        c.pump(1.0)
        if shows(prompt):
            break
        for text, keys in answers:
            if shows(text):
                c.send(keys)
                break


# Log in.
c.wait_for("log off")
c.send("\r")
c.wait_for("LOGIN_")
c.send("varoktest\r")
c.send("door-test-pw1\r")
until_prompt("...cmd:", [("smash your keyboard", " "), ("add a oneliner?", "\x1b"),
                         ("Perform global newscan?", "n\r")], "main menu")
print("enigma: logged in, at the main menu")

# The doors menu, and the door.
c.send("d\r")
time.sleep(2)
c.pump(1.0)
c.send("VAROK\r")
c.wait_row(24, KEYS_HELP)
print("enigma: Varok started")


def take(key, folder):
    download(c, key, folder, timeout=120)
    in_file_pane(c, "* README.TXT")
    print(f"enigma: {key} received")


tag_in(c, 1, ["ALLBYTES.BIN", "RANDOM.BIN"])
tag_in(c, 1, ["README.TXT"])
# View the text file, then back to the tree.
c.send("\t")
c.wait_row(23, FILE_HELP)
c.send("V")
c.wait_for("Varok under ENiGMA")
c.send("\x1b")
in_file_pane(c, "* README.TXT")
c.send("\t")
c.wait_row(23, TREE_HELP)
print("enigma: browsed, viewed and tagged")
take("D", f"{scratch}/got-d")
take("Z", f"{scratch}/got-z")

# Leave: back at ENiGMA½'s doors menu, then its main menu, then log off.
c.send("\x1b")
c.wait(lambda s: KEYS_HELP not in s.text(), "the BBS after the door")
time.sleep(2)
c.send("Q\r")
until_prompt("...cmd:", [("smash your keyboard", " ")], "main menu after the door")
print("enigma: back at the main menu")
# The menu takes its command once its art is drawn.
for attempt in range(3):
    time.sleep(2)
    c.send("g\r")
    try:
        c.wait_for("Logoff? yes / no", timeout=5)
        break
    except TimedOut:
        if attempt == 2:
            raise
c.send("y")
deadline = time.monotonic() + 60
while not c.closed and time.monotonic() < deadline:
    c.pump(1.0)
    if shows("smash your keyboard"):
        c.send(" ")
assert c.closed, f"the BBS did not log the caller off; the screen:\n{c.screen.text()}"
print("enigma: logged off")
EOF
  { tail -30 "$scratch/enigma.out" >&2; cat "$scratch/log/downloads.log" >&2 2>/dev/null; fail "the call failed"; }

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
grep -q 'start alias="varoktest"' "$log" || grep -q 'alias="varoktest"' "$log" ||
  fail "the log does not show the drop file's alias"
grep -q 'node=1 ' "$log" || fail "the log does not show node 1"
# sz --escape against lrzsz's rz reports files it sent as skipped (rz's
# doubled ZRINIT makes sz send its ZSINIT and then the file's header twice,
# and rz skips the second); the files themselves arrived, compared above.
[ "$(grep -c 'file result=\(sent\|skipped\)' "$log")" -eq 4 ] || fail "the log does not show four files sent"
if grep -q 'file result=skipped' "$log"; then
  echo "note: sz reported files that arrived as skipped (see docs/configuration.md, ZMODEM escaping)" >&2
fi
echo "ok"
