# The harness of the terminal tests, sourced by tty_cases.sh and
# tty_editor.sh: kez runs in detached tmux sessions of fixed size on a
# private server (so standard input and output are terminals and no user
# session is touched); the test types keys and reads the screen.
# Without tmux, or when tmux cannot start, the test exits with 77, which
# CTest reports as skipped.
set -u
kez=$1
case $kez in /*) ;; *) kez=$PWD/$kez ;; esac
if ! command -v tmux >/dev/null 2>&1; then
  echo "SKIP: tmux is not installed"
  exit 77
fi
unset TMUX KEZ_INIT KEZ_INIT_5_2 KEZ_PATH KEZ_PATH_5_2 KEZ_CPATH KEZ_CPATH_5_2 KEZ_HISTORY
work=$(mktemp -d) || exit 2
# The history file and any editor settings of the user stay out of it.
export HOME=$work
tmx() { tmux -S "$work/sock" "$@"; }
cleanup() {
  tmx kill-server >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP PIPE
# No status line: every row of the pane is kez's.
printf 'set-option -g status off\n' >"$work/tmux.conf"
version="Kez 5.2.2  Copyright (C) 2026 The Kez developers"
pane=kez
sessions=0

# start NAME [VAR=VALUE ...] [-- KEZ-ARG ...]: starts kez in a new session
# NAME, which later calls act on. A shell around kez shows its exit status
# when it ends and keeps the terminal open. Ctrl-C reaches the whole
# foreground group, so the shell catches it (kez still starts with the
# default action).
start() {
  pane=$1
  shift
  local vars=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  tmx -f "$work/tmux.conf" new-session -d -s "$pane" -x 100 -y 50 \
    env "${vars[@]}" sh -c 'trap : INT; "$0" "$@"; echo "[exit status $?]"; exec sleep 600' \
    "$kez" "$@" || {
    if [ $sessions = 0 ]; then echo "SKIP: tmux cannot start a session here"; exit 77; fi
    echo "FAIL: tmux cannot start session $pane"
    exit 1
  }
  sessions=$((sessions + 1))
}

# screen: the whole transcript, wrapped rows joined, without the empty rows
# below the last output and without blanks at the ends of rows. Whether the
# terminal echoes Ctrl-C as "^C" depends on its settings, and libedit shows
# Ctrl-D at end of input as "^D", so those are dropped.
screen() {
  tmx capture-pane -p -J -S - -t "$pane" 2>/dev/null |
    sed -e 's/\^[CD]//g' -e 's/ *$//' |
    sed -e ':a' -e '/^\n*$/{$d;N;ba' -e '}'
}

# wait_tail TEXT: waits (up to 20 s) until the transcript ends with TEXT.
last=""
wait_tail() {
  local i
  for i in $(seq 200); do
    last=$(screen)
    [[ $last == *"$1" ]] && return 0
    sleep 0.1
  done
  echo "FAIL: the screen does not end with:"
  printf '%s\n' "$1" | sed 's/^/  | /'
  echo "screen:"
  printf '%s\n' "$last" | sed 's/^/  | /'
  exit 1
}

# type_line TEXT: types the text and Enter, as a user would.
type_line() {
  tmx send-keys -t "$pane" -l "$1" && tmx send-keys -t "$pane" Enter
}
# type_text TEXT: types the text alone.
type_text() { tmx send-keys -t "$pane" -l "$1"; }
# keys KEY...: named keys (Left, Home, C-a, M-b, ...).
keys() { tmx send-keys -t "$pane" "$@"; }

# same NAME WANT: the whole transcript of the session is exactly WANT.
same() {
  local got
  got=$(screen)
  if [ "$got" != "$2" ]; then
    echo "FAIL: $1: transcript differs"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$got")
    exit 1
  fi
}
