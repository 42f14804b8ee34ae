#!/usr/bin/env bash
# The line editor of the prompt in a real terminal: editing keys, history
# recalled within a session and from the history file in the next one,
# reverse search, Tab completion, and history files that cannot be used.
#   bash tty_editor.sh PATH-TO-KEZ EDITOR
# EDITOR is the one kez was built with (libedit, readline or none); with
# none, or where tmux cannot run, the test exits with 77 (skipped).
editor=${2:-none}
if [ "$editor" = none ]; then
  echo "SKIP: kez is built without a line editor"
  exit 77
fi
source "$(dirname "$0")/tty_lib.sh"
hist=$work/history

# ---- editing keys ----
start edit KEZ_HISTORY="$hist"
wait_tail "$version
>"
# Left moves into the line; the typed letter goes in there.
type_text 'print("hllo")'
keys Left Left Left Left Left e Enter
wait_tail '> print("hello")
hello
>'
# Home and End; Ctrl-A and Ctrl-E.
type_text '23)'
keys Home
type_text 'print(1'
keys End Enter
wait_tail '> print(123)
123
>'
type_text 'b")'
keys C-a
type_text 'print("a'
keys C-e Enter
wait_tail '> print("ab")
ab
>'
# Ctrl-K cuts to the end, Ctrl-U the whole line, Ctrl-W the word before.
type_text 'print(7) garbage'
keys Left Left Left Left Left Left Left Left C-k Enter
wait_tail '> print(7)
7
>'
type_text 'junk junk'
keys C-u
type_line 'print(8)'
wait_tail '> print(8)
8
>'
type_text 'print(9) junk'
keys C-w Enter
wait_tail '> print(9)
9
>'
# Alt-B and Alt-F move by words.
type_text 'print(10 20)'
keys M-b
type_text '+ '
keys Enter
wait_tail '> print(10 + 20)
30
>'
type_text 'print(3 4)'
keys C-a M-f M-f
type_text ' *'
keys Enter
wait_tail '> print(3 * 4)
12
>'
# Up recalls the line before, Down comes back; Ctrl-R finds an older one
# by its text.
keys Up Up
wait_tail '> print(10 + 20)'
keys Down
wait_tail '> print(3 * 4)'
keys Enter
wait_tail '> print(3 * 4)
12
>'
# (libedit's search keeps the line for a second Enter: readline's alone.)
if [ "$editor" = readline ]; then
  keys C-r
  type_text 'hello'
  keys Enter
  wait_tail '> print("hello")
hello
>'
fi

# ---- completion ----
# A global, a field of a library table, a method through the string
# metatable's "__index" table; a keyword gets a blank after it.
type_text 'pri'
keys Tab
type_line '("done")'
wait_tail '> print("done")
done
>'
type_text 'string.fo'
keys Tab
type_line '("%d", 5)'
wait_tail '> string.format("%d", 5)
5
>'
type_line 's = "abc"'
wait_tail '> s = "abc"
>'
type_text 's:up'
keys Tab
type_line '()'
wait_tail '> s:upper()
ABC
>'
type_text 'retu'
keys Tab
type_line '1'
wait_tail '> return 1
1
>'
# Completion reads tables raw: an "__index" function is never called.
type_line 'p = setmetatable({}, {__index = function() print("RAN") end})'
wait_tail 'end})
>'
type_text 'p.x'
keys Tab Tab
sleep 0.3
keys C-u
type_line '=1'
wait_tail '> =1
1
>'
if screen | grep -qx RAN; then echo "FAIL: completion ran an __index function"; exit 1; fi

keys C-d
wait_tail '[exit status 0]'

# ---- history across sessions ----
# A statement typed over several lines is one entry; an immediate repeat
# is stored once.
rm -f "$hist"
start first KEZ_HISTORY="$hist"
wait_tail "$version
>"
type_line 'a = 1'
wait_tail '> a = 1
>'
type_line 'a = 1'
wait_tail '> a = 1
> a = 1
>'
type_line 'print("one")'
wait_tail 'one
>'
type_line 'for i = 1, 2 do'
wait_tail '>>'
type_line 'print(i) end'
wait_tail ">> print(i) end
1
2
>"
keys C-d
wait_tail '[exit status 0]'
want='a = 1
print("one")
for i = 1, 2 do\nprint(i) end'
if [ "$(cat "$hist")" != "$want" ]; then
  echo "FAIL: history file after the first session:"
  cat -A "$hist"
  exit 1
fi

# The next session recalls the multi-line statement with one Up, and the
# line before it with a second.
start second KEZ_HISTORY="$hist"
wait_tail "$version
>"
keys Up
wait_tail "> for i = 1, 2 do
print(i) end"
keys Enter
wait_tail "print(i) end
1
2
>"
keys Up Up
wait_tail '> print("one")'
keys Enter
wait_tail '> print("one")
one
>'
keys C-d
wait_tail '[exit status 0]'
# Recalled statements are not repeats of the one before: both stored again.
want="$want
print(\"one\")"
if [ "$(cat "$hist")" != "$want" ]; then
  echo "FAIL: history file after the second session:"
  cat -A "$hist"
  exit 1
fi

# ---- history files that cannot be used ----
# One warning line, then the prompt works as ever.
mkdir "$work/folder"
start folder KEZ_HISTORY="$work/folder"
wait_tail "$version
$kez: cannot read history file '$work/folder': Is a directory
>"
type_line '=1'
wait_tail "> =1
1
>"
start missing KEZ_HISTORY="$work/no/such/history"
wait_tail "$version
$kez: cannot write history file '$work/no/such/history': No such file or directory
>"
type_line '=2'
wait_tail "> =2
2
>"
keys Up
wait_tail "> =2"
echo "all passed"
