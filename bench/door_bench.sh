#!/usr/bin/env bash
# What a door session costs: CPU and peak memory of Varok served over telnet
# by socat (one forked process per caller, as a BBS's telnet server runs
# doors), for one caller and for twenty at once, reported per session. The
# peer is less on the same port set-up (socat with a pseudo-terminal per
# caller) showing a text file: an interactive program that waits for keys.
# CPU comes from /proc/PID/stat (utime + stime, in 10 ms ticks), split into
# start-up (to the first full screen and its idle refresh) and an idle
# stretch, with the scheduler's finer on-CPU time (/proc/PID/schedstat) for
# the idle stretch beside it; peak memory is VmHWM from /proc/PID/status.
# usage: bench/door_bench.sh [path/to/varok] [folder] [idle seconds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
varok=$(realpath "${1:-$top/build/varok}")
folder=$(realpath "${2:-$top}")
idle=${3:-10}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'door bench: a text file for the pager\r\n' > "$scratch/page.txt"
cat > "$scratch/varok-node" <<EOF
#!/bin/sh
exec '$varok' --telnet '$folder' 2>/dev/null
EOF
cat > "$scratch/less-node" <<EOF
#!/bin/sh
exec socat - EXEC:'less $scratch/page.txt',pty,setsid,ctty,stderr
EOF
chmod +x "$scratch/varok-node" "$scratch/less-node"

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$top/tests/e2e python3 - "$scratch" "$idle" <<'EOF'
import os, sys, time
from telnet_client import Caller, Listener

scratch, idle = sys.argv[1], float(sys.argv[2])
HZ = os.sysconf("SC_CLK_TCK")


def descendants(pid):
    out = []
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            kids = [int(p) for p in f.read().split()]
    except FileNotFoundError:
        return out
    for kid in kids:
        out += [kid] + descendants(kid)
    return out


def comm(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / HZ


def on_cpu_ms(pid):
    """The scheduler's own count, in nanoseconds, where the kernel keeps it:
    finer than the 10 ms ticks of utime and stime."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e6
    except (FileNotFoundError, ValueError, IndexError):
        return 0.0


def hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def measure(node, program, ready, sessions, telnet):
    """Starts sessions callers on one forking listener; per-session means of
    start-up CPU, idle CPU and VmHWM, and the largest VmHWM."""
    listener = Listener(f"{scratch}/{node}", once=False, env={"TERM": "ansi", "LINES": "25", "COLUMNS": "80"})
    try:
        callers = [Caller(listener.port, offer_naws=telnet) for _ in range(sessions)]
        for c in callers:
            c.wait_for(ready)
        time.sleep(1)  # the first idle refresh
        pids = [p for p in descendants(listener.process.pid) if comm(p) == program]
        assert len(pids) == sessions, f"{program}: {len(pids)} processes for {sessions} callers"
        start = [cpu_ms(p) for p in pids]
        start_ns = [on_cpu_ms(p) for p in pids]
        time.sleep(idle)
        end = [cpu_ms(p) for p in pids]
        end_ns = [on_cpu_ms(p) for p in pids]
        hwm = [hwm_kib(p) for p in pids]
        for c in callers:
            c.hang_up()
        return (sum(start) / sessions, (sum(end) - sum(start)) / sessions,
                (sum(end_ns) - sum(start_ns)) / sessions, sum(hwm) / sessions, max(hwm))
    finally:
        listener.stop()


print(f"door_bench: {idle:g} s idle; figures per session")
print(f"{'program':<8} {'sessions':>8} {'start-up CPU ms':>16} {'idle CPU ms':>12} "
      f"{'on CPU ms':>10} {'VmHWM KiB':>10} {'max KiB':>8}")
results = {}
for sessions in (1, 20):
    for name, node, program, ready, telnet in (
            ("varok", "varok-node", "varok", "[ESC]Exit", True),
            ("less", "less-node", "less", "door bench", False)):
        r = measure(node, program, ready, sessions, telnet)
        results[name, sessions] = r
        print(f"{name:<8} {sessions:>8} {r[0]:>16.1f} {r[1]:>12.1f} {r[2]:>10.2f} {r[3]:>10.0f} {r[4]:>8}")
for sessions in (1, 20):
    v, l = results["varok", sessions], results["less", sessions]
    print(f"{sessions} session(s): varok/less peak memory {v[3] / l[3]:.2f}; idle, on CPU "
          f"{v[2] / (idle * 10):.3f}% of a core per session (less {l[2] / (idle * 10):.3f}%)")
EOF
