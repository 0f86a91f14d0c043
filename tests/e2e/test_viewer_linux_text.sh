#!/usr/bin/env bash
# The viewer on Linux text files, in local mode: a file with line feeds only
# shows one line a row, a tab-indented file shows its indents, a file of
# mixed line ends shows each line once, and a CR LF file shows its tab as
# spaces to column 8. A 1 GB file of Linux lines: End reaches its
# last line and F finds a word that only the last line holds. With
# --classic the Linux file is the one long line it always was.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/tmux_lib.sh"

scratch=$(mktemp -d)
trap 'tmux_stop; rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree" "$scratch/work"
for n in $(seq -w 1 30); do printf 'Linux line %s\n' "$n"; done > "$tree/lf.txt"
printf 'int main()\n{\n\tif (x)\n\t\treturn 1;\n\tab\tcd\n}\n' > "$tree/tabs.txt"
printf 'first, CR LF\r\nsecond, LF\nthird, CR LF\r\nfourth, LF\n' > "$tree/mixed.txt"
printf 'dos\tline one\r\ndos line two\r\n' > "$tree/crlf.txt"
# 1 GiB of 100-byte lines, then the last line; the pager shows 78 columns.
line="a line of the big file, $(printf '%75s' '' | tr ' ' -)"
shown=${line:0:78}
{ yes "$line" || true; } | head -c $(((1 << 30) / 100 * 100)) > "$tree/big.txt"
printf 'the last line holds the zebra\n' >> "$tree/big.txt"

fail() { tmux_fail e2e "$*"; }

# Row ROW of the pager's text window (screen rows 3 to 23), columns 1-79.
shows() { [ "$(tmux_cells e2e "$1" 1 79)" = "$(printf '%-79s' "$2")" ]; }
expect_shows() { wait_until "${3:-10}" "shows $1 $(printf '%q' "$2")" || fail "row $1 is not '$2'"; }
# The pager's highlighted line: text on screen row ROW.
highlight_is() { [ "$(tmux_highlights e2e)" = "$1 1 $(printf '%-79s' "$2")" ]; }
expect_highlight() {
  wait_until "${3:-10}" "highlight_is $1 $(printf '%q' "$2")" ||
    fail "expected '$2' highlighted on row $1, have: $(tmux_highlights e2e)"
}
# Opens the file pane's highlighted file, NAME, in the pager.
view() {
  t send-keys -t e2e V
  wait_until "${2:-10}" "[ \"\$(tmux_row e2e 2)\" = 'Varok Viewer: $1' ]" || fail "$1 not in the pager"
}
leave() {
  t send-keys -t e2e Escape
  wait_until 10 "[ \"\$(tmux_row e2e 2)\" = 'Drive list: C:' ]" || fail "ESC did not leave the pager"
}

tmux_start e2e 80 25
tmux_run e2e "cd '$tree'; '$varok' --files-list none --work '$scratch/work'; echo \"rc=\$?\""
wait_for_text e2e "Varok v1.0" || fail "no title"
# The files sorted: BIG.TXT, CRLF.TXT, LF.TXT, MIXED.TXT, TABS.TXT.
t send-keys -t e2e Tab
wait_until 10 "tmux_highlights e2e | grep -q '^4 41     BIG.TXT'" || fail "BIG.TXT not highlighted"

view BIG.TXT 30
expect_shows 3 "$shown"
expect_shows 4 "$shown"
# The last record is the final line feed's, as in a DOS file.
t send-keys -t e2e 1
expect_highlight 23 ""
expect_shows 22 "the last line holds the zebra"
expect_shows 21 "$shown"
t send-keys -t e2e 7
expect_highlight 3 "$shown"
t send-keys -t e2e F
expect_shows 23 "Enter search string :"
t send-keys -t e2e -l zebra
t send-keys -t e2e Enter
expect_highlight 3 "the last line holds the zebra" 30
leave

t send-keys -t e2e 2
view CRLF.TXT
expect_shows 3 "dos     line one"
expect_shows 4 "dos line two"
expect_shows 5 ""
leave

t send-keys -t e2e 2
view LF.TXT
for n in $(seq -w 1 21); do expect_shows $((10#$n + 2)) "Linux line $n"; done
t send-keys -t e2e 1
expect_highlight 23 ""
expect_shows 22 "Linux line 30"
t send-keys -t e2e 7
expect_highlight 3 "Linux line 01"
t send-keys -t e2e F
t send-keys -t e2e -l 'LINE 07'
t send-keys -t e2e Enter
expect_highlight 3 "Linux line 07"
leave

t send-keys -t e2e 2
view MIXED.TXT
expect_shows 3 "first, CR LF"
expect_shows 4 "second, LF"
expect_shows 5 "third, CR LF"
expect_shows 6 "fourth, LF"
expect_shows 7 ""
leave

t send-keys -t e2e 2
view TABS.TXT
expect_shows 3 "int main()"
expect_shows 4 "{"
expect_shows 5 "        if (x)"
expect_shows 6 "                return 1;"
expect_shows 7 "        ab      cd"
expect_shows 8 "}"
leave

t send-keys -t e2e Tab Escape
wait_for_text e2e "rc=0" || fail "ESC did not end varok with status 0"

# --classic: the file byte for byte, its line feeds and tabs closed up.
tmux_run e2e "clear; '$varok' --classic --work '$scratch/work'; echo \"rc=\$?\""
wait_for_text e2e "Varok v1.0" || fail "no title with --classic"
t send-keys -t e2e Tab 2 2
wait_until 10 "tmux_highlights e2e | grep -q '^6 41     LF.TXT'" || fail "LF.TXT not highlighted"
view LF.TXT
expect_shows 3 "$(for n in 01 02 03 04 05 06; do printf 'Linux line %s' $n; done | cut -c1-78)"
expect_shows 4 ""
leave
t send-keys -t e2e Tab Escape
wait_for_text e2e "rc=0" || fail "ESC did not end varok --classic with status 0"
echo "ok"
