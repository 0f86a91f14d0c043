#!/usr/bin/env bash
# Finding one file and tagging it, from start-up: Varok against Midnight
# Commander's find-file, side by side in one run on the same generated
# drive (some 300 files in 30 folders, long real names, a FILES.BBS with
# descriptions in some folders), each in a tmux pane of 80 x 25 (TERM=xterm,
# UTF-8). Each round starts the program afresh (Varok with an empty work
# folder, so its lists are built in that round) and ends when the file
# shows as tagged; the keys are counted as a caller presses them, a typed
# word one key a letter; each action waits for the screen it needs, as a
# caller would. Best of ROUNDS rounds (3 by default).
#   Varok, by a word of the real name: TAB to the root's file pane, down to
#   ALLFILES.TXT, V, F, the word, Enter, G (from the hit to the file in the
#   panes), T.
#   mc, by the same word: Alt-? (one key), *word* as the file name, Enter,
#   the results once finished, down to the hit if the folder's line is
#   selected, Enter (Chdir: the panel on the file), Insert.
#   Varok, by a word of the description: the same keys. mc's find-file does
#   not read descriptions; its content search on FILES.BBS ends on
#   FILES.BBS itself, not on the file, so the row says n/a.
# Then the list of new files: Varok builds ALLFILES.TXT and NEWFILES.TXT in
# one walk; that build (bench/files_list_bench with a date) against
# find DIR -newermt DATE -o -newerct DATE (a file came at the later of its
# modify and change times, as the list counts it) on the same drive, and
# the share NEWFILES.TXT adds to the build of ALLFILES.TXT alone.
# usage: bench/find_file_bench.sh [path/to/varok] [ROUNDS]
# FIND_BENCH_STEPS=1 also prints when each of Varok's screens came.
# needs: tmux, mc (scripts/setup.sh --bench installs it), a build with
# -DVAROK_BENCH=ON for build/bench/files_list_bench.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
varok=$(realpath "${1:-$top/build/varok}")
rounds=${2:-3}
list_bench=$(dirname "$varok")/bench/files_list_bench
for peer in tmux mc find; do
  command -v "$peer" >/dev/null ||
    { echo "find_file_bench: $peer is missing; run scripts/setup.sh --bench" >&2; exit 2; }
