#!/usr/bin/env bash
# The viewer in local mode: V on a CR LF text file of the file pane shows its
# title bar and first lines with no trace of the line feeds, 3 pages down, F
# finds a lower-case string in a line that has it in upper case, R finds the
# next one, and ESC gives back the file pane exactly as it was.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/tmux_lib.sh"

scratch=$(mktemp -d)
trap 'tmux_stop; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree" "$scratch/work"
echo "alpha" > "$scratch/tree/alpha.txt"
# 60 lines; "needle" above the first page (never found from below it), in
# upper case on line 30 and in mixed case on line 45.
line() {
  case $1 in
    05) echo "Line 05: a needle in lower case" ;;
    30) echo "Line 30: a NEEDLE in the hay" ;;
    45) echo "Line 45: one more NeEdLe here" ;;
    *) echo "Line $1: the quick brown fox" ;;
  esac
}
for n in $(seq -w 1 60); do printf '%s\r\n' "$(line "$n")"; done > "$scratch/tree/story.txt"

fail() { tmux_fail e2e "$*"; }

row_is() { [ "$(tmux_row e2e "$1")" = "$2" ]; }
expect_row() { wait_until 10 "row_is $1 $(printf '%q' "$2")" || fail "row $1 is not '$2'"; }

# The viewer's one highlighted line: line N of the file, across the window.
highlight_is() { [ "$(tmux_highlights e2e)" = "$1 1 $(printf '%-79s' "$(line "$2")")" ]; }
expect_highlight() {
  wait_until 10 "highlight_is $1 $2" ||
    fail "expected line $2 highlighted on row $1, have: $(tmux_highlights e2e)"
}

# Every character the browser draws (columns 1 to 79, colours included) and
# the cursor's place. Blanks are left out: a terminal keeps no foreground for
# an erased cell, and tmux does not report erased cells at a row's end.
screen_state() {
  tmux_cell_dump e2e | awk '$2 <= 79 && NF == 4'
  t display -p -t e2e '#{cursor_x},#{cursor_y}'
}

tmux_start e2e 80 25
tmux_run e2e "cd '$scratch/tree'; '$varok' --files-list none --work '$scratch/work'; echo \"rc=\$?\""
wait_for_text e2e "Varok v1.0" || fail "no title"

# The second file of the pane highlighted.
t send-keys -t e2e Tab 2
wait_until 10 "tmux_highlights e2e | grep -q '^5 41     STORY.TXT'" || fail "STORY.TXT not highlighted"
before=$(screen_state)

t send-keys -t e2e V
expect_row 2 "Varok Viewer: STORY.TXT"
expect_row 24 "[8]UpArr [2]DnArr [9]PgUp [3]PgDn [7]Home [1]End [F]ind [R]epeat [ESC]Exit"
for n in $(seq -w 1 21); do
  [ "$(tmux_cells e2e $((10#$n + 2)) 1 79)" = "$(printf '%-79s' "$(line "$n")")" ] ||
    fail "row $((10#$n + 2)) does not show line $n alone"
done
expect_highlight 3 01

t send-keys -t e2e 3
expect_highlight 3 22
expect_row 23 "$(line 42)"

t send-keys -t e2e F
expect_row 23 "Enter search string :"
t send-keys -t e2e -l needle
t send-keys -t e2e Enter
expect_highlight 3 30
expect_row 24 "[8]UpArr [2]DnArr [9]PgUp [3]PgDn [7]Home [1]End [F]ind [R]epeat [ESC]Exit"

t send-keys -t e2e R
expect_highlight 3 45

t send-keys -t e2e Escape
expect_row 2 "Drive list: C:"
wait_until 10 '[ "$(screen_state)" = "$before" ]' ||
  fail "the file pane is not as it was before V: $(diff <(echo "$before") <(screen_state) | head -20)"

# Still in the file pane: TAB leaves it, ESC ends varok.
t send-keys -t e2e Tab
expect_row 23 "$TREE_HELP"
t send-keys -t e2e Escape
wait_for_text e2e "rc=0" || fail "ESC did not end varok with status 0"
echo "ok"
