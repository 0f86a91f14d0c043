# Helpers for driving Varok in a tmux pane of an exact size, sourced by the
# end-to-end tests and the benchmarks. Each tmux_start starts a tmux server
# of its own (a socket named after the caller's PID and a count, so a server
# still shutting down is never reused), killed by tmux_stop.

tmux_servers=0
tmux_socket="varok-$$-0"

# tmux on this script's own server, with no user configuration.
t() { tmux -L "$tmux_socket" -f /dev/null "$@"; }

# Starts a detached session NAME of COLS x ROWS running a plain shell, with
# no status line, so the pane is exactly COLS x ROWS.
tmux_start() {
  local name=$1 cols=$2 rows=$3
  tmux_servers=$((tmux_servers + 1))
  tmux_socket="varok-$$-$tmux_servers"
  t new-session -d -s "$name" -x "$cols" -y "$rows" \
    "env -i PATH=$PATH HOME=${HOME:-/tmp} TERM=xterm-256color LANG=C.UTF-8 PS1='$ ' bash --norc --noprofile"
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

# Waits for the pane to show TEXT somewhere.
wait_for_text() {
  wait_until 30 "t capture-pane -p -t '$1' | grep -qF -- '$2'"
}
