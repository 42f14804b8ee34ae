#!/usr/bin/env bash
# Runs the kez program with command lines, environment variables and piped
# input, and checks exit status, standard output and standard error.
#   bash cli_cases.sh PATH-TO-KEZ
set -u
caselib=$(cd "$(dirname "$0")/../../tools" && pwd)/case-lib.sh
kez=$1
case $kez in /*) ;; *) kez=$PWD/$kez ;; esac
unset KEZ_INIT KEZ_INIT_5_2 KEZ_PATH KEZ_PATH_5_2 KEZ_CPATH KEZ_CPATH_5_2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
failures=0
version="Kez 5.2.2  Copyright (C) 2026 The Kez developers"
usage="usage: kez [options] [script [args]]
Available options are:
  -e stat  execute string 'stat'
  -i       enter interactive mode after executing 'script'
  -l name  require library 'name'
  -v       show version information
  -E       ignore environment variables
  --       stop handling options
  -        stop handling options and execute stdin"

# run INPUT ARGS...: runs kez named "kez" with INPUT on standard input;
# sets status, out and err.
run() {
  local input=$1
  shift
  printf '%s' "$input" | (exec -a kez "$kez" "$@") >"$work/.out" 2>"$work/.err"
  status=$?
  out=$(cat "$work/.out")
  err=$(cat "$work/.err")
}

# shellcheck source=../../tools/case-lib.sh
. "$caselib" || exit 2

# expect_err NAME STATUS STDOUT TEXT...: standard error contains every TEXT.
expect_err() {
  local name=$1 want_status=$2 want_out=$3
  shift 3
  local ok=1 t
  [ "$status" = "$want_status" ] && [ "$out" = "$want_out" ] || ok=0
  for t in "$@"; do [[ $err == *"$t"* ]] || ok=0; done
  [ $ok = 1 ] || fail "$name (want status $want_status, stderr with: $*)"
}

# ---- options ----
run "" -x
expect "unknown option" 1 "" "kez: unrecognized option '-x'
$usage"
run "" -v -ix
expect "-ix names itself" 1 "" "kez: unrecognized option '-ix'
$usage"
run "" -vx
expect "-vx" 1 "" "kez: unrecognized option '-vx'
$usage"
run "" --x
expect "--x" 1 "" "kez: unrecognized option '--x'
$usage"
run "" -e
expect "-e last" 1 "" "kez: '-e' needs argument
$usage"
run "" -e -v
expect "-e before an option" 1 "" "kez: '-e' needs argument
$usage"
run "" -l
expect "-l last" 1 "" "kez: '-l' needs argument
$usage"
printf 'print("never")\n' >never.kez
run "" -y never.kez
expect "usage error runs nothing" 1 "" "kez: unrecognized option '-y'
$usage"

run "" -v
expect "-v" 0 "$version"
run "" -v -e "print(1)"
expect "-v with -e" 0 "$version
1"
run "" -e "print(1)" -e "print(2)"
expect "two -e" 0 "1
2"
run "" "-eprint('attached')"
expect "attached -e text" 0 "attached"

# ---- init variables ----
KEZ_INIT='print("init")' run "" -e "print(2)"
expect "KEZ_INIT" 0 "init
2"
KEZ_INIT_5_2='print("five-two")' KEZ_INIT='print("plain")' run "" -e ""
expect "KEZ_INIT_5_2 first" 0 "five-two"
printf 'print("from file", ...)\n' >init.kez
KEZ_INIT=@init.kez run "" -e ""
expect "KEZ_INIT @file" 0 "from file"
KEZ_INIT='print("init")' run "" -E -e "print(3)"
expect "-E skips init" 0 "3"
KEZ_INIT='print("init")' run "" -Exyz -e "print(4)"
expect "-E with characters after it" 0 "4"
run "" -E -e "print(debug.getregistry().KEZ_NOENV)"
expect "-E sets KEZ_NOENV" 0 "true"
KEZ_INIT=@missing-init.kez run "" -e "print('not run')"
expect "KEZ_INIT @file missing" 1 "" "kez: cannot open missing-init.kez: No such file or directory"
KEZ_INIT_5_2='print("five-two")' KEZ_INIT='print("plain")' run "" -E -e "print(5)"
expect "-E skips KEZ_INIT_5_2 too" 0 "5"
KEZ_INIT='error("bad init")' run "" -e "print('not run')"
expect_err "failing init stops" 1 "" "kez: KEZ_INIT:1: bad init" "stack traceback:"
KEZ_INIT_5_2='x = ' run "" -e "print('not run')"
expect_err "init syntax error" 1 "" "kez: KEZ_INIT_5_2:1: unexpected symbol near <eof>"

# ---- -e and -l ----
run "" -e "error('oops')" -e "print('not run')"
expect_err "-e error stops" 1 "" "kez: (command line):1: oops" "stack traceback:" "in main chunk"
run "" -e "x ="
expect "-e syntax error" 1 "" "kez: (command line):1: unexpected symbol near <eof>"
printf 'return {v = 42}\n' >mymod.kez
KEZ_PATH='./?.kez' run "" -l mymod -e "print(mymod.v)"
expect "-l sets the global" 0 "42"
KEZ_PATH='./?.kez' run "" -lmymod -e "print(mymod.v)"
expect "-l attached" 0 "42"
mkdir -p mods && printf 'return "found"\n' >mods/envmod.kez
KEZ_PATH='mods/?.kez' run "" -l envmod -e "print(envmod)"
expect "-l along KEZ_PATH" 0 "found"
KEZ_PATH='mods/?.kez' KEZ_PATH_5_2='mods/?.kez' run "" -E -l envmod
expect_err "-E ignores the path variables" 1 "" "kez: " "module 'envmod' not found"
KEZ_PATH='./?.kez' run "" -l nosuchmod never.kez
expect_err "-l failure stops" 1 "" "kez: " "module 'nosuchmod' not found"

# ---- scripts ----
printf 'print(select("#", ...), ...)\nfor i = -3, #arg do io.write(tostring(arg[i]), " ") end\nprint()\n' >args.kez
run "" -e "y=1" -- args.kez a b
expect "script arguments and arg" 0 "2	a	b
-e y=1 -- args.kez a b "
run "" args.kez
expect "no arguments" 0 "0
nil nil kez args.kez "
run "" args.kez -e "print(1)" --
expect "options after the script are arguments" 0 "3	-e	print(1)	--
nil nil kez args.kez -e print(1) -- "
run "" -v args.kez x
expect "-v then a script" 0 "$version
1	x
nil kez -v args.kez x "
printf 'local x\nx.y = 1\n' >bad.kez
run "" bad.kez
expect_err "runtime error" 1 "" "kez: bad.kez:2: attempt to index local 'x' (a nil value)
stack traceback:
	bad.kez:2: in main chunk"
printf 'error(nil)\n' >nilerr.kez
run "" nilerr.kez
expect "nil error prints nothing" 1 ""
printf 'error(setmetatable({}, {__tostring = function() return "custom text" end}))\n' >objerr.kez
run "" objerr.kez
expect "__tostring error object" 1 "" "kez: custom text"
printf 'error({})\n' >tblerr.kez
run "" tblerr.kez
expect "table error object" 1 "" "kez: (no error message)"
# What reaches the report must be text: a "__tostring" that returns a
# number is converted, anything else is replaced.
printf 'error(setmetatable({}, {__tostring = function() return {} end}))\n' >badtostr.kez
run "" badtostr.kez
expect "__tostring returning a table" 1 "" "kez: (error object is not a string)"
printf 'error(setmetatable({}, {__tostring = function() return 42 end}))\n' >numtostr.kez
run "" numtostr.kez
expect "__tostring returning a number" 1 "" "kez: 42"
printf 'error(12, 0)\n' >numerr.kez
run "" numerr.kez
expect_err "number error object" 1 "" "kez: 12
stack traceback:"
run "" missing.kez
expect "missing script" 1 "" "kez: cannot open missing.kez: No such file or directory"
printf 'x = = 1\n' >syntax.kez
run "" syntax.kez
expect "script syntax error" 1 "" "kez: syntax.kez:1: unexpected symbol near '='"
printf 'return 1, 2\n' >results.kez
run "" results.kez
expect "script results are dropped" 0 ""
printf 'local t = setmetatable({}, {__gc = function() print("finalized") end})\n' >fin.kez
run "" fin.kez
expect "state closed on exit" 0 "finalized"
printf 'local t = setmetatable({}, {__gc = function() print("finalized") end})\nerror("late")\n' >finerr.kez
run "" finerr.kez
expect_err "state closed after an error" 1 "finalized" "late"

# Errors outside the guarded calls (here the store of -l's result into a
# global) end the whole start-up; its report takes strings only.
KEZ_PATH='./?.kez' run "" -e "setmetatable(_G, {__newindex = function() error({}) end})" -l mymod -e "print('not run')"
expect "table error outside a guarded call" 1 "" "kez: (error object is not a string)"
KEZ_PATH='./?.kez' run "" -e "setmetatable(_G, {__newindex = function() error(42, 0) end})" -l mymod
expect "number error outside a guarded call" 1 "" "kez: (error object is not a string)"
KEZ_PATH='./?.kez' run "" -e "setmetatable(_G, {__newindex = function() error('no store', 0) end})" -l mymod
expect "string error outside a guarded call" 1 "" "kez: no store"

# ---- standard input ----
run 'print("piped", ...)'
expect "stdin without arguments" 0 "piped"
run 'print("dash", ...)' - x y
expect "- runs stdin with arguments" 0 "dash	x	y"
run 'error("in stdin")'
expect_err "stdin error" 0 "" "kez: stdin:1: in stdin"
run 'error("in stdin")' -
expect_err "- stdin error" 1 "" "kez: stdin:1: in stdin" "stack traceback:"
run 'x = = 1' -
expect "- stdin syntax error" 1 "" "kez: stdin:1: unexpected symbol near '='"
printf 'print("file named dash")\n' >./-
run 'print("not this")' -- -
expect "-- - runs a file named -" 0 "file named dash"
run 'print("after")' -e "print('e')" -
expect "-e then -" 0 "e
after"
run '#!/usr/bin/kez
print(debug.getinfo(1, "l").currentline)'
expect "stdin skips a # line" 0 "2"

# ---- interactive loop ----
run '=1+1
=1, 2
x = 10
=x * 2
local y = 5
=y
' -i
expect "= prefix" 0 "$version
> 2
> 1	2
> > 20
> > nil
> "
run 'for i = 1, 2 do
print(i)
end
' -i
expect "continuation lines" 0 "$version
> >> >> 1
2
> "
run 'local s = [[
abc]] print(s)
--[[ long
comment ]] print("c")
' -i
expect "long string and comment continue" 0 "$version
> >> abc
> >> c
> "
run 'x = = 1
print("next")
' -i
expect "syntax error at once" 0 "$version
> > next
> " "stdin:1: unexpected symbol near '='"
run '_PROMPT = 5
_PROMPT2 = "..."
if true then
end
_PROMPT, _PROMPT2 = {}, true
if true then
end
' -i
expect "prompts from globals" 0 "$version
> 55...5> >> > "
run 'function f() end
=f()
print = function() error("no print", 0) end
=1
' -i
expect "print failures" 0 "$version
> > > > > " "error calling 'print' (no print)"
run 'print = function() error({}) end
=1
' -i
expect "print failing with a table" 0 "$version
> > > " "error calling 'print' ((null))"
run 'error("boom")
print("still")
' -i
expect_err "runtime error in the loop" 0 "$version
> > still
> " "stdin:1: boom
stack traceback:"
run 'for i = 1, 2 do
' -i
expect "end of input inside a statement" 0 "$version
> >> "
run 'for i = 1, 2 do
x = = 1
print("next")
' -i
expect "syntax error on a continuation line" 0 "$version
> >> > next
> " "stdin:2: unexpected symbol near '='"
# A line is read whole, however long: an expression ending in "+" past
# byte 511, and a 2,000-byte string literal.
long="x = 1$(printf ' + 1%.0s' $(seq 150))"
run "$long
=x
" -i
expect "line longer than one block" 0 "$version
> > 151
> "
literal=$(printf 'ab%.0s' $(seq 1000))
run "s = \"$literal\"
=#s, s == string.rep('ab', 1000)
" -i
expect "2,000-byte string literal" 0 "$version
> > 2000	true
> "
# Piped input is not shown values: an expression alone is a syntax error,
# a name alone waits for more, and "exit" is a name like any other.
run '1+1
' -i
expect "piped expression" 0 "$version
> > " "stdin:1: unexpected symbol near '1'"
run 'exit
' -i
expect "piped exit" 0 "$version
> >> "
# Piped lines are text: a line beginning with the signature byte of binary
# chunks is compiled as text (and fails as text does).
run $'\x1bKez\n=1\n' -i
expect_err "typed text is never a binary chunk" 0 "$version
> > 1
> " "attempt to load a binary chunk"
run 'print(#arg, arg[0])
' -i args.kez p
expect "-i after a script" 0 "$version
1	p
nil kez -i args.kez p 
> 1	args.kez
> "
run '' -i -e 'print("e first")'
expect "-i with -e" 0 "$version
e first
> "
run 'print("not run")' -i bad.kez
expect_err "-i after a failing script" 1 "$version" "kez: bad.kez:2: attempt to index local 'x'"
# A failure outside the guarded statements ends the loop and the program;
# the loop has no program name to print.
run 'setmetatable(_G, {__index = function(t, k) if k == "_PROMPT" then error({}) end end})
' -i
expect "error reading the prompt" 1 "$version
> " "(error object is not a string)"
run 'lo, hi = 1, 2000000
while lo < hi do local m = math.floor((lo + hi + 1) / 2) if pcall(table.unpack, {}, 1, m) then lo = m else hi = m - 1 end end
=table.unpack({}, 1, lo)
print("not reached")
' -i
expect "too many results to print" 1 "$version
> > > " "stack overflow (too many results to print)"

# ---- interrupt ----
# The script writes a line once it runs (so the guarded call has armed the
# handler); the signal is sent only then. The output of the cases above is
# removed first: the signal must not reach the shell that starts kez.
# Every kind of endless run must notice the signal: a loop, tail calls
# that never grow the stack, and a generic for over a native iterator.
for body in 'while true do end' \
            'local function f(n) return f(n + 1) end f(0)' \
            'local t = setmetatable({}, {__index = function() return 1 end}) for _ in function() return t.x end do end'; do
  printf 'io.write("running\\n") io.stdout:flush()\n%s\n' "$body" >loop.kez
  rm -f "$work/.out" "$work/.err"
  (exec -a kez "$kez" loop.kez) </dev/null >"$work/.out" 2>"$work/.err" &
  pid=$!
  for i in $(seq 200); do
    grep -q running "$work/.out" 2>/dev/null && break
    sleep 0.1
  done
  kill -INT $pid
  wait $pid
  status=$?
  out=$(cat "$work/.out")
  err=$(cat "$work/.err")
  # At a call event the error carries the position of call level 1.
  expect_err "SIGINT interrupts: $body" 1 "running" "kez: " "interrupted!
stack traceback:"
done

if [ $failures -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
