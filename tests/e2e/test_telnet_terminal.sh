#!/usr/bin/env bash
# A caller of today: a real telnet client in a real UTF-8 terminal (tmux),
# Varok served by socat with no --charset. Varok asks the terminal and draws
# the frame with box characters; the cursor, page and home/end keys move the
# highlight; a lone ESC still leaves. With --classic the same keys are
# swallowed as before, and the keypad digits still move.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/tmux_lib.sh"

scratch=$(mktemp -d)
served=""
trap 'tmux_stop; [ -z "$served" ] || kill "$served" 2>/dev/null || true; rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree/docs" "$tree/games" "$tree/music" "$tree/tools"

fail() { tmux_fail e2e "$*"; }

# Serves one call of Varok with the options given, on a free port; the exit
# status lands in $scratch/rc.
serve() {
  rm -f "$scratch/rc" "$scratch/port"
  cat > "$scratch/node" <<EOF
#!/bin/sh
'$varok' --telnet --work '$scratch/work' $* '$tree' 2>>'$scratch/varok.log'
echo \$? > '$scratch/rc'
EOF
  chmod +x "$scratch/node"
  PYTHONDONTWRITEBYTECODE=1 python3 "$here/telnet_client.py" "$scratch/node" > "$scratch/port" &
  served=$!
  wait_until 10 "[ -s '$scratch/port' ]" || fail "socat did not start"
}

# Calls the served Varok with a telnet client in the pane.
call() {
  t send-keys -R -t e2e
  t clear-history -t e2e
  tmux_run e2e "telnet 127.0.0.1 $(cat "$scratch/port")"
  wait_until 30 "tmux_row e2e 24 | grep -q 'ESC.Exit'" || fail "$1: no help lines"
}

# The one highlight bar of the tree pane is on screen row ROW.
expect_tree_highlight() {
  wait_until 10 "tmux_highlights e2e | grep -q '^$1 2 '" ||
    fail "$2: expected the tree highlight on row $1, have: $(tmux_highlights e2e)"
}

# The caller leaves with a lone ESC: Varok ends with status 0 and hangs up.
leave() {
  t send-keys -t e2e Escape
  wait_until 10 "[ -s '$scratch/rc' ]" || fail "$1: ESC did not end the session"
  [ "$(cat "$scratch/rc")" = 0 ] || fail "$1: exit status $(cat "$scratch/rc"), expected 0"
  wait_for_text e2e "Connection closed" || fail "$1: the telnet client was not let go"
  wait "$served" || true
  served=""
}

tmux_start e2e 80 25

# Root, DOCS, GAMES, MUSIC, TOOLS on rows 4 to 8.
serve
call "auto"
wait_until 10 "tmux_border_shows e2e 'C:\\*.*'" || fail "the frame is not drawn with box characters"
[[ "$(tmux_row e2e 22)" =~ ^╚═+╧═+╝$ ]] || fail "the bottom border is '$(tmux_row e2e 22)'"
expect_tree_highlight 4 "start"
# Each key, and the row the highlight moves to.
for step in "Down 5" "PageDown 8" "Home 4" "End 8" "Up 7" "PageUp 4"; do
  read -r key row <<<"$step"
  t send-keys -t e2e "$key"
  expect_tree_highlight "$row" "$key"
done
# A Down whose sequence is split after its ESC, as a relay may split it:
# it moves, and the ESC does not end the session.
t send-keys -t e2e Escape
sleep 0.1
t send-keys -t e2e -l '[B'
expect_tree_highlight 5 "ESC, then [B 100 ms later"
sleep 0.5
[ ! -s "$scratch/rc" ] || fail "ESC, then [B 100 ms later: the session ended"
leave "auto"

# --classic: the cursor keys reach the browser as typed and are swallowed;
# a digit sent after them proves they were read, and moves one row.
serve --classic --charset utf8
call "--classic"
expect_tree_highlight 4 "--classic start"
t send-keys -t e2e Down PageDown End
sleep 0.5
t send-keys -t e2e 2
expect_tree_highlight 5 "--classic: Down, PgDn and End swallowed, then 2"
leave "--classic"

echo "ok"
