#!/usr/bin/env bash
# A file-size limit (ulimit -f, as systemd's LimitFSIZE= sets it) on local
# mode: the viewer's index stops at the limit and row 25 says how many lines
# can be shown until that viewing ends, a local copy and TAGLIST.ZIP that would pass it fail as on a
# full disk, with their message and no partial file left, and the session
# goes on to a normal exit with the terminal's mode as it was.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/tmux_lib.sh"

scratch=$(mktemp -d)
trap 'tmux_stop; rm -rf "$scratch"' EXIT
tree=$scratch/tree work=$scratch/work dl=$scratch/dl
mkdir -p "$tree" "$work" "$dl"
# 20,000 lines: an index of 160,000 bytes, past a limit of 64 KiB.
for n in $(seq -w 0 19999); do printf 'line %s\r\n' "$n"; done > "$tree/lines.txt"
head -c 100000 /dev/urandom > "$tree/big.bin"

fail() { tmux_fail e2e "$*"; }
row_is() { [ "$(tmux_row e2e "$1")" = "$2" ]; }
expect_row() { wait_until 10 "row_is $1 $(printf '%q' "$2")" || fail "row $1 is not '$2'"; }

tmux_start e2e 80 25
tmux_run e2e "stty -g > '$scratch/before'; cd '$tree'; (ulimit -f 64; exec '$varok' --files-list none --work '$work' --download-dir '$dl'); echo \$? > '$scratch/rc'; stty -g > '$scratch/after'"
wait_for_text e2e "Varok v1.0" || fail "no title"

# The viewer: 65,536 bytes of index are 8,192 lines, the last one 08191.
t send-keys -t e2e Tab 2 V
expect_row 25 "Only the first 8192 lines of this file can be shown: File too large."
expect_row 2 "Varok Viewer: LINES.TXT"
t send-keys -t e2e 1
wait_until 10 "tmux_highlights e2e | grep -q '^23 1 line 08191 *$'" ||
  fail "line 08191 is not the last: $(tmux_highlights e2e)"
t send-keys -t e2e Escape
expect_row 23 "$FILE_HELP"
# The notice was about that file: it goes with its viewing, and the next
# file viewed has none.
expect_row 25 ""
t send-keys -t e2e 7 V
expect_row 2 "Varok Viewer: BIG.BIN"
row_is 25 "" || fail "row 25 over BIG.BIN: '$(tmux_row e2e 25)'"
t send-keys -t e2e Escape
expect_row 23 "$FILE_HELP"

# BIG.BIN tagged, then copied and packed; neither fits.
t send-keys -t e2e 7 T D
expect_row 25 "Cannot write to the download folder $dl: File too large."
t send-keys -t e2e Z
wait_until 10 "tmux_row e2e 25 | grep -q '^Cannot write TAGLIST.ZIP: .*File too large'" ||
  fail "no message for TAGLIST.ZIP: '$(tmux_row e2e 25)'"
[ -z "$(ls -A "$dl")" ] || fail "left in the download folder: $(ls -A "$dl")"
[ -z "$(cd "$work" && ls -A | grep -vx -e TAGLIST.TXT -e VIEW.PTR)" ] ||
  fail "left in the work folder: $(ls -A "$work")"

# The session goes on, and ends as usual.
expect_row 23 "$TREE_HELP"
t send-keys -t e2e Escape
wait_until 30 "[ -s '$scratch/after' ]" || fail "varok did not finish"
[ "$(cat "$scratch/rc")" = 0 ] || fail "exit status $(cat "$scratch/rc"), expected 0"
cmp -s "$scratch/before" "$scratch/after" || fail "terminal mode not restored"
echo "ok"
