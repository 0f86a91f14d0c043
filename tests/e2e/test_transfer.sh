#!/usr/bin/env bash
# Transfers in local mode: files tagged in two directories, D copying them
# into the download folder (a second file of the same name beside the first,
# never over it), Z packing TAGLIST.ZIP with the built-in packer and copying
# it there, the main screen back after each, S switching to drive E with
# a fresh tree and no tags, and the summary at the end listing each file
# copied and each member of the archive.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/tmux_lib.sh"

scratch=$(mktemp -d)
trap 'tmux_stop; rm -rf "$scratch"' EXIT
c=$scratch/c e=$scratch/e dl=$scratch/dl work=$scratch/work
mkdir -p "$c/docs/text" "$e/docs" "$dl" "$work"
random() { head -c "$2" /dev/urandom > "$1"; }
random "$c/root.txt" 10
random "$c/docs/a.bin" 50
random "$c/docs/a long file name.txt" 3000
random "$c/docs/readme.txt" 1234
random "$c/docs/text/notes.txt" 77
random "$c/docs/text/readme.txt" 500
# E's tree has the same shape where the tags were, so tags that survived the
# switch would name E's files.
for n in 1 2 3 4; do random "$e/docs/f$n.txt" 2; done
random "$e/e.txt" 2

fail() { tmux_fail e2e "$*"; }


# Row ROW reads TEXT exactly.
row_is() { [ "$(tmux_row e2e "$1")" = "$2" ]; }
expect_row() { wait_until 10 "row_is $1 $(printf '%q' "$2")" || fail "row $1 is not '$2'"; }
expect_pane() {
  wait_until 10 "tmux_pane_is e2e $(printf '%q ' "$@")" ||
    fail "pane at column $1: expected rows $(printf "'%s' " "${@:2}")"
}

# The host's message on row 25 (cut at column 79), then the main screen back:
# the title and the tree pane's help lines, the message still on row 25
# until the next key.
expect_transfer() {
  local message=${1:0:79}
  expect_row 25 "${message%"${message##*[! ]}"}"
  expect_row 1 "$(printf '%34s%s' '' 'Varok v1.0')"
  expect_row 23 "$TREE_HELP"
  expect_row 24 "[8]UpArr  [2]DnArr  [9]PgUp  [3]PgDn  [7]Home  [1]End  [TAB]Window  [ESC]Exit"
  expect_row 25 "$message"
}

tmux_start e2e 80 25
tmux_run e2e "cd '$scratch'; '$varok' --work '$work' --download-dir '$dl' --summary summary.txt '$c' --drive 'E=$e'; echo \"rc=\$?\""
wait_for_text e2e "Varok v1.0" || fail "no title"
expect_row 2 "Drive list: C: E:"

# Three files of DOCS: the third T wraps to the first file.
t send-keys -t e2e 2 Tab
expect_row 23 "$FILE_HELP"
t send-keys -t e2e T T T
expect_pane 41 '  * A.BIN         50' '  * ALONGF~1.TXT  3000' '  * README.TXT    1234'
t send-keys -t e2e Escape
expect_row 23 "$TREE_HELP"

# Both files of DOCS\TEXT, lower case; then D in the file pane.
t send-keys -t e2e 2 Tab
expect_row 23 "$FILE_HELP"
t send-keys -t e2e t t
expect_pane 41 '  * NOTES.TXT     77' '  * README.TXT    500'
t send-keys -t e2e D
expect_transfer "Copied 5 files to $dl."
expect_pane 41 '  * NOTES.TXT     77' '  * README.TXT    500'
copied="Copied 5 files to $dl."
copied=${copied:0:79}
expect_row 25 "${copied%"${copied##*[! ]}"}"
# Up and down again: the first key clears the message.
t send-keys -t e2e 8 2
expect_row 25 ""
expect_pane 41 '  * NOTES.TXT     77' '  * README.TXT    500'

# Under their real names; the second readme.txt beside the first.
declare -A copies=(
  ["a.bin"]=docs/a.bin
  ["a long file name.txt"]="docs/a long file name.txt"
  ["readme.txt"]=docs/readme.txt
  ["notes.txt"]=docs/text/notes.txt
  ["readme (1).txt"]=docs/text/readme.txt
)
[ "$(ls "$dl" | wc -l)" -eq ${#copies[@]} ] || fail "download folder holds: $(ls "$dl")"
for name in "${!copies[@]}"; do
  cmp -s "$dl/$name" "$c/${copies[$name]}" || fail "$name is not a copy of ${copies[$name]}"
done

# Z: one archive, each tagged file once under its real path beneath the
# drive; the archive's size is told before it is copied.
t send-keys -t e2e Z
wait_until 10 "tmux_row e2e 25 | grep -q '^TAGLIST.ZIP holds 5 files, '" || fail "no size of TAGLIST.ZIP"
expect_transfer "Copied 1 file to $dl."
declare -A entries=(
  [docs/a.bin]=docs/a.bin
  ["docs/a long file name.txt"]="docs/a long file name.txt"
  [docs/readme.txt]=docs/readme.txt
  [docs/text/notes.txt]=docs/text/notes.txt
  [docs/text/readme.txt]=docs/text/readme.txt
)
listed=$(unzip -Z1 "$dl/TAGLIST.ZIP" | sort) || fail "TAGLIST.ZIP is not a ZIP archive"
[ "$listed" = "$(printf '%s\n' "${!entries[@]}" | sort)" ] || fail "TAGLIST.ZIP holds: $listed"
for name in "${!entries[@]}"; do
  unzip -p "$dl/TAGLIST.ZIP" "$name" | cmp -s - "$c/${entries[$name]}" ||
    fail "$name in TAGLIST.ZIP differs from ${entries[$name]}"
done

# S, E: E's tree from its root, and no tag left for E's files at the places
# of the old ones.
t send-keys -t e2e S
expect_row 23 "Select drive leter:"
t send-keys -t e2e E
expect_pane 2 'E:\' '   DOCS'
expect_row 23 "$TREE_HELP"
t send-keys -t e2e 2
expect_pane 41 '    F1.TXT        2' '    F2.TXT        2' '    F3.TXT        2' '    F4.TXT        2'
t send-keys -t e2e D
expect_transfer "Nothing to send."
[ ! -s "$work/TAGLIST.TXT" ] || fail "tags left after the drive switch: $(cat "$work/TAGLIST.TXT")"

t send-keys -t e2e Escape
wait_for_text e2e "rc=0" || fail "ESC did not end varok with status 0"
sizes=(50 3000 1234 77 500)
files=("docs/a.bin" "docs/a long file name.txt" "docs/readme.txt" "docs/text/notes.txt" "docs/text/readme.txt")
want=$(for how in copy zip; do
  for i in "${!files[@]}"; do echo "$how ${sizes[$i]} $c/${files[$i]}"; done | sort
done; echo "total 10 9722")
got=$(head -5 "$scratch/summary.txt" | sort; sed -n '6,10p' "$scratch/summary.txt" | sort; tail -1 "$scratch/summary.txt")
[ "$got" = "$want" ] || fail "the summary reads: $(cat "$scratch/summary.txt")"
echo "ok"
