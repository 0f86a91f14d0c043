#!/usr/bin/env bash
# Browsing a folder in local mode: the tree of 8.3 upper-case names indented
# by depth, the file pane that fills at a pause in typing with the highlighted
# directory's files (sorted, with sizes) and its path in the frame's top
# border, the pane following the highlight, and long names as ~1 aliases.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/tmux_lib.sh"

scratch=$(mktemp -d)
trap 'tmux_stop; rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree/docs/text/deep" "$tree/games" "$tree/my projects" "$scratch/work"
sized() { head -c "$2" /dev/zero | tr '\0' x > "$1"; }
# Created out of order: the listing sorts them.
sized "$tree/zeta.dat" 0
sized "$tree/root.txt" 5
sized "$tree/docs/readme.txt" 1234
sized "$tree/docs/Big.DAT" 100000
sized "$tree/docs/a long file name.txt" 99
sized "$tree/docs/a.bin" 50
sized "$tree/docs/text/notes.txt" 7
sized "$tree/my projects/plan.txt" 321

fail() { tmux_fail e2e "$*"; }

expect_pane() {
  wait_until 10 "tmux_pane_is e2e $(printf '%q ' "$@")" ||
    fail "pane at column $1: expected rows $(printf "'%s' " "${@:2}")"
}
expect_border() {
  wait_until 10 "tmux_border_shows e2e $(printf '%q' "$1")" || fail "top border does not show $1 alone"
}

# The one highlight bar of the tree pane, on screen row ROW.
tree_highlight_on() {
  [ "$(tmux_highlights e2e)" = "$1 2 $(printf '%-38s' "$2")" ]
}
expect_tree_highlight() {
  wait_until 10 "tree_highlight_on $1 $(printf '%q' "$2")" ||
    fail "tree highlight: expected '$2' on row $1, have: $(tmux_highlights e2e)"
}

tmux_start e2e 80 25
tmux_run e2e "cd '$tree'; '$varok' --files-list none --work '$scratch/work'; echo \"rc=\$?\""
wait_for_text e2e "Varok v1.0" || fail "no title"

# The tree: depth-first, sorted, the root flush left, then 3 spaces and 2 more
# for each level down; the root highlighted across the whole pane.
expect_pane 2 'C:\' '   DOCS' '     TEXT' '       DEEP' '   GAMES' '   MYPROJ~1'
expect_tree_highlight 4 'C:\'

# The first pause lists the root.
expect_border 'C:\*.*'
expect_pane 41 '    ROOT.TXT      5' '    ZETA.DAT      0'

# The file pane follows the highlight once the caller pauses.
t send-keys -t e2e 2
expect_tree_highlight 5 '   DOCS'
expect_border 'C:\DOCS\*.*'
expect_pane 41 '    A.BIN         50' '    ALONGF~1.TXT  99' '    BIG.DAT       100000' '    README.TXT    1234'

t send-keys -t e2e 2
expect_border 'C:\DOCS\TEXT\*.*'
expect_pane 41 '    NOTES.TXT     7'

# Two quick steps: the pane ends on GAMES, empty, with nothing left over.
t send-keys -t e2e 2 2
expect_tree_highlight 8 '   GAMES'
expect_border 'C:\GAMES\*.*'
expect_pane 41

# A long directory name is its alias in the tree and in the path.
t send-keys -t e2e 2
expect_border 'C:\MYPROJ~1\*.*'
expect_pane 41 '    PLAN.TXT      321'

# Down from the last directory wraps to the root; the border shrinks back.
t send-keys -t e2e 2
expect_tree_highlight 4 'C:\'
expect_border 'C:\*.*'
expect_pane 41 '    ROOT.TXT      5' '    ZETA.DAT      0'

t send-keys -t e2e Escape
wait_for_text e2e "rc=0" || fail "ESC did not end varok with status 0"
echo "ok"
