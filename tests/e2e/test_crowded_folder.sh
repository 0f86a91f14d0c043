#!/usr/bin/env bash
# A folder of 100,000 files in local mode: the file pane lists the first 300
# in DOS-name order, N000000.DAT to N000299.DAT, whatever order the file
# system keeps them in, and a fresh session lists the very same; its
# subfolder, which sorts after every file, is still in the tree.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/tmux_lib.sh"

scratch=$(mktemp -d)
trap 'tmux_stop; rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree/zz last" "$scratch/work"
# Hard links, a new file for each 50,000 (ext4 allows 65,000 links to one).
python3 - "$tree" <<'PY'
import os, sys
os.chdir(sys.argv[1])
for k in range(100000):
    name = "N%06d.DAT" % k
    if k % 50000 == 0:
        first = name
        with open(name, "w") as f:
            f.write("n")
    else:
        os.link(first, name)
PY
[ "$(ls -f "$tree" | wc -l)" = 100003 ] || { echo "FAIL: $(ls -f "$tree" | wc -l) entries planted"; exit 1; }

fail() { tmux_fail e2e "$*"; }
expect_pane() {
  wait_until 30 "tmux_pane_is e2e $(printf '%q ' "$@")" ||
    fail "pane at column $1: expected rows $(printf "'%s' " "${@:2}")"
}

first_rows=()
for n in $(seq 0 17); do first_rows+=("$(printf '    N%06d.DAT   1' "$n")"); done
for session in 1 2; do
  rm -f "$scratch/rc"
  tmux_start e2e 80 25
  tmux_run e2e "cd '$tree'; '$varok' --files-list none --work '$scratch/work'; echo \$? > '$scratch/rc'"
  wait_for_text e2e "Varok v1.0" || fail "no title"
  expect_pane 2 'C:\' '   ZZLAST~1'
  expect_pane 41 "${first_rows[@]}"
  # The last of the 300.
  t send-keys -t e2e Tab 1
  wait_until 10 "tmux_highlights e2e | grep -q '^21 41     N000299.DAT   1 *$'" ||
    fail "session $session: the last file is not N000299.DAT: $(tmux_highlights e2e)"
  t send-keys -t e2e Escape
  wait_until 10 "tmux_row e2e 23 | grep -q '^\[T\]ag.*\[C\]lear tags *$'" || fail "file pane not left"
  t send-keys -t e2e Escape
  wait_until 30 "[ -s '$scratch/rc' ]" || fail "varok did not finish"
  [ "$(cat "$scratch/rc")" = 0 ] || fail "exit status $(cat "$scratch/rc"), expected 0"
  tmux_stop
done
echo "ok"
