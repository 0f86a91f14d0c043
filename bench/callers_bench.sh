#!/usr/bin/env bash
# Many callers on one machine: N telnet sessions behind one listener (socat,
# forking a Varok per connection, as inetd does), all on the loopback
# interface, each pressing a key at a human rate (one every 1 to 3 s) in
# the tree pane. Reported for each N: key-to-screen latency (from a key
# sent to the first byte of the screen's answer) at p50 and p99, the
# proportional memory (PSS) per session, the sessions' CPU per second of
# the run, and errors (sessions that did not start, ended early, or keys
# with no answer within 5 s).
#   bash bench/callers_bench.sh [N...] [--seconds S] [--varok PATH]
# N defaults to 1 100 1000; each run lasts S seconds of typing (30 by
# default) after every caller is in, and is refused beyond what the open
# file limit allows (a descriptor per caller here).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
varok="$top/build/varok"
seconds=30
counts=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --varok) varok=$(realpath "$2"); shift 2 ;;
    *) counts+=("$1"); shift ;;
  esac
done
[ ${#counts[@]} -gt 0 ] || counts=(1 100 1000)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree"
for d in ALPHA BETA GAMMA DELTA; do
  mkdir -p "$scratch/tree/$d"
  printf 'a file of %s\r\n' "$d" > "$scratch/tree/$d/README.TXT"
done
cat > "$scratch/varok-node" <<NODE
#!/bin/sh
exec '$varok' --telnet --charset cp437 --files-list none '$scratch/tree' 2>/dev/null
NODE
chmod +x "$scratch/varok-node"
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
python3 - "$scratch" "$seconds" "${counts[@]}" <<'PY'
import os, random, resource, selectors, socket, subprocess, sys, time

scratch, seconds, counts = sys.argv[1], float(sys.argv[2]), [int(n) for n in sys.argv[3:]]
HZ = os.sysconf("SC_CLK_TCK")
READY = b"[ESC]Exit"
ANSWER_WITHIN = 5.0


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except FileNotFoundError:
        return []


def cpu_s(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / HZ
    except FileNotFoundError:
        return 0.0


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return 0


class Listener:
    """socat on a free loopback port, forking node for each connection, with
    a listen queue deep enough for callers that come all at once (socat's
    own is 5, which makes the rest wait seconds to be let in)."""

    def __init__(self, node):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        listen = f"TCP-LISTEN:{self.port},bind=127.0.0.1,reuseaddr,fork,backlog=4096"
        self.process = subprocess.Popen(["socat", listen, f"EXEC:{node},nofork"])
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("socat did not start listening")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Session:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setblocking(False)
        self.seen = b""
        self.ready = False
        self.sent_at = None   # a key waiting for its answer
        self.next_key = 0.0
        self.closed = False


def refuse_options(data):
    """Answers every DO and WILL of the door with WONT and DONT; the door
    asks nothing it needs an answer to."""
    out = bytearray()
    i = 0
    while i < len(data):
        if data[i] == 255 and i + 2 < len(data) and data[i + 1] in (251, 253):
            out += bytes([255, 254 if data[i + 1] == 251 else 252, data[i + 2]])
            i += 3
        else:
            i += 1
    return bytes(out)


def run(n):
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if n + 64 > soft:
        print(f"{n:>6} callers: refused, the open file limit is {soft}")
        return
    listener = Listener(f"{scratch}/varok-node")
    sel = selectors.DefaultSelector()
    sessions, latencies, errors = [], [], 0
    try:
        start = time.monotonic()
        for k in range(n):
            try:
                s = Session(listener.port)
            except OSError:
                errors += 1
                continue
            sessions.append(s)
            sel.register(s.sock, selectors.EVENT_READ, s)
            if k % 100 == 99:
                pump(sel, 0.05, latencies)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not all(s.ready or s.closed for s in sessions):
            pump(sel, 0.1, latencies)
        started = time.monotonic() - start
        errors += sum(not s.ready for s in sessions)
        pids = children(listener.process.pid)
        cpu_before = sum(cpu_s(p) for p in pids)
        now = time.monotonic()
        for s in sessions:
            s.next_key = now + random.uniform(0, 2)
        end = now + seconds
        while time.monotonic() < end:
            now = time.monotonic()
            for s in sessions:
                if s.ready and not s.closed and s.sent_at is None and now >= s.next_key:
                    try:
                        s.sock.send(random.choice((b"2", b"8")))
                    except OSError:
                        s.closed = True
                        continue
                    s.sent_at = now
                elif s.sent_at is not None and now - s.sent_at > ANSWER_WITHIN:
                    errors += 1
                    s.sent_at = None
                    s.next_key = now + random.uniform(1, 3)
            pump(sel, 0.01, latencies)
        cpu = sum(cpu_s(p) for p in pids) - cpu_before
        pss = [pss_kib(p) for p in pids]
        errors += sum(s.closed for s in sessions)
        latencies.sort()
        def at(q):
            return latencies[min(len(latencies) - 1, int(q * len(latencies)))] * 1000 if latencies else float("nan")
        print(f"{n:>6} callers: in after {started:.1f} s; {len(latencies)} keys, key to screen p50 {at(0.5):.2f} ms,"
              f" p99 {at(0.99):.2f} ms; PSS {sum(pss) / max(len(pss), 1) / 1024:.2f} MiB a session;"
              f" CPU {cpu / seconds * 100:.1f}% of a core; {errors} errors; load {os.getloadavg()[0]:.1f}", flush=True)
    finally:
        for s in sessions:
            s.sock.close()
        listener.stop()


def pump(sel, timeout, latencies):
    for key, _ in sel.select(timeout):
        s = key.data
        try:
            data = s.sock.recv(65536)
        except BlockingIOError:
            continue
        except OSError:
            data = b""
        if not data:
            sel.unregister(s.sock)
            s.closed = True
            continue
        now = time.monotonic()
        answer = refuse_options(data)
        if answer:
            try:
                s.sock.send(answer)
            except OSError:
                pass
        if not s.ready:
            s.seen = (s.seen + data)[-4096:]
            s.ready = READY in s.seen
        elif s.sent_at is not None:
            latencies.append(now - s.sent_at)
            s.sent_at = None
            s.next_key = now + random.uniform(1, 3)


print(f"callers_bench: {seconds:g} s of typing per run, on {os.cpu_count()} cores", flush=True)
for n in counts:
    run(n)
PY
