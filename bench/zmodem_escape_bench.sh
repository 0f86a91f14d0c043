#!/usr/bin/env bash
# What --zmodem-escape costs on the wire: the bytes sz sends for the same
# files with the door's default sz arguments, and with --escape added, each
# received by a real rz over a pair of pipes, with the peer being the plain
# transfer in the same run. The files: random bytes (every byte value about
# equally often, so 32 of every 256 bytes plus their high-bit twins are
# control characters), text with CR LF line ends, and a file of zeros. The
# bytes rz sends back (headers and acknowledgements) are counted too.
# usage: bench/zmodem_escape_bench.sh [MiB of random data, default 4]
# needs: lrzsz (sz and rz), python3.
set -euo pipefail
mib=${1:-4}
for tool in sz rz python3; do
  command -v "$tool" >/dev/null || { echo "zmodem_escape_bench: $tool is missing" >&2; exit 2; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/files"
head -c $((mib << 20)) /dev/urandom > "$scratch/files/random.bin"
python3 - "$scratch/files/text.txt" "$mib" <<'EOF'
import sys
line = b"The quick brown fox jumps over the lazy dog, 0123456789.\r\n"
open(sys.argv[1], "wb").write(line * ((int(sys.argv[2]) << 20) // len(line)))
EOF
head -c $((mib << 20)) /dev/zero > "$scratch/files/zeros.bin"

PYTHONDONTWRITEBYTECODE=1 python3 - "$scratch" <<'EOF'
import filecmp, os, selectors, subprocess, sys

scratch = sys.argv[1]
# The door's default download command (see --download-command).
SZ = ["sz", "--zmodem", "--binary", "--try-8k", "--restricted", "--verbose"]


def transfer(name, escape):
    """Sends one file from sz to rz; the bytes each way."""
    got = os.path.join(scratch, "got-" + ("escape" if escape else "plain"))
    os.makedirs(got, exist_ok=True)
    path = os.path.join(got, name)
    if os.path.exists(path):
        os.remove(path)
    sz = subprocess.Popen(SZ + (["--escape"] if escape else []) + ["--", name],
                          cwd=os.path.join(scratch, "files"), stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    rz = subprocess.Popen(["rz", "--binary"], cwd=got, stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    sent = back = 0
    sel = selectors.DefaultSelector()
    sel.register(sz.stdout, selectors.EVENT_READ, (rz.stdin, "sent"))
    sel.register(rz.stdout, selectors.EVENT_READ, (sz.stdin, "back"))
    open_ends = 2
    while open_ends:
        for key, _ in sel.select(60):
            data = os.read(key.fileobj.fileno(), 65536)
            target, way = key.data
            if not data:
                sel.unregister(key.fileobj)
                open_ends -= 1
                try:
                    target.close()
                except BrokenPipeError:
                    pass
                continue
            if way == "sent":
                sent += len(data)
            else:
                back += len(data)
            try:
                target.write(data)
                target.flush()
            except BrokenPipeError:
                pass
    if sz.wait(60) != 0 or rz.wait(60) != 0:
        sys.exit(f"zmodem_escape_bench: {name} failed (escape={escape})")
    if not filecmp.cmp(os.path.join(scratch, "files", name), path, shallow=False):
        sys.exit(f"zmodem_escape_bench: {name} arrived changed (escape={escape})")
    return sent, back


print(f"{'file':<12}{'size':>10}{'sz plain':>12}{'sz --escape':>13}{'escape/plain':>14}"
      f"{'rz back':>10}{'rz back esc':>13}")
for name in ("random.bin", "text.txt", "zeros.bin"):
    size = os.path.getsize(os.path.join(scratch, "files", name))
    plain, plain_back = transfer(name, False)
    escaped, escaped_back = transfer(name, True)
    print(f"{name:<12}{size:>10}{plain:>12}{escaped:>13}{escaped / plain:>14.4f}"
          f"{plain_back:>10}{escaped_back:>13}")
EOF
