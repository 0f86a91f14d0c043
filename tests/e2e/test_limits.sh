#!/usr/bin/env bash
# What a caller may take, over telnet with a real rz. With --hide '*.exe'
# --hide private the hidden folder is not in the tree nor the hidden file
# in the file pane, and D and Z of everything tagged bring neither. With
# --browse-only, D and Z say so on row 25 and no transfer starts. With
# --max-download, a download that would pass the limit is refused with
# what is left, and one that fits goes. The log notes each refusal.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree/DOCS" "$tree/private"
printf 'Read me.\r\n' > "$tree/DOCS/README.TXT"
printf 'MZ' > "$tree/DOCS/SETUP.EXE"
printf 'secret\r\n' > "$tree/private/PLAN.TXT"
head -c 3000 /dev/urandom > "$tree/BIG.BIN"

for node in hide browse limit; do
  case $node in
    hide) limits="--hide '*.exe' --hide private" ;;
    browse) limits="--browse-only" ;;
    limit) limits="--max-download 2K" ;;
  esac
  cat > "$scratch/$node" <<EOF
#!/bin/sh
exec '$varok' --telnet --files-list none --log '$scratch/$node.log' --work '$scratch/work-$node' $limits '$tree' \
  2>>'$scratch/stderr.log'
EOF
  chmod +x "$scratch/$node"
done

fail() { echo "FAIL: $*" >&2; cat "$scratch"/*.log >&2 2>/dev/null || true; exit 1; }

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$scratch" <<'EOF' || fail "a session failed"
import os, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
from telnet_client import FILES, TREE, TREE_HELP, download, session

scratch = sys.argv[1]


def logged_session(node, body):
    """The session of NODE, and the log it wrote."""
    session(f"{scratch}/{node}", body)
    return open(f"{scratch}/{node}.log").read()


def refused(c, key, message):
    """KEY says MESSAGE on row 25 and starts no transfer (waiting while one
    starts fails); the screen comes back."""
    c.send(key)
    c.wait_row(25, message)
    c.wait_row(23, TREE_HELP)


def hide(c):
    c.wait_for("BIG.BIN", **FILES)
    c.send("2")  # DOCS
    c.wait_for("README.TXT", **FILES)
    tree, files = c.screen.text(**TREE), c.screen.text(**FILES)
    assert "DOCS" in tree and "PRIVATE" not in tree, tree
    assert "SETUP" not in files, files
    c.send("1")  # the last directory of the tree is still DOCS
    c.wait_for("README.TXT", **FILES)
    c.send("7T2T")  # every file of the root and of DOCS
    c.wait_for("* README.TXT", **FILES)
    download(c, "D", f"{scratch}/hide-d")
    download(c, "Z", f"{scratch}/hide-z")


def browse(c):
    c.send("T")
    c.wait_for("* BIG.BIN", **FILES)
    for key in "DZ":
        refused(c, key, "Downloads are not offered here.")


def limit(c):
    c.send("T")
    c.wait_for("* BIG.BIN", **FILES)
    for key in "DZ":
        refused(c, key, "Download refused: 3 KB is more than the 2 KB left for this call.")
    c.send("U2T")  # the files of DOCS instead
    c.wait_for("* README.TXT", **FILES)
    download(c, "D", f"{scratch}/limit-d")


# The three sessions at once: most of their time is messages' reading time.
with ThreadPoolExecutor(3) as pool:
    logs = dict(zip(["hide", "browse", "limit"],
                    pool.map(logged_session, ["hide", "browse", "limit"], [hide, browse, limit])))

log = logs["hide"]
assert sorted(os.listdir(f"{scratch}/hide-d")) == ["BIG.BIN", "README.TXT"], os.listdir(f"{scratch}/hide-d")
names = subprocess.run(["unzip", "-Z1", f"{scratch}/hide-z/TAGLIST.ZIP"], capture_output=True, text=True,
                       check=True).stdout.split()
assert sorted(names) == ["BIG.BIN", "DOCS/README.TXT"], names
assert "SETUP" not in log and "private" not in log, log

log = logs["browse"]
assert log.count("result=refused") == 1 and "result=sent" not in log, log
assert 'reason="downloads are not offered (browse only)"' in log, log
assert not os.path.exists(f"{scratch}/work-browse/TAGLIST.ZIP")

log = logs["limit"]
assert log.count('result=refused bytes=3000 dos="C:\\BIG.BIN"') == 2, log
assert 'reason="over the download limit, 2 KB left"' in log, log
assert 'result=sent bytes=10 dos="C:\\DOCS\\README.TXT"' in log, log
assert not os.path.exists(f"{scratch}/work-limit/TAGLIST.ZIP")
assert sorted(os.listdir(f"{scratch}/limit-d")) == ["README.TXT", "SETUP.EXE"]
EOF

[ ! -s "$scratch/stderr.log" ] || fail "something reached standard error"
echo "ok"
