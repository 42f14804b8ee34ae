#!/usr/bin/env bash
# The interactive loop in a real terminal, with or without a line editor:
# kez runs with no arguments (so the version line and prompt appear by
# themselves), the test types lines and checks the screen after each one,
# then the whole transcript.
#   bash tty_cases.sh PATH-TO-KEZ
# Exits with 77 (skipped) where tmux cannot run.
source "$(dirname "$0")/tty_lib.sh"

start kez
# A terminal on standard input and no arguments: version line, then "> ".
# (Blanks at the ends of rows are dropped, so the prompts show as ">".)
wait_tail "$version
>"

# "=" prints the value of the expression after it.
type_line '=1+2'
wait_tail "> =1+2
3
>"

# An expression typed at a terminal shows its values; an assignment shows
# nothing; a call shows its results; a name alone shows its value.
type_line '1+1'
wait_tail "> 1+1
2
>"
type_line 'keep = 42'
wait_tail "> keep = 42
>"
type_line 'string.rep("ab", 2)'
wait_tail '> string.rep("ab", 2)
abab
>'
type_line 'math.max(3, 9), "x", nil'
wait_tail '> math.max(3, 9), "x", nil
9       x       nil
>'
type_line 'print("printed")'
wait_tail '> print("printed")
printed
>'
type_line 'keep'
wait_tail "> keep
42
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

# "exit" or "quit" alone tells how to leave, unless such a global exists.
type_line 'exit'
wait_tail "> exit
to leave kez, press Ctrl-D or call os.exit()
>"
type_line 'quit = "a global"'
wait_tail '> quit = "a global"
>'
type_line ' quit '
wait_tail '>  quit
a global
>'

# A line of 2,000 bytes and more is read whole.
type_line "#\"$(printf 'ab%.0s' $(seq 1000))\""
wait_tail "
2000
>"

# Ctrl-C while typing drops the line and gives a fresh prompt; inside an
# unfinished statement it drops the whole statement. The session and its
# variables stay. (The terminal discards input not yet read when Ctrl-C
# comes, so the key is sent once the text is on the screen.)
type_text 'half a line'
wait_tail '> half a line'
keys C-c
wait_tail "> half a line
>"
type_line 'for i = 1, 3 do'
wait_tail ">>"
type_text 'print("never")'
wait_tail '>> print("never")'
keys C-c
wait_tail '>> print("never")
>'
type_line 'keep'
wait_tail "> keep
42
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
keys C-c
wait_tail "looping
interrupted!
stack traceback:
        stdin:1: in main chunk
        [C]: in ?
kez>"
# (The terminal shows print's tab as blanks up to the next tab stop.)
type_line 'print("still here", keep)'
wait_tail 'still here      42
kez>'

# End of input (Ctrl-D) ends the loop on a fresh row with exit status 0.
keys C-d
wait_tail 'kez>
[exit status 0]'

same "the whole session" "$version
> =1+2
3
> 1+1
2
> keep = 42
> string.rep(\"ab\", 2)
abab
> math.max(3, 9), \"x\", nil
9       x       nil
> print(\"printed\")
printed
> keep
42
> for i = 1, 2 do
>> print(i * 10) end
10
20
> x = = 1
stdin:1: unexpected symbol near '='
> exit
to leave kez, press Ctrl-D or call os.exit()
> quit = \"a global\"
>  quit
a global
> #\"$(printf 'ab%.0s' $(seq 1000))\"
2000
> half a line
> for i = 1, 3 do
>> print(\"never\")
> keep
42
> _PROMPT = \"kez> \"
kez> print(\"looping\") while true do end
looping
interrupted!
stack traceback:
        stdin:1: in main chunk
        [C]: in ?
kez> print(\"still here\", keep)
still here      42
kez>
[exit status 0]"
echo "all passed"
