#!/usr/bin/env python3
"""The download server under load: SILENT connections that send nothing,
spread over loopback addresses (127.0.1.x, ten each, under the server's
per-address bound), and while they are held, 50 honest fetches at once of
URL, each checked byte for byte against FILE. Then one address that opens
more than the per-address bound: the rest are turned away at once. Prints
what failed and the server's resident memory, which the load may raise by
48 MiB at most; exits 1 on any failure.

usage: load.py PORT SERVER_PID URL FILE SILENT PER_ADDRESS
"""
import http.client
import resource
import socket
import sys
import threading
import time

port, pid, url, expected_file = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
silent_count, per_address = int(sys.argv[5]), int(sys.argv[6])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
expected = open(expected_file, "rb").read()
failures = []


def connect_from(address):
    s = socket.socket()
    s.bind((address, 0))
    s.connect(("127.0.0.1", port))
    return s


def rss_kib():
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return -1


start_rss = rss_kib()
silent = []
for i in range(silent_count):
    silent.append(connect_from("127.0.1.%d" % (1 + i // 10)))
time.sleep(0.5)
# Still held: none of them was turned away.
for s in silent[:: max(1, silent_count // 50)]:
    s.setblocking(False)
    try:
        if s.recv(1) == b"":
            failures.append("a silent connection was closed before its time")
            break
    except BlockingIOError:
        pass
held_rss = rss_kib()


def fetch(n):
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        c.request("GET", url)
        r = c.getresponse()
        body = r.read()
        if r.status != 200 or body != expected:
            failures.append("fetch %d: status %d, %d bytes" % (n, r.status, len(body)))
    except Exception as e:  # noqa: BLE001 - every failure is reported
        failures.append("fetch %d: %r" % (n, e))


threads = [threading.Thread(target=fetch, args=(n,)) for n in range(50)]
started = time.monotonic()
for t in threads:
    t.start()
for t in threads:
    t.join()
took = time.monotonic() - started
peak_rss = rss_kib()

# One address over its bound: the connections past it are closed at once.
for s in silent:
    s.close()
time.sleep(0.3)
crowd = [connect_from("127.0.2.1") for _ in range(per_address + 8)]
time.sleep(0.5)
closed = 0
for s in crowd:
    s.setblocking(False)
    try:
        if s.recv(1) == b"":
            closed += 1
    except (BlockingIOError, ConnectionResetError) as e:
        if isinstance(e, ConnectionResetError):
            closed += 1
if closed < 8:
    failures.append("only %d of %d connections past the per-address bound were turned away"
                    % (closed, len(crowd)))
for s in crowd:
    s.close()

print("silent=%d honest=50 seconds=%.2f rss_start_kib=%d rss_held_kib=%d rss_peak_kib=%d turned_away=%d"
      % (silent_count, took, start_rss, held_rss, peak_rss, closed))
# What the load adds, so that a sanitizer's own overhead does not count.
if peak_rss - start_rss > 48 * 1024:
    failures.append("the load took the server from %d to %d KiB" % (start_rss, peak_rss))
for f in failures[:20]:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
