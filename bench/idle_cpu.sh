#!/usr/bin/env bash
# What an idle session costs: Varok on a real terminal (tmux, 80 x 25)
# waiting for a key, measured over SECONDS (60 by default) from /proc: its
# voluntary context switches (each one a sleep that ended, a wakeup) and
# its CPU (utime + stime, and the scheduler's on-CPU time). Expected: at
# most one wakeup a second and CPU near zero, so absolute figures rather
# than ratios.
# usage: bench/idle_cpu.sh [path/to/varok] [folder] [seconds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
varok=$(realpath "${1:-$top/build/varok}")
folder=$(realpath "${2:-$top}")
idle_seconds=${3:-60}
. "$top/tests/e2e/tmux_lib.sh"

work=$(mktemp -d)
trap 'tmux_stop; rm -rf "$work"' EXIT

tmux_start bench 80 25
t respawn-pane -k -t bench "exec '$varok' --work '$work' '$folder'"
wait_for_text bench "Varok v1.0" || { echo "idle_cpu: varok did not start" >&2; exit 1; }
pid=$(t display -p -t bench '#{pane_pid}')
# Give the first idle refresh time to run, then measure only the waiting.
sleep 1

# utime + stime count in clock ticks (10 ms here); the scheduler's own
# figure, in nanoseconds, is shown beside it where the kernel has it.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
run_ns() { awk '{print $1}' "/proc/$pid/schedstat" 2>/dev/null || echo 0; }
wakeups() { awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$pid/status"; }
ticks_before=$(cpu_ticks); ns_before=$(run_ns); woke_before=$(wakeups)
sleep "$idle_seconds"
ticks_after=$(cpu_ticks); ns_after=$(run_ns); woke_after=$(wakeups)
hz=$(getconf CLK_TCK)
ms=$(( (ticks_after - ticks_before) * 1000 / hz ))
awk -v ms="$ms" -v s="$idle_seconds" -v ns=$((ns_after - ns_before)) -v w=$((woke_after - woke_before)) 'BEGIN {
  printf "idle_cpu: %d s idle, %d wakeups (%.2f a second), utime+stime %d ms (%.3f%% of one core), on CPU %.2f ms\n",
         s, w, w / s, ms, ms / (s * 10), ns / 1e6 }'
