#!/usr/bin/env bash
# Drives the interactive loop of kez in a real terminal: kez runs with no
# arguments in a detached tmux session of fixed size (so standard input is
# a terminal and the version line and prompt appear by themselves), the
# test types lines and checks the screen after each one.
#   bash tty_cases.sh PATH-TO-KEZ
# Without tmux the test is skipped (exit 0).
set -u
kez=$1
case $kez in /*) ;; *) kez=$PWD/$kez ;; esac
if ! command -v tmux >/dev/null 2>&1; then
  echo "SKIP: tmux is not installed"
  exit 0
fi
unset TMUX KEZ_INIT KEZ_INIT_5_2 KEZ_PATH KEZ_PATH_5_2 KEZ_CPATH KEZ_CPATH_5_2
work=$(mktemp -d) || exit 2
# A private server on a socket of our own, so no user session is touched.
tmx() { tmux -S "$work/sock" "$@"; }
cleanup() {
  tmx kill-session -t kez >/dev/null 2>&1
  tmx kill-server >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP PIPE
# No status line: every row of the pane is kez's.
printf 'set-option -g status off\n' >"$work/tmux.conf"

# screen: the whole transcript, without the empty rows below the last
# output. Whether the terminal driver echoes Ctrl-C as "^C" depends on its
# settings, so that is dropped.
screen() {
  tmx capture-pane -p -S - -t kez 2>/dev/null |
    sed -e 's/^^C//' |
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
  tmx send-keys -t kez -l "$1" && tmx send-keys -t kez Enter
}

version="Kez 5.2.2  Copyright (C) 2026 The Kez developers"
# A shell around kez shows its exit status on the screen when it ends and
# keeps the terminal open afterwards. Ctrl-C reaches the whole foreground
# group, so the shell catches it (kez still starts with the default action).
tmx -f "$work/tmux.conf" new-session -d -s kez -x 100 -y 40 \
  sh -c 'trap : INT; "$0"; echo "[exit status $?]"; exec sleep 600' "$kez" || {
  echo "FAIL: tmux cannot start a session"
  exit 1
}

# A terminal on standard input and no arguments: version line, then "> ".
# (capture-pane drops trailing blanks, so the prompts show as ">", ">>".)
wait_tail "$version
>"

# "=" prints the value of the expression after it.
type_line '=1+2'
wait_tail "> =1+2
3
>"

# An unfinished statement asks for more with ">>" and runs when complete.
type_line 'for i = 1, 2 do'
wait_tail "> for i = 1, 2 do
>>"
type_line 'print(i * 10) end'
wait_tail ">> print(i * 10) end
10
20
>"

# A syntax error before the end of the line is reported at once.
type_line 'x = = 1'
wait_tail "> x = = 1
stdin:1: unexpected symbol near '='
>"

# The prompt comes from _PROMPT, read afresh for every line.
type_line '_PROMPT = "kez> "'
wait_tail '> _PROMPT = "kez> "
kez>'

# Ctrl-C while a statement runs stops it with "interrupted!" and a
# traceback, and the loop goes on. "looping" shows that the statement
# runs (and the interrupt handler is in place) before the key is sent.
type_line 'print("looping") while true do end'
wait_tail 'looping'
tmx send-keys -t kez C-c
wait_tail "looping
interrupted!
stack traceback:
        stdin:1: in main chunk
        [C]: in ?
kez>"
# (The terminal shows print's tab as blanks up to the next tab stop.)
type_line 'print("still here", x)'
wait_tail 'still here      nil
kez>'

# End of input (Ctrl-D) ends the loop with a newline and exit status 0.
tmx send-keys -t kez C-d
wait_tail 'kez>
[exit status 0]'

# The whole session, exactly.
want="$version
> =1+2
3
> for i = 1, 2 do
>> print(i * 10) end
10
20
> x = = 1
stdin:1: unexpected symbol near '='
> _PROMPT = \"kez> \"
kez> print(\"looping\") while true do end
looping
interrupted!
stack traceback:
        stdin:1: in main chunk
        [C]: in ?
kez> print(\"still here\", x)
still here      nil
kez>
[exit status 0]"
got=$(screen)
if [ "$got" != "$want" ]; then
  echo "FAIL: transcript differs"
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$got")
  exit 1
fi
echo "all passed"
