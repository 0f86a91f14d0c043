#!/usr/bin/env bash
# Local mode on a real terminal: the main screen at exactly 80 x 25 on the
# terminal's alternate screen, a lone ESC leaving with status 0 and the
# terminal's mode and screen as they were, the stop signals and the caller's
# hang-up, --classic on the terminal's own screen, a terminal too small, no
# terminal at all, and a bad option.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/tmux_lib.sh"

scratch=$(mktemp -d)
trap 'tmux_stop; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree/DOCS" "$scratch/work"
echo "hello" > "$scratch/tree/DOCS/README.TXT"
echo "notes" > "$scratch/tree/NOTES.TXT"

fail() { tmux_fail e2e "$*"; }

# Bad usage never touches the terminal.
set +e
err=$("$varok" --bogus 2>&1 </dev/null); rc=$?
set -e
[ "$rc" -eq 2 ] || fail "--bogus exited $rc, expected 2"
grep -q -- "--bogus" <<<"$err" || fail "--bogus: message does not name the option: $err"

set +e
err=$("$varok" "$scratch/tree" 2>&1 </dev/null); rc=$?
set -e
[ "$rc" -eq 2 ] || fail "without a terminal: exited $rc, expected 2"
grep -q -- "--stdio" <<<"$err" || fail "without a terminal: message does not point to --stdio: $err"

# Runs varok in the pane's shell, noting the terminal's mode before and after
# and the exit status, each in a file of its own. The trap keeps the shell
# going after a child that died of SIGINT, which it would otherwise take as
# its own interrupt.
# A line of the shell's own comes first, to be found again afterwards.
start_varok() {
  rm -f "$scratch/before" "$scratch/after" "$scratch/rc"
  tmux_run e2e "trap : INT; echo before''-varok; stty -g > '$scratch/before'; cd '$scratch/tree'; '$varok' --work '$scratch/work' $*; echo \$? > '$scratch/rc'; stty -g > '$scratch/after'"
}

finished() { wait_until 30 "[ -s '$scratch/after' ]" || fail "varok did not finish"; }

mode_restored() {
  cmp -s "$scratch/before" "$scratch/after" ||
    fail "terminal mode not restored: $(cat "$scratch/before") vs $(cat "$scratch/after")"
}

alternate_screen() { t display -p -t e2e '#{alternate_on}'; }

# The shell's screen is back as it was, with none of the browser's picture.
screen_restored() {
  [ "$(alternate_screen)" = 0 ] || fail "$1: still on the alternate screen"
  t capture-pane -p -t e2e | grep -qx 'before-varok' || fail "$1: the shell's screen is gone"
  ! t capture-pane -p -t e2e | grep -qF 'Varok v1.0' || fail "$1: the browser's picture stayed"
}

# A blank pane with the shell's prompt redrawn at the top. A reset alone
# leaves the shell believing its prompt is still there, and a long command
# line then wraps where the shell does not expect it, so the output of the
# command overwrites the line's end.
fresh_pane() {
  t send-keys -R -t e2e
  t send-keys -t e2e C-l
  wait_until 10 "[ \"\$(tmux_row e2e 1)\" = '\$' ]" || fail "no fresh prompt"
}

tmux_start e2e 80 25
[ "$(t display -p -t e2e '#{pane_width}x#{pane_height}')" = 80x25 ] || fail "pane is not 80 x 25"

# The main screen, then a lone ESC.
start_varok
wait_for_text e2e "Varok v1.0" || fail "no title"
wait_until 30 "tmux_row e2e 24 | grep -q 'ESC.Exit'" || fail "no help lines"
title=$(printf '%34s%s' '' 'Varok v1.0')
[ "$(tmux_row e2e 1)" = "$title" ] || fail "row 1 is '$(tmux_row e2e 1)'"
[[ "$(tmux_row e2e 2)" == "Drive list: C:"* ]] || fail "row 2 is '$(tmux_row e2e 2)'"
[ "$(tmux_row e2e 23)" = "$TREE_HELP" ] ||
  fail "row 23 is '$(tmux_row e2e 23)'"
[ "$(tmux_row e2e 24)" = "[8]UpArr  [2]DnArr  [9]PgUp  [3]PgDn  [7]Home  [1]End  [TAB]Window  [ESC]Exit" ] ||
  fail "row 24 is '$(tmux_row e2e 24)'"
[ "$(alternate_screen)" = 1 ] || fail "the browser is not on the alternate screen"
t send-keys -t e2e Escape
finished
[ "$(cat "$scratch/rc")" = 0 ] || fail "ESC: exit status $(cat "$scratch/rc"), expected 0"
mode_restored
screen_restored ESC

# A termination signal: the mode comes back and the signal is passed on.
for sig in TERM INT; do
  fresh_pane  # the title seen next is the new run's
  start_varok
  wait_for_text e2e "Varok v1.0" || fail "no title before SIG$sig"
  pid=$(pgrep -n -f -- "--work $scratch/work") || fail "no varok process"
  kill "-$sig" "$pid"
  finished
  expected=$((128 + $(kill -l "$sig")))
  [ "$(cat "$scratch/rc")" = "$expected" ] || fail "SIG$sig: exit status $(cat "$scratch/rc"), expected $expected"
  mode_restored
  screen_restored "SIG$sig"
done

# --classic draws on the terminal's own screen, as it always did.
fresh_pane
start_varok --classic
wait_for_text e2e "Varok v1.0" || fail "--classic: no title"
[ "$(alternate_screen)" = 0 ] || fail "--classic: on the alternate screen"
t send-keys -t e2e Escape
finished
[ "$(cat "$scratch/rc")" = 0 ] || fail "--classic ESC: exit status $(cat "$scratch/rc"), expected 0"
mode_restored

# The caller goes: the terminal closes under Varok, which ends within a second.
tmux_stop
tmux_start e2e 80 25
t respawn-pane -k -t e2e "exec '$varok' --work '$scratch/work' '$scratch/tree'"
wait_for_text e2e "Varok v1.0" || fail "no title before the hang-up"
pid=$(t display -p -t e2e '#{pane_pid}')
tmux_stop
gone() { [ ! -e "/proc/$pid" ] || [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ]; }
wait_until 2 gone || fail "still running after the hang-up"

# A terminal smaller than 80 x 25 is refused.
tmux_start e2e 79 24
start_varok
finished
[ "$(cat "$scratch/rc")" = 2 ] || fail "79 x 24: exit status $(cat "$scratch/rc"), expected 2"
wait_for_text e2e "needs at least 80 x 25" || fail "79 x 24: no message"
mode_restored

echo "ok"
