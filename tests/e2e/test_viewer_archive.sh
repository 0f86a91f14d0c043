#!/usr/bin/env bash
# V on a ZIP in local mode, on a real terminal: the pager shows what the
# archive holds (name, size, format, a line per member, the totals, the
# FILE_ID.DIZ under its header) and its search finds a member's text in
# the listing; with --classic V shows the archive's bytes.
set -euo pipefail
varok=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/tmux_lib.sh"

scratch=$(mktemp -d)
trap 'tmux_stop; rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree" "$scratch/work"
python3 - "$tree/tools.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo('FILE_ID.DIZ', (2026, 12, 20, 14, 3, 0)), 'Best tool v2\r\n')
    z.writestr(zipfile.ZipInfo('README.TXT', (2026, 12, 20, 14, 4, 0)), 'Caf\u00e9 notes\nthe zebra line\n')
PY

fail() { tmux_fail e2e "$*"; }
shows() { [ "$(tmux_cells e2e "$1" 1 79)" = "$(printf '%-79s' "$2")" ]; }
expect_shows() { wait_until 10 "shows $1 $(printf '%q' "$2")" || fail "row $1 is not '$2'"; }

start() {
  tmux_start e2e 80 25
  tmux_run e2e "cd '$tree'; '$varok' --files-list none --work '$scratch/work' $*; echo \"rc=\$?\""
  wait_for_text e2e "Varok v1.0" || fail "no title"
  t send-keys -t e2e Tab
  wait_until 10 "tmux_highlights e2e | grep -q 'TOOLS.ZIP'" || fail "TOOLS.ZIP not highlighted"
  t send-keys -t e2e V
  wait_until 10 "[ \"\$(tmux_row e2e 2)\" = 'Varok Viewer: TOOLS.ZIP' ]" || fail "TOOLS.ZIP not in the pager"
}

start
expect_shows 3 "Archive: tools.zip"
expect_shows 5 "Format:  ZIP"
expect_shows 9 "            14  2026-12-20 14:03  FILE_ID.DIZ"
expect_shows 10 "            27  2026-12-20 14:04  README.TXT"
expect_shows 12 "2 members, 41 bytes."
expect_shows 18 "Cafe notes"
expect_shows 14 "===== FILE_ID.DIZ ====="
expect_shows 15 "Best tool v2"
# The search reads the listing as any text: the README's last line.
t send-keys -t e2e F
wait_for_text e2e "Enter search string" || fail "no search prompt"
t send-keys -t e2e -l zebra
t send-keys -t e2e Enter
wait_until 10 "tmux_highlights e2e | grep -q 'the zebra line'" || fail "the search did not find the README's line"
t send-keys -t e2e Escape
wait_until 10 "[ \"\$(tmux_row e2e 2)\" = 'Drive list: C:' ]" || fail "ESC did not leave the pager"
t send-keys -t e2e Tab Escape
wait_for_text e2e "rc=0" || fail "Varok did not end"
tmux_stop

# --classic: the archive's own bytes, which begin with its first header.
start --classic
wait_until 10 "tmux_cells e2e 3 1 79 | grep -q '^PK'" || fail "--classic did not show the bytes"