done
[ -x "$list_bench" ] ||
  { echo "find_file_bench: $list_bench is missing; build with -DVAROK_BENCH=ON" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$top/tests/e2e" python3 - "$varok" "$scratch" "$rounds" "$list_bench" <<'PYEOF'
import os, random, re, shlex, subprocess, sys, time
from telnet_client import FILE_HELP, TREE_HELP

varok, scratch, rounds, list_bench = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
NAME_WORD, NOTE_WORD = "almanac", "zeppelin"
TIMEOUT = 60.0

# The drive: six areas of four folders each (30 folders), ten files a
# folder, real names of four to seven words; every other folder keeps a
# FILES.BBS describing its files (those have names without spaces, as
# FILES.BBS needs). The file sought by name and the one sought by its
# description are in the last area, past the first lines of their folders.
rng = random.Random(25)
words = ("amber basin cedar delta ember falcon garnet harbor island jasper kestrel lantern meadow "
         "nectar orchid pepper quartz raven saffron timber umber velvet willow yarrow zephyr archive "
         "bulletin catalog digest edition festival gallery history journal ledger manual network "
         "outline program quarterly record season toolkit update volume weekly").split()
descr = ("the a of and to in with for new old best full complete guide tools files pack set "
         "collection sample utility archive weekly monthly edition shareware freeware").split()
drive = os.path.join(scratch, "drive")
old = time.time() - 90 * 86400
areas = ("Archives", "Documents", "Games", "Music", "Pictures", "Utilities")
folders = []
for area in areas:
    folders.append(os.path.join(drive, area))
    for sub in ("Classic", "Current", "Incoming", "Members"):
        folders.append(os.path.join(drive, area, sub))
name_target = note_target = None
for i, folder in enumerate(folders):
    os.makedirs(folder)
    bbs = i % 2 == 1
    lines = []
    for n in range(10):
        picked = rng.sample(words, rng.randrange(4, 8))
        base = ("-" if bbs else " ").join(picked)
        name = base[0].upper() + base[1:] + rng.choice((".zip", ".txt", ".arj", ".lzh"))
        if folder.endswith(os.path.join("Utilities", "Members")) and n == 7:
            name = "Pocket weather almanac second revised edition.txt"
            name_target = name
        if folder.endswith(os.path.join("Utilities", "Current")) and n == 6:
            note_target = name
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(os.urandom(rng.randrange(100, 20000)))
        os.utime(path, (old, old))
        if bbs:
            text = " ".join(rng.choice(descr) for _ in range(rng.randrange(5, 16)))
            if name == note_target:
                text += " with the zeppelin flight logs"
            lines.append(f"{name} {text[0].upper()}{text[1:]}")
    if bbs:
        with open(os.path.join(folder, "FILES.BBS"), "w", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")
assert name_target and note_target
# New arrivals: after the date the list of new files counts from, two more
# files in every third folder, so find and the list pick the same few out.
since = int(time.time()) + 1
while time.time() < since + 0.05:
    time.sleep(0.05)
for folder in folders[::3]:
    for n in range(2):
        base = " ".join(rng.sample(words, 5))
        with open(os.path.join(folder, f"New {base}.zip"), "wb") as f:
            f.write(os.urandom(rng.randrange(100, 20000)))
files = sum(len(fs) for _, _, fs in os.walk(drive))

TMUX_CONF = os.path.join(scratch, "tmux.conf")
with open(TMUX_CONF, "w") as f:
    f.write("set -g status off\nset -g escape-time 0\n")
home = os.path.join(scratch, "home")
os.makedirs(home, exist_ok=True)


class Pane:
    """One program in a tmux pane of 80 x 25, started on a key so that the
    clock starts with it; keys counted as sent."""

    count = 0

    def __init__(self, name, argv, cwd):
        # A socket of its own each time: a server still shutting down is never reused.
        Pane.count += 1
        self.sock = os.path.join(scratch, f"tmux-{name}-{Pane.count}")
        env = " ".join(f"{k}={shlex.quote(v)}" for k, v in (
            ("TERM", "xterm"), ("LANG", "C.UTF-8"), ("LC_ALL", "C.UTF-8"), ("HOME", home)))
        command = (f"stty -echo; read go; cd {shlex.quote(cwd)}; exec env {env} "
                   + " ".join(shlex.quote(a) for a in argv))
        self.tmux("new-session", "-d", "-s", "b", "-x", "80", "-y", "25", command)
        time.sleep(0.3)
        self.keys = 0
        self.start = time.monotonic()
        self.tmux("send-keys", "-t", "b", "Enter")

    def tmux(self, *args, out=False):
        r = subprocess.run(["tmux", "-S", self.sock, "-f", TMUX_CONF, *args], check=True,
                           stdout=subprocess.PIPE if out else None, text=True)
        return r.stdout

    def screen(self, escapes=False):
        return self.tmux("capture-pane", "-p", *(["-e"] if escapes else []), "-t", "b", out=True).split("\n")

    def wait(self, what, test):
        deadline = time.monotonic() + TIMEOUT
        while True:
            rows = self.screen()
            if test(rows):
                return rows
            if time.monotonic() > deadline:
                sys.exit(f"find_file_bench: no {what} on the screen:\n" + "\n".join(rows))
            time.sleep(0.01)

    def key(self, *k):
        self.tmux("send-keys", "-t", "b", *k)
        self.keys += 1

    def type(self, text):
        self.tmux("send-keys", "-t", "b", "-l", text)
        self.keys += len(text)

    def done(self):
        return self.keys, time.monotonic() - self.start

    def stop(self):
        subprocess.run(["tmux", "-S", self.sock, "kill-server"], stderr=subprocess.DEVNULL)


def row(rows, n):
    return rows[n - 1] if len(rows) >= n else ""


def file_pane(rows):
    return [row(rows, r)[40:78] for r in range(4, 22)]


def varok_round(word, n):
    steps = []
    if os.environ.get("FIND_BENCH_STEPS"):
        steps = STEPS
    work = os.path.join(scratch, f"work-{word}-{n}")
    v = Pane("varok", [varok, "--charset", "utf8", "--arrow-keys", "--work", work,
                       "--state", os.path.join(scratch, "state"), drive], drive)
    try:
        v.wait("tree", lambda r: TREE_HELP in row(r, 23))
        steps.append(("tree", time.monotonic() - v.start))
        v.key("Tab")
        rows = v.wait("file pane", lambda r: FILE_HELP in row(r, 23) and
                      any("ALLFILES.TXT" in c for c in file_pane(r)))
        at = next(i for i, c in enumerate(file_pane(rows)) if "ALLFILES.TXT" in c)
        for _ in range(at):
            v.key("Down")
        v.key("V")
        v.wait("viewer", lambda r: "Varok Viewer: ALLFILES.TXT" in row(r, 2))
        steps.append(("viewer", time.monotonic() - v.start))
        v.key("F")
        v.wait("search prompt", lambda r: "Enter search string" in row(r, 23))
        v.type(word)
        v.key("Enter")
        v.wait("hit", lambda r: "Enter search string" not in row(r, 23) and
               any(word in row(r, i).lower() for i in range(3, 23)))
        steps.append(("hit", time.monotonic() - v.start))
        v.key("G")
        v.wait("file pane after G", lambda r: FILE_HELP in row(r, 23))
        steps.append(("G", time.monotonic() - v.start))
        v.key("T")
        v.wait("tag", lambda r: any(c.lstrip().startswith("* ") for c in file_pane(r)))
        return v.done()
    finally:
        v.stop()


SELECTED = re.compile(r"\x1b\[[0-9;]*46m([^\x1b]*)")  # the results list's bar, black on cyan


def mc_round(word, target, n):
    m = Pane("mc", ["mc", "-u", "-d", drive, drive], drive)
    try:
        m.wait("panels", lambda r: "10Quit" in row(r, 25))
        m.key("M-?")
        m.wait("find dialog", lambda r: any("─ Find File ─" in x for x in r))
        m.type(f"*{word}*")
        m.key("Enter")
        m.wait("results", lambda r: any("Finished" in x for x in r))
        bar = "".join(SELECTED.findall("\n".join(m.screen(escapes=True))))
        if target[:20] not in bar:
            m.key("Down")
            m.wait("the hit selected", lambda r: target[:20] in "".join(
                SELECTED.findall("\n".join(m.screen(escapes=True)))))
        m.key("Enter")
        m.wait("panel on the file", lambda r: not any("─ Find File" in x for x in r) and
               any(target[:15] in row(r, i) for i in range(19, 23)))
        m.key("IC")
        m.wait("tag", lambda r: any(" in 1 file " in x for x in r))
        return m.done()
    finally:
        m.stop()


STEPS = []  # with FIND_BENCH_STEPS=1, when each of Varok's screens came, printed at the end


def best(runs):
    return min(runs, key=lambda kt: kt[1])


by_name_v, by_name_m, by_note_v = [], [], []
for n in range(rounds):  # alternating, so that neither always runs first
    by_name_v.append(varok_round(NAME_WORD, n))
    by_name_m.append(mc_round(NAME_WORD, name_target, n))
    by_note_v.append(varok_round(NOTE_WORD, n))

print(f"find_file_bench: start-up to one file found and tagged, {files} files in "
      f"{len(folders)} folders, 80 x 25, best of {rounds}")
head = f"{'search':<28} {'varok keys':>10} {'s':>6} {'mc keys':>8} {'s':>6} {'keys ratio':>10} {'time ratio':>10}"
print(head)
print("-" * len(head))
(vk, vs), (mk, ms) = best(by_name_v), best(by_name_m)
print(f"{'real name (' + NAME_WORD + ')':<28} {vk:>10} {vs:>6.2f} {mk:>8} {ms:>6.2f} {vk / mk:>10.2f} {vs / ms:>10.2f}")
vk, vs = best(by_note_v)
print(f"{'description (' + NOTE_WORD + ')':<28} {vk:>10} {vs:>6.2f} {'n/a':>8} {'n/a':>6} {'n/a':>10} {'n/a':>10}")
print("ratios varok / mc (under 1: Varok takes fewer); mc's find-file reads no descriptions")
print("  (its content search on FILES.BBS stops on FILES.BBS, not on the file)")


def timed(argv, runs=5):
    t = []
    for _ in range(runs):
        s = time.monotonic()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        t.append(time.monotonic() - s)
    return min(t)


def list_build(*extra, runs=5):
    t, out = [], ""
    for i in range(runs):
        work = os.path.join(scratch, f"lists-{len(extra)}-{i}")
        out = subprocess.run([list_bench, drive, work, *extra], check=True, stdout=subprocess.PIPE,
                             text=True).stdout
        t.append(float(re.search(r"^build (\S+)", out, re.M).group(1)))
    return min(t), out


date = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(since))
find_s = timed(["find", drive, "(", "-newermt", date, "-o", "-newerct", date, ")"])
found = len(subprocess.run(["find", drive, "-type", "f", "(", "-newermt", date, "-o", "-newerct", date, ")"],
                           check=True, stdout=subprocess.PIPE, text=True).stdout.splitlines())
mt_s = timed(["find", drive, "-newermt", date])
both_s, out = list_build(str(since))
all_s, _ = list_build()
new_bytes = re.search(r"^new_bytes (\S+)", out, re.M).group(1)
print(f"new files since {date}: {found} by find; NEWFILES.TXT {new_bytes} bytes")
print(f"  ALLFILES.TXT + NEWFILES.TXT build {both_s * 1000:.2f} ms, find -newermt -o -newerct "
      f"{find_s * 1000:.2f} ms (find -newermt alone {mt_s * 1000:.2f} ms): time ratio {both_s / find_s:.2f} (find = 1)")
print(f"  ALLFILES.TXT alone {all_s * 1000:.2f} ms: NEWFILES.TXT adds {(both_s - all_s) * 1000:.2f} ms "
      f"({both_s / all_s:.2f} x); find runs as its own process, the build in-process")
for name, at in STEPS:
    print(f"  varok {name} at {at:.3f} s")
PYEOF
