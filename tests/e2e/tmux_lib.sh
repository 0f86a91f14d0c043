# Helpers for driving Varok in a tmux pane of an exact size, sourced by the
# end-to-end tests and the benchmarks. Each tmux_start starts a tmux server
# of its own (a socket named after the caller's PID and a count, so a server
# still shutting down is never reused), killed by tmux_stop.

# The browser's row 23 with the tree active and with the file pane active,
# kept once, with the telnet caller's other screen texts.
tmux_help=$(PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$(dirname "${BASH_SOURCE[0]}") python3 -c \
  'import telnet_client as t; print(t.TREE_HELP); print(t.FILE_HELP)')
TREE_HELP=${tmux_help%%$'\n'*}
FILE_HELP=${tmux_help#*$'\n'}

tmux_servers=0
tmux_socket="varok-$$-0"

# tmux on this script's own server, with no user configuration.
t() { tmux -L "$tmux_socket" -f /dev/null "$@"; }

# Starts a detached session NAME of COLS x ROWS running a plain shell, with
# no status line, so the pane is exactly COLS x ROWS. The shell's
# environment is a clean one, but for the sanitizers' settings of a
# sanitizer build, so that what they find is reported where the run expects.
tmux_start() {
  local name=$1 cols=$2 rows=$3 keep="" var
  for var in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -z "${!var:-}" ] || keep+=" $var=${!var}"
  done
  tmux_servers=$((tmux_servers + 1))
  tmux_socket="varok-$$-$tmux_servers"
  t new-session -d -s "$name" -x "$cols" -y "$rows" \
    "env -i PATH=$PATH HOME=${HOME:-/tmp} TERM=xterm-256color LANG=C.UTF-8$keep PS1='$ ' bash --norc --noprofile"
  t set-option -g status off
  t resize-window -t "$name" -x "$cols" -y "$rows"
}

tmux_stop() { t kill-server 2>/dev/null || true; }

# Types a command line into the pane's shell.
tmux_run() { t send-keys -t "$1" -l "$2"; t send-keys -t "$1" Enter; }

# Row N (1-based) of the pane as text, trailing blanks dropped.
tmux_row() { t capture-pane -p -t "$1" | sed -n "${2}p"; }

# Waits up to SECONDS for COMMAND (a shell expression) to succeed, polling.
wait_until() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until eval "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Ends the test with MESSAGE and, below it, what the pane showed.
tmux_fail() {
  echo "FAIL: $2" >&2
  t capture-pane -p -t "$1" >&2 2>/dev/null || true
  exit 1
}

# Waits for the pane to show TEXT somewhere.
wait_for_text() {
  wait_until 30 "t capture-pane -p -t '$1' | grep -qF -- '$2'"
}

# Columns COL to COL+WIDTH-1 (1-based) of row ROW, counted in characters
# whatever the caller's locale, so the box-drawing frame takes one column.
tmux_cells() {
  local LC_ALL=C.UTF-8 row
  row=$(tmux_row "$1" "$2")
  printf '%-*s\n' "$4" "${row:$(($3 - 1)):$4}"
}

# Whether a pane of the browser's main screen, at column COL (2 the tree, 41
# the files), holds exactly the given rows from screen row 4 down, each
# padded to the pane's 38 columns, and nothing below them down to row 21.
tmux_pane_is() {
  local target=$1 col=$2 row=4 want
  shift 2
  for want in "$@"; do
    [ "$(tmux_cells "$target" $row "$col" 38)" = "$(printf '%-38s' "$want")" ] || return 1
    row=$((row + 1))
  done
  for ((; row <= 21; row++)); do
    [ "$(tmux_cells "$target" $row "$col" 38)" = "$(printf '%38s' '')" ] || return 1
  done
}

# The frame's top border with TEXT in it and nothing else but the frame.
tmux_border_shows() {
  local LC_ALL=C.UTF-8 top
  top=$(tmux_row "$1" 3)
  [[ "$top" == *"═$2═"* ]] || return 1
  top=${top/"$2"/}
  [[ "$top" =~ ^╔═+╗$ ]] && [ "${#top}" -eq $((79 - ${#2})) ]
}

# Every cell of the pane as it looks, one line "ROW COL FG;BG;BOLD CHAR",
# the colours as SGR numbers (39 and 49 the defaults). tmux's escape
# sequences change only what differs from the cell before, across rows too.
# Trailing cells that tmux keeps blank (never written, or cleared) are left
# out.
tmux_cell_dump() {
  t capture-pane -p -e -N -t "$1" | LC_ALL=C awk '
    BEGIN { for (i = 128; i < 192; i++) cont = cont sprintf("%c", i); fg = 39; bg = 49; bold = 0 }
    function sgr(params,   n, p, i, v) {
      n = split(params, p, ";")
      if (n == 0) { fg = 39; bg = 49; bold = 0 }
      for (i = 1; i <= n; i++) {
        v = p[i] + 0
        if (v == 0) { fg = 39; bg = 49; bold = 0 }
        else if (v == 1) bold = 1
        else if (v == 22) bold = 0
        else if ((v >= 30 && v <= 37) || v == 39 || (v >= 90 && v <= 97)) fg = v
        else if ((v >= 40 && v <= 47) || v == 49 || (v >= 100 && v <= 107)) bg = v
        else if (v == 38 || v == 48) i += (p[i + 1] == 5) ? 2 : 4
      }
    }
    function flush() { if (col) print NR, col, look " " ch }
    {
      line = $0; col = 0
      while (line != "") {
        if (substr(line, 1, 2) == "\033[" && match(line, /^\033\[[0-9;]*m/)) {
          sgr(substr(line, 3, RLENGTH - 3)); line = substr(line, RLENGTH + 1); continue
        }
        c = substr(line, 1, 1); line = substr(line, 2)
        if (index(cont, c)) { ch = ch c; continue }
        flush(); col++; ch = c; look = fg ";" bg ";" bold
      }
      flush()
    }'
}

# The highlighted cells of the pane (white on magenta, the browser's
# highlight bar), one line "ROW COL TEXT" for each run of them.
tmux_highlights() {
  tmux_cell_dump "$1" | LC_ALL=C awk '
    function close_run() { if (run != "") print row, start, run; run = "" }
    {
      split($3, look, ";")
      if ($1 != row || $2 != next_col || look[2] != 45) close_run()
      row = $1; next_col = $2 + 1
      if (look[2] == 45) { if (run == "") start = $2; run = run substr($0, length($1 $2 $3) + 4) }
    }
    END { close_run() }'
}
