#!/usr/bin/env bash
# Bytes on the wire per action: Varok against the programs a caller would
# pick instead, in one run on the same generated folder and text file, each
# in a tmux pane of 80 x 25 (TERM=xterm, UTF-8), its output counted as tmux's
# pipe-pane passes it on. The browsing actions
# are compared with Midnight Commander (mc -u -d, both panels on the folder),
# the pager's with less on the text file. An action's bytes are everything
# the program writes from its keys until it has been quiet for a while (long
# enough for Varok's idle refresh of the file pane); what each takes at 2,400
# and 9,600 bit/s is bytes x 10 bits (8N1) over the rate.
# usage: bench/wire_bench.sh [path/to/varok]
# WIRE_BENCH_DUMP=FOLDER keeps each action's bytes there, one file each.
# needs: tmux, mc (Debian package mc; scripts/setup.sh --bench installs it),
# less.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
varok=$(realpath "${1:-$top/build/varok}")
for peer in tmux mc less; do
  command -v "$peer" >/dev/null ||
    { echo "wire_bench: $peer is missing; run scripts/setup.sh --bench" >&2; exit 2; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
PYTHONDONTWRITEBYTECODE=1 python3 - "$varok" "$scratch" <<'PYEOF'
import os, random, shlex, subprocess, sys, time

varok, scratch = sys.argv[1], sys.argv[2]
QUIET = 0.8  # seconds without output that end an action
dump = os.environ.get("WIRE_BENCH_DUMP")  # a folder for each action's bytes

# The folder: five directories and sixty files, then the text file, which
# sorts last so that End reaches it; names fit 8.3, so every program shows
# the same ones.
folder = os.path.join(scratch, "tree")
os.makedirs(folder)
rng = random.Random(12)
for d in ("DOCS", "GAMES", "MUSIC", "SOURCE", "UTILS"):
    os.makedirs(os.path.join(folder, d))
    with open(os.path.join(folder, d, "README.TXT"), "w") as f:
        f.write("x" * rng.randrange(100, 5000))
for n in range(1, 61):
    with open(os.path.join(folder, f"FILE{n:03}.DAT"), "wb") as f:
        f.write(b"\0" * rng.randrange(10, 200000))
words = ("the a of and to in is that it was for on are as with his they at be this from have or by "
         "one had not but what all were when we there can an your which their said if do will each "
         "about how up out them then she many some so these would other into has more her two like "
         "him see time could no make than first been its who now people my made over did down only "
         "way find use may water long little very after words called just where most know").split()
lines = []
while len(lines) < 400:
    line = ""
    for _ in range(rng.randrange(8, 14)):
        line += ("" if not line else " ") + rng.choice(words)
    lines.append(line[0].upper() + line[1:] + ".")
    if rng.random() < 0.15:
        lines.append("")
lines[120] = "Here the needle lies in the hay."
text = os.path.join(folder, "TEXT.TXT")
with open(text, "w", newline="") as f:
    f.write("\r\n".join(lines) + "\r\n")  # a DOS text file, as a BBS keeps them

TMUX_CONF = os.path.join(scratch, "tmux.conf")
with open(TMUX_CONF, "w") as f:
    f.write("set -g status off\nset -g escape-time 0\n")


class Pane:
    """One program in a tmux pane of 80 x 25; its output, as tmux's
    pipe-pane hands it over, counted per action."""

    def __init__(self, name, argv, cwd):
        self.sock = os.path.join(scratch, f"tmux-{name}")
        self.out = os.path.join(scratch, f"{name}.out")
        env = " ".join(f"{k}={shlex.quote(v)}" for k, v in (
            ("TERM", "xterm"), ("LANG", "C.UTF-8"), ("LC_ALL", "C.UTF-8"), ("LESSHISTFILE", "-"),
            ("HOME", os.path.join(scratch, "home"))))
        os.makedirs(os.path.join(scratch, "home"), exist_ok=True)
        # The program starts once the pipe is in place, so its first byte counts.
        command = (f"stty -echo; read go; cd {shlex.quote(cwd)}; exec env {env} "
                   + " ".join(shlex.quote(a) for a in argv))
        self.tmux("new-session", "-d", "-s", "b", "-x", "80", "-y", "25", command)
        self.tmux("pipe-pane", "-t", "b", f"cat >> {shlex.quote(self.out)}")
        time.sleep(0.3)
        self.tmux("send-keys", "-t", "b", "Enter")
        self.seen = 0

    def tmux(self, *args):
        subprocess.run(["tmux", "-S", self.sock, "-f", TMUX_CONF, *args], check=True)

    def size(self):
        try:
            return os.path.getsize(self.out)
        except FileNotFoundError:
            return 0

    def settle(self):
        """Bytes written since the last call, once the program has been quiet
        for QUIET."""
        last, still = self.size(), time.monotonic()
        while time.monotonic() - still < QUIET:
            time.sleep(0.05)
            now = self.size()
            if now != last:
                last, still = now, time.monotonic()
        got, self.seen = last - self.seen, last
        if dump:
            with open(self.out, "rb") as f:
                f.seek(last - got)
                chunk = f.read(got)
            with open(os.path.join(dump, f"{len(os.listdir(dump)):02}-{os.path.basename(self.out)}"), "wb") as f:
                f.write(chunk)
        return got

    def act(self, keys):
        for k in keys:
            self.tmux("send-keys", "-t", "b", *k)
            time.sleep(0.05)
        return self.settle()

    def stop(self):
        subprocess.run(["tmux", "-S", self.sock, "kill-server"], stderr=subprocess.DEVNULL)


results = []  # (action, varok bytes, peer, peer bytes, goal)

os.makedirs(os.path.join(scratch, "work"), exist_ok=True)
v = Pane("varok", [varok, "--charset", "utf8", "--arrow-keys", "--work", os.path.join(scratch, "work"),
                   folder], folder)
m = Pane("mc", ["mc", "-u", "-d", folder, folder], folder)
browse = [("start-up", None, None, 0.5), ("Tab into the file pane", [["Tab"]], [["Tab"]], 0.5),
          ("one step down", [["Down"]], [["Down"]], 0.5), ("page down", [["NPage"]], [["NPage"]], 0.5),
          ("end", [["End"]], [["End"]], 0.5)]
for name, vkeys, mkeys, goal in browse:
    vb = v.settle() if vkeys is None else v.act(vkeys)
    mb = m.settle() if mkeys is None else m.act(mkeys)
    results.append((name, vb, "mc", mb, goal))
m.stop()

v.act([["V"]])  # the pager opens on TEXT.TXT, not counted
l = Pane("less", ["less", text], folder)
l.settle()
pager = [("pager line down", [["Down"]], [["Down"]], 1.0),
         ("pager page down", [["NPage"]], [["NPage"]], 0.6),
         ("a search hit", [["F"], ["-l", "needle"], ["Enter"]], [["/"], ["-l", "needle"], ["Enter"]], None),
         ("ESC out of the pager", [["Escape"]], [["q"]], None)]
for name, vkeys, lkeys, goal in pager[:3]:
    results.append((name, v.act(vkeys), "less", l.act(lkeys), goal))
# The highlight taken to the foot of the page, not counted: one more line
# down scrolls the text window, less's the same step as before.
v.act([["Down"]] * 20)
results.append(("pager line down, foot", v.act([["Down"]]), "less", l.act([["Down"]]), 1.0))
name, vkeys, lkeys, goal = pager[3]
results.append((name, v.act(vkeys), "less", l.act(lkeys), goal))
l.stop()
v.stop()


def secs(n, rate):
    return f"{n * 10 / rate:.2f}"


print("wire_bench: bytes the program writes per action, 80 x 25, TERM=xterm, UTF-8")
head = (f"{'action':<22} {'varok':>6} {'peer':<5} {'peer B':>7} {'ratio':>6} {'goal':>5}"
        f" {'v 2400':>7} {'p 2400':>7} {'v 9600':>7} {'p 9600':>7}")
print(head)
print("-" * len(head))
for name, vb, peer, pb, goal in results:
    ratio = vb / pb if pb else float("inf")
    mark = "" if goal is None else (f"<={goal:g}" + ("" if ratio <= goal else "!"))
    print(f"{name:<22} {vb:>6} {peer:<5} {pb:>7} {ratio:>6.2f} {mark:>5}"
          f" {secs(vb, 2400):>7} {secs(pb, 2400):>7} {secs(vb, 9600):>7} {secs(pb, 9600):>7}")
print("seconds at 2,400 and 9,600 bit/s (10 bits a byte); '!' marks a goal missed")
PYEOF
