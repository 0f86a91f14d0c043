#!/usr/bin/env bash
# Downloads keep their word, over telnet with a real sz and rz, five callers
# at once sharing one log:
# - grow: --max-download 100K and a 50,000-byte file that grows by 20 MB
#   chunks once sz has started: rz gets 50,000 bytes, and the log says so.
# - growz: Z of a file that grows the whole time: the member unzip gives
#   back is as long as the log's packed line says, and a prefix of the file.
# - skip: rz already holds README.TXT: the log says skipped, nothing is
#   charged, and the next D (which would not fit had it been) goes. A
#   receiver skips a file it holds only when sz does not offer crash
#   recovery (which continues such a file instead), so this caller's sz
#   is a download command of the sysop's without --resume.
# - twice: --zmodem-escape and a receiver that answers sz's ZSINIT twice
#   (rz's first ZRINIT doubled, as lrzsz's rz does on a slow line): sz
#   offers the file again once it has gone and calls it skipped, yet the
#   log says sent and the allowance counts it, so the next D is refused.
# - names: a_b, a<TAB>b and a<LF>b in one D arrive as three files; q/x<LF>y
#   and q/x_y/z in one Z both come out of unzip.
# - full: Z into a 64 KiB work folder (a tmpfs of its own, where the system
#   allows one): the caller reads that the server is short of space (the
#   archive would take the reserve kept for others), and the log has one
#   line for the file.
# The lines of two sessions at once tell apart by their session ids, and
# every line names its caller's alias.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
cleanup() {
  umount "$scratch/work-full" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
for node in grow growz skip twice names full; do mkdir -p "$scratch/tree-$node"; done
head -c 50000 /dev/urandom > "$scratch/tree-grow/GROWS.BIN"
head -c 50000 /dev/urandom > "$scratch/tree-growz/GROWZ.BIN"
head -c 60000 /dev/urandom > "$scratch/tree-skip/README.TXT"
head -c 60000 /dev/urandom > "$scratch/tree-skip/OTHER.TXT"
head -c 300000 /dev/urandom > "$scratch/tree-twice/TWICE.BIN"
head -c 60000 /dev/urandom > "$scratch/tree-twice/UNDER.BIN"
names=$scratch/tree-names
printf 'underscore' > "$names/a_b"
printf 'tab' > "$names/a	b"
printf 'newline' > "$names/a
b"
mkdir -p "$names/q/x_y"
printf 'file' > "$names/q/x
y"
printf 'under' > "$names/q/x_y/z"
head -c 200000 /dev/urandom > "$scratch/tree-full/BIG.BIN"

# Each caller comes as a BBS's socket door: DOOR32.SYS names descriptor 5
# and the alias. skip's drop file has node 0, so --node gives it.
limits_grow="--max-download 100K"
limits_skip="--max-download 100K --node 7 --download-command 'sz --zmodem --binary --try-8k --restricted -vv --'"
limits_twice="--max-download 340K --zmodem-escape"
for node in grow growz skip twice names full; do
  node_number=3
  [ $node = skip ] && node_number=0
  printf '2\r\n5\r\n38400\r\nVarok BBS\r\n1\r\nA Caller\r\n%s-caller\r\n30\r\n30\r\n1\r\n%s\r\n' \
    $node $node_number > "$scratch/DOOR32-$node.SYS"
  limits=limits_$node
  cat > "$scratch/$node" <<EOF
#!/bin/sh
exec 5<&0 </dev/null >/dev/null
exec '$varok' --files-list none --door32 '$scratch/DOOR32-$node.SYS' --telnet --log '$scratch/downloads.log' \
  --work '$scratch/work-$node' ${!limits:-} '$scratch/tree-$node' 2>>'$scratch/stderr.log'
EOF
  chmod +x "$scratch/$node"
done
# A work folder of 64 KiB, where a file system of that size can be mounted.
full_ok=0
mkdir -p "$scratch/work-full"
if mount -t tmpfs -o size=64k tmpfs "$scratch/work-full" 2>/dev/null; then
  full_ok=1
else
  echo "note: no tmpfs can be mounted here; the full work folder is not tried"
fi

fail() { echo "FAIL: $*" >&2; cat "$scratch/downloads.log" "$scratch/stderr.log" >&2 2>/dev/null || true; exit 1; }

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$scratch" "$full_ok" <<'EOF' || fail "a session failed"
import os, re, subprocess, sys, threading, time
from concurrent.futures import ThreadPoolExecutor
from telnet_client import FILES, TREE_HELP, download, session, tag_in

scratch, full_ok = sys.argv[1], sys.argv[2] == "1"


def grower(path, chunk, times, pause):
    """Appends times chunks of chunk bytes to path, the first at once."""
    def run():
        with open(path, "ab") as f:
            for _ in range(times):
                f.write(b"\x5a" * chunk)
                f.flush()
                time.sleep(pause)
    first = threading.Thread(target=run)
    first.start()
    return first


def grow(c):
    tag_in(c, 0, ["GROWS.BIN"])
    writer = []
    download(c, "D", f"{scratch}/grow-d",
             before=lambda: (writer.append(grower(f"{scratch}/tree-grow/GROWS.BIN", 20 << 20, 5, 0.05)),
                             time.sleep(0.2)))
    writer[0].join()


def growz(c):
    tag_in(c, 0, ["GROWZ.BIN"])
    # Growing from the key on: whatever size the check finds is the one
    # that goes into the archive.
    writer = grower(f"{scratch}/tree-growz/GROWZ.BIN", 1 << 20, 30, 0.005)
    download(c, "Z", f"{scratch}/growz-z")
    writer.join()


def skip(c):
    os.makedirs(f"{scratch}/skip-d")
    with open(f"{scratch}/skip-d/README.TXT", "wb") as f:
        f.write(b"the caller's own")
    c.wait_for("README.TXT", **FILES)
    c.send("\t2T\t")  # README.TXT, the second file
    c.wait_row(23, TREE_HELP)
    download(c, "D", f"{scratch}/skip-d")
    c.send("C\t7T\t")  # OTHER.TXT alone, which fits only if nothing was charged
    c.wait_row(23, TREE_HELP)
    download(c, "D", f"{scratch}/skip-d2")


ZRINIT = re.compile(rb"\*\*\x18B01[0-9a-f]{12}\r[\n\x8a]\x11?")


def first_zrinit_twice():
    """rz's answers with its first ZRINIT header sent twice, and its next
    answer (the ZACK to sz's ZSINIT) held back until sz has taken the
    second ZRINIT for a lost ZACK and sent its ZSINIT again."""
    state = dict(step=0, held=b"")
    def answers(piece):
        if state["step"] == 1:
            state["step"] = 2
            time.sleep(0.3)
        if state["step"] != 0:
            return piece
        held = state["held"] + piece
        m = ZRINIT.search(held)
        if not m:
            state["held"] = held[-32:]
            return piece
        state["step"] = 1
        at = m.end() - (len(held) - len(piece))  # the header's end, within this piece
        return piece[:at] + m[0] + piece[at:]
    return answers


def twice(c):
    c.wait_for("TWICE.BIN", **FILES)
    c.send("\t7T\t")  # TWICE.BIN, the first file
    c.wait_row(23, TREE_HELP)
    download(c, "D", f"{scratch}/twice-d", answers=first_zrinit_twice())
    c.send("C\t72T\t")  # UNDER.BIN: 60,000 bytes, more than the 47 KB left
    c.wait_row(23, TREE_HELP)
    c.send("D")
    c.wait(lambda s: s.row_text(25).startswith("Download refused: "), "the refusal")


def names(c):
    c.wait_for("A_B", **FILES)
    c.send("T")  # every file of the root
    c.wait(lambda s: s.text(**FILES).count("* ") == 3, "3 tags")
    download(c, "D", f"{scratch}/names-d")
    c.send("C2T2T")  # Q's file, then Q\X_Y's
    c.wait(lambda s: "* Z" in s.text(**FILES), "Z tagged")
    download(c, "Z", f"{scratch}/names-z")


def full(c):
    c.wait_for("BIG.BIN", **FILES)
    c.send("T")
    c.wait_for("* BIG.BIN", **FILES)
    c.send("Z")
    c.wait(lambda s: s.row_text(25).startswith("Cannot pack: the server is short of space ("), "the reason",
           timeout=30)
    c.wait_row(23, TREE_HELP)


bodies = dict(grow=grow, growz=growz, skip=skip, twice=twice, names=names)
if full_ok:
    bodies["full"] = full
with ThreadPoolExecutor(len(bodies)) as pool:
    for done in [pool.submit(session, f"{scratch}/{node}", body) for node, body in bodies.items()]:
        done.result()

log = open(f"{scratch}/downloads.log").read().splitlines()
line = re.compile(r'\S+ node=(\d+) session=([0-9a-f]{16}) pid=\d+ alias="([^"]*)" (start|file|end) ?(.*)')
by_alias = {}
for text in log:
    m = line.fullmatch(text)
    assert m, text
    by_alias.setdefault(m[3], []).append((m[1], m[2], m[4], m[5]))
assert sorted(by_alias) == sorted(f"{n}-caller" for n in bodies), sorted(by_alias)
for alias, lines in by_alias.items():
    assert len({session for _, session, _, _ in lines}) == 1, (alias, lines)
    assert lines[0][2] == "start" and lines[-1][2] == "end", (alias, lines)
assert len({lines[0][1] for lines in by_alias.values()}) == len(bodies)
assert {node for node, _, _, _ in by_alias["skip-caller"]} == {"7"}
assert {node for node, _, _, _ in by_alias["grow-caller"]} == {"3"}


def files_of(alias):
    return [fields for _, _, event, fields in by_alias[alias] if event == "file"]


# grow: what rz wrote is what was checked and logged.
got = os.path.getsize(f"{scratch}/grow-d/GROWS.BIN")
assert got == 50000, got
assert files_of("grow-caller") == [f'result=sent bytes=50000 dos="C:\\GROWS.BIN" '
                                   f'path="{scratch}/tree-grow/GROWS.BIN"'], files_of("grow-caller")

# growz: the member is as long as its packed line, and the file's start.
subprocess.run(["unzip", "-qq", f"{scratch}/growz-z/TAGLIST.ZIP", "-d", f"{scratch}/growz-x"], check=True)
member = open(f"{scratch}/growz-x/GROWZ.BIN", "rb").read()
packed = [f for f in files_of("growz-caller") if f.startswith("result=packed")]
assert len(packed) == 1 and f"bytes={len(member)} " in packed[0], (len(member), packed)
assert open(f"{scratch}/tree-growz/GROWZ.BIN", "rb").read(len(member)) == member

# skip: skipped, not charged, and the next download went.
assert open(f"{scratch}/skip-d/README.TXT", "rb").read() == b"the caller's own"
results = [f.split()[0] for f in files_of("skip-caller")]
assert results == ["result=skipped", "result=sent"], files_of("skip-caller")
assert os.path.getsize(f"{scratch}/skip-d2/OTHER.TXT") == 60000

# twice: the file arrived whole though sz called it skipped, and it was
# logged and counted as sent. Whether sz's exchange really runs twice
# depends on timing (nearly always with the held answer, not on a loaded
# machine every time), so the reason is not required; what is, whichever
# way it went, is that the file was logged sent and charged.
assert open(f"{scratch}/twice-d/TWICE.BIN", "rb").read() == open(f"{scratch}/tree-twice/TWICE.BIN", "rb").read()
lines = files_of("twice-caller")
assert len(lines) == 2, lines
assert lines[0].startswith('result=sent bytes=300000 dos="C:\\TWICE.BIN"'), lines
assert lines[1].startswith('result=refused bytes=60000 dos="C:\\UNDER.BIN"'), lines

# names: three files from one D, both members out of one Z.
got = {name: open(f"{scratch}/names-d/{name}").read() for name in os.listdir(f"{scratch}/names-d")}
assert sorted(got.values()) == ["newline", "tab", "underscore"], got
subprocess.run(["unzip", "-qq", f"{scratch}/names-z/TAGLIST.ZIP", "-d", f"{scratch}/names-x"], check=True)
members = sorted(os.path.relpath(os.path.join(d, f), f"{scratch}/names-x")
                 for d, _, fs in os.walk(f"{scratch}/names-x") for f in fs)
assert len(members) == 2 and "q/x_y/z" in members, members

# full: one line for the file, with the reason.
if full_ok:
    lines = files_of("full-caller")
    assert len(lines) == 1 and lines[0].startswith('result=failed bytes=200000 dos="C:\\BIG.BIN"'), lines
    assert "the server is short of space" in lines[0], lines

# The summary per caller that the configuration guide gives.
summary = subprocess.run(
    ["awk", r'''match($0, / alias="[^"]*"/) { who = substr($0, RSTART + 7, RLENGTH - 7) }
     / alias="[^"]*" start / { calls[who]++ }
     / alias="[^"]*" file result=sent / { match($0, / bytes=[0-9]+/); files[who]++; bytes[who] += substr($0, RSTART + 7) }
     END { for (who in calls) printf "%s: %d calls, %d files, %d bytes\n", who, calls[who], files[who], bytes[who] }''',
     f"{scratch}/downloads.log"], capture_output=True, text=True, check=True).stdout.splitlines()
assert '"grow-caller": 1 calls, 1 files, 50000 bytes' in summary, summary
assert '"skip-caller": 1 calls, 1 files, 60000 bytes' in summary, summary
EOF

[ ! -s "$scratch/stderr.log" ] || fail "something reached standard error"
echo "ok"
