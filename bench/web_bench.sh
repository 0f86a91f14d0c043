#!/usr/bin/env bash
# The download server's throughput: one large file fetched by curl over
# loopback from varok-web (on a ticket, as a caller's link), against the
# same file from `python3 -m http.server` and, where installed, from nginx,
# all in the same run, best of several; the ratios are against each peer.
# Then the door's time from D to the drawn link screen (a telnet caller):
# D to the question on row 25, and L to the screen, best of several.
# usage: bench/web_bench.sh [build folder, default build] [MiB, default 1024] [runs, default 5]
# needs: curl, python3, socat (for the door's timing); nginx is optional.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build}")
mib=${2:-1024}
runs=${3:-5}
web=$build/varok-web
varok=$build/varok
for tool in curl python3 socat; do
  command -v "$tool" >/dev/null || { echo "web_bench: $tool is missing" >&2; exit 2; }
done
[ -x "$web" ] || { echo "web_bench: $web is missing; build first" >&2; exit 2; }

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/c" "$scratch/spool"
chmod 755 "$scratch" "$scratch/c"  # nginx's workers may run as another user
head -c $((mib << 20)) /dev/urandom > "$scratch/c/big.bin"
cat "$scratch/c/big.bin" > /dev/null  # in the page cache for every server alike
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_up() { for _ in $(seq 200); do curl -s -o /dev/null "$1" && return 0; sleep 0.05; done; return 1; }

web_port=$(free_port)
printf '[varok]\ndrive = C = %s\nweb-spool = %s\nlog = /dev/null\n[varok-web]\nlisten = 127.0.0.1:%s\ndownloads-per-ticket = 1000\n' \
  "$scratch/c" "$scratch/spool" "$web_port" > "$scratch/varok.ini"
"$web" --config "$scratch/varok.ini" 2>/dev/null &
pids+=($!)
id=$(python3 "$here/../tests/e2e/web/make_ticket.py" "$scratch/spool" 3600 "C:$scratch/c:big.bin")
wait_up "http://127.0.0.1:$web_port/healthz"

py_port=$(free_port)
(cd "$scratch/c" && exec python3 -m http.server --bind 127.0.0.1 "$py_port" >/dev/null 2>&1) &
pids+=($!)
wait_up "http://127.0.0.1:$py_port/"

urls=("varok-web http://127.0.0.1:$web_port/t/$id/0/big.bin" "python3-http.server http://127.0.0.1:$py_port/big.bin")
if command -v nginx >/dev/null; then
  ng_port=$(free_port)
  mkdir -p "$scratch/nginx"
  cat > "$scratch/nginx/nginx.conf" <<NGINX
daemon off;
worker_processes 1;
pid $scratch/nginx/nginx.pid;
error_log /dev/null;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $scratch/nginx;
  proxy_temp_path $scratch/nginx;
  fastcgi_temp_path $scratch/nginx;
  uwsgi_temp_path $scratch/nginx;
  scgi_temp_path $scratch/nginx;
  server { listen 127.0.0.1:$ng_port; root $scratch/c; }
}
NGINX
  nginx -c "$scratch/nginx/nginx.conf" -p "$scratch/nginx" &
  pids+=($!)
  wait_up "http://127.0.0.1:$ng_port/" && curl -sf -r 0-0 -o /dev/null "http://127.0.0.1:$ng_port/big.bin" &&
    urls+=("nginx http://127.0.0.1:$ng_port/big.bin")
fi

# Best of the runs, in MiB/s, each server in turn within every run.
declare -A best
for _ in $(seq "$runs"); do
  for entry in "${urls[@]}"; do
    name=${entry%% *}
    speed=$(curl -s -o /dev/null -w '%{speed_download}' "${entry#* }")
    mibs=$(python3 -c "print(f'{$speed / 1048576:.0f}')")
    if [ -z "${best[$name]:-}" ] || [ "$mibs" -gt "${best[$name]}" ]; then best[$name]=$mibs; fi
  done
done
echo "one file of $mib MiB over loopback, best of $runs (MiB/s):"
for entry in "${urls[@]}"; do
  name=${entry%% *}
  ratio=$(python3 -c "print(f'{${best[varok-web]} / max(1, ${best[$name]}):.2f}')")
  printf '  %-20s %6s MiB/s   varok-web / this: %s\n' "$name" "${best[$name]}" "$ratio"
done

# The door: D, then L, to the drawn link screen.
[ -x "$varok" ] || exit 0
mkdir -p "$scratch/tree/data"
head -c 1000000 /dev/urandom > "$scratch/tree/data/one.bin"
printf '[varok]\ndrive = C = %s\nweb-url = http://127.0.0.1:%s/\nweb-spool = %s\n' \
  "$scratch/tree" "$web_port" "$scratch/spool" > "$scratch/door.ini"
printf '#!/bin/sh\nexec %s --telnet --config %s --log /dev/null 2>/dev/null\n' "$varok" "$scratch/door.ini" \
  > "$scratch/door"
chmod +x "$scratch/door"
PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here/../tests/e2e python3 - "$scratch/door" "$runs" <<'PY'
import sys, time
from telnet_client import Caller, Listener

TREE_HELP = "[T]ag     [U]ntag   [D]nload [Z]ip    [S]elect drive   [C]lear tags"
best = None
best_ask = None
for _ in range(int(sys.argv[2])):
    listener = Listener(sys.argv[1])
    try:
        c = Caller(listener.port)
        c.wait_row(23, TREE_HELP)
        c.send("2\t")
        c.wait_for("ONE.BIN", left=41, top=4, right=78, bottom=21)
        c.send("T\t")
        c.wait_row(23, TREE_HELP)
        asked_at = time.monotonic()
        c.send("D")
        c.wait_row(25, "Send by [Z]MODEM or as a [L]ink?")
        ask = time.monotonic() - asked_at
        best_ask = ask if best_ask is None else min(best_ask, ask)
        started = time.monotonic()
        c.send("L")
        c.wait_for("Press any key to go back.")
        took = time.monotonic() - started
        best = took if best is None else min(best, took)
        c.send(" \x1b")
        c.wait_closed()
    finally:
        listener.stop()
print(f"the door, one file of 1 MB, best of {sys.argv[2]}: D to the question {best_ask * 1000:.0f} ms, "
      f"L to the drawn link screen {best * 1000:.0f} ms")
PY
