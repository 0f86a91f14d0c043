#!/usr/bin/env bash
# Files of 2 GiB and more in the viewer (sparse, so they cost no disk): the
# index's 32-bit offsets reach the first 2^31 - 1 bytes, so 2 GiB of zeros
# shows its one line and "head" CR followed by 2 GiB shows "head" and the
# line after it, cut; each time row 25 says how many lines can be shown
# and why the rest cannot.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/tmux_lib.sh"

scratch=$(mktemp -d)
trap 'tmux_stop; rm -rf "$scratch"' EXIT
tree=$scratch/tree work=$scratch/work
mkdir -p "$tree" "$work"
truncate -s 2G "$tree/a_zeros.bin"
printf 'head\r' > "$tree/b_head.txt"
truncate -s $((5 + (2 << 30))) "$tree/b_head.txt"

fail() { tmux_fail e2e "$*"; }
row_is() { [ "$(tmux_row e2e "$1")" = "$2" ]; }
expect_row() { wait_until 60 "row_is $1 $(printf '%q' "$2")" || fail "row $1 is not '$2'"; }
record() { od -An -t d4 -j $((8 * $1)) -N 8 "$work/VIEW.PTR" | tr -s ' ' | sed 's/^ //'; }

tmux_start e2e 80 25
tmux_run e2e "cd '$tree'; '$varok' --files-list none --work '$work'; echo \$? > '$scratch/rc'"
wait_for_text e2e "Varok v1.0" || fail "no title"

t send-keys -t e2e Tab V
expect_row 25 "Only the first line of this file can be shown: it is 2 GiB or more."
expect_row 2 "Varok Viewer: A_ZEROS.BIN"
wait_until 10 "tmux_highlights e2e | grep -q '^3 1 '" || fail "no line shown: $(tmux_highlights e2e)"
[ "$(record 0)" = "0 2147483647" ] || fail "zeros: record $(record 0)"
[ "$(stat -c %s "$work/VIEW.PTR")" = 8 ] || fail "zeros: VIEW.PTR of $(stat -c %s "$work/VIEW.PTR") bytes"
t send-keys -t e2e Escape
expect_row 23 "$FILE_HELP"

t send-keys -t e2e 2 V
expect_row 25 "Only the first 2 lines of this file can be shown: it is 2 GiB or more."
expect_row 2 "Varok Viewer: B_HEAD.TXT"
wait_until 10 "tmux_highlights e2e | grep -q '^3 1 head *$'" || fail "head not shown: $(tmux_highlights e2e)"
[ "$(record 1)" = "5 2147483642" ] || fail "head: record 1 is $(record 1)"
t send-keys -t e2e Escape
expect_row 23 "$FILE_HELP"
t send-keys -t e2e Escape
expect_row 23 "$TREE_HELP"
t send-keys -t e2e Escape
wait_until 30 "[ -s '$scratch/rc' ]" || fail "varok did not finish"
[ "$(cat "$scratch/rc")" = 0 ] || fail "exit status $(cat "$scratch/rc"), expected 0"
echo "ok"
