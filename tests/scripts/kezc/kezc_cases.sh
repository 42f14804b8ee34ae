#!/usr/bin/env bash
# Runs the kezc compiler tool and the chunks it writes under kez, checking
# exit status, standard output, standard error and the files left behind.
#   bash kezc_cases.sh PATH-TO-KEZ PATH-TO-KEZC
set -u
caselib=$(cd "$(dirname "$0")/../../tools" && pwd)/case-lib.sh
kez=$1 kezc=$2
here=$(cd "$(dirname "$0")" && pwd)
case $kez in /*) ;; *) kez=$PWD/$kez ;; esac
case $kezc in /*) ;; *) kezc=$PWD/$kezc ;; esac
unset KEZ_INIT KEZ_INIT_5_2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
failures=0

# run PROGRAM ARGS...: sets status, out and err (standard input is empty).
run() {
  "$@" </dev/null >"$work/.out" 2>"$work/.err"
  status=$?
  out=$(cat "$work/.out")
  err=$(cat "$work/.err")
}

# shellcheck source=../../tools/case-lib.sh
. "$caselib" || exit 2

# ---- several files into one chunk ----
cat >lib.kez <<'KEZ'
local greeting = "hello"
function greet(who) return greeting .. ", " .. who end
order = {"lib"}
KEZ
cat >main.kez <<'KEZ'
order[#order + 1] = "main"
print(greet("world"), ...)
print(table.concat(order, " "), select("#", ...))
KEZ
run "$kezc" lib.kez main.kez
expect "compile two files" 0 ""
[ -f kez.out ] || { echo "FAIL no kez.out written"; failures=$((failures + 1)); }
run "$kez" kez.out a b
expect "run the joined chunk" 0 "hello, world	a	b
lib main	2"
# The verifying loader accepts it from a string too, as a binary chunk.
run "$kez" -e 'local f = io.open("kez.out", "rb"); local s = f:read("*a"); f:close()
  assert(s:byte(1) == 27)
  assert(load(s, "=joined", "b"))()'
expect "load the chunk in mode b" 0 "hello, world
lib main	0"
# Only the files' own code runs: the joining main adds no globals.
run "$kez" -e 'local g = {}; for k in pairs(_G) do g[k] = true end
  loadfile("kez.out")()
  for k in pairs(_G) do if not g[k] and k ~= "greet" and k ~= "order" then print(k) end end'
expect "no stray globals" 0 "hello, world
lib main	0"
run "$kezc" -o swapped.out main.kez lib.kez
run "$kez" swapped.out
[ "$status" = 1 ] && [[ $err == *"main.kez:1: attempt to get length of global 'order' (a nil value)"* ]] ||
  fail "the files run in the order given"
# Standard input as one of the files, with -o.
printf 'print("from stdin", greet("pipe"))\n' >stdin.kez
"$kezc" -o piped.out lib.kez - <stdin.kez >"$work/.out" 2>"$work/.err"
status=$? out=$(cat "$work/.out") err=$(cat "$work/.err")
expect "standard input as a file" 0 ""
run "$kez" piped.out
expect "run the chunk made from standard input" 0 "from stdin	hello, pipe"
# A chunk read back as input is joined like source.
run "$kezc" -o again.out kez.out
run "$kez" again.out x
expect "a chunk as input" 0 "hello, world	x
lib main	1"
# A chunk of a function with two upvalues runs alone but cannot be joined.
run "$kez" -e 'local a, b = 1, 2
  local f = io.open("two.out", "wb")
  f:write(string.dump(function() return a, b end)); f:close()'
run "$kezc" -o alone.out two.out
expect "a two-upvalue chunk alone" 0 ""
run "$kezc" lib.kez two.out
expect "a two-upvalue chunk joined" 1 "" "$kezc: two.out: cannot join a function with 2 upvalues"

# ---- listing ----
cp "$here/listing.kez" listing.kez
run "$kezc" -l -l -p listing.kez
want=$(cat "$here/listing.expected")
if [ "$status" != 0 ] || [ "$out" != "$want" ] || [ -n "$err" ]; then
  fail "listing with tables"
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$out")
fi
# One -l lists the code without the tables; the listing goes with a
# written chunk as well.
run "$kezc" -l -o listed.out listing.kez
want=$(grep -v -e '^constants (' -e '^locals (' -e '^upvalues (' -e '^  [KU0-9]' "$here/listing.expected")
if [ "$status" != 0 ] || [ "$out" != "$want" ] || [ ! -s listed.out ]; then
  fail "listing without tables"
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$out")
fi

# ---- -p: syntax only ----
rm -f kez.out
run "$kezc" -p lib.kez main.kez
expect "-p on good input" 0 ""
[ ! -e kez.out ] || { echo "FAIL -p wrote kez.out"; failures=$((failures + 1)); }
printf 'local x = 1\nx = = 2\n' >bad.kez
run "$kezc" -p lib.kez bad.kez
expect "-p on bad input" 1 "" "$kezc: bad.kez:2: unexpected symbol near '='"
run "$kezc" bad.kez
expect "syntax error when compiling" 1 "" "$kezc: bad.kez:2: unexpected symbol near '='"
[ ! -e kez.out ] || { echo "FAIL a syntax error left kez.out"; failures=$((failures + 1)); }
printf 'for i = 1, 2 do\n' >open.kez
run "$kezc" -p open.kez
expect "-p on unfinished input" 1 "" "$kezc: open.kez:2: 'end' expected (to close 'for' at line 1) near <eof>"
run "$kezc" -p missing.kez
expect "missing file" 1 "" "$kezc: cannot open missing.kez: No such file or directory"

# ---- -s: stripped chunks ----
cat >fails.kez <<'KEZ'
local function check(x)
  if x > 2 then error("too big") end
  return x
end
print(check(1))
print(check(3))
KEZ
run "$kezc" -o full.out fails.kez
run "$kez" full.out
[ "$status" = 1 ] && [ "$out" = 1 ] && [[ $err == *"fails.kez:2: too big"* ]] &&
  [[ $err == *"fails.kez:6: in main chunk"* ]] || fail "unstripped traceback has lines"
run "$kezc" -s -o stripped.out fails.kez
expect "compile stripped" 0 ""
run "$kez" stripped.out
if [ "$status" != 1 ] || [ "$out" != 1 ] || [[ $err != *"too big"* ]] ||
   [[ $err == *fails.kez* ]] || [[ $err =~ :[0-9]+: ]] || [[ $err != *"?: in main chunk"* ]]; then
  fail "stripped chunk runs, traceback without lines"
fi
[ "$(wc -c <stripped.out)" -lt "$(wc -c <full.out)" ] || fail "stripped chunk is not smaller"
run "$kezc" -l -p stripped.out
[[ $out == *"[-]"* ]] && [[ $out != *"[1]"* ]] || fail "listing of a stripped chunk shows lines"

# ---- output that cannot be written ----
run "$kezc" -o no/such/dir/x.out lib.kez
expect "output in a missing folder" 1 "" "$kezc: cannot open no/such/dir/x.out: No such file or directory"
mkdir adir
run "$kezc" -o adir lib.kez
expect "output is a folder" 1 "" "$kezc: cannot open adir: Is a directory"
# A write that fails part-way leaves no partial file: under a file size
# limit of one block the chunk of a long string cannot be written whole.
printf 'return "%s"\n' "$(printf '%04096d' 0)" >long.kez
(trap '' XFSZ; ulimit -f 1; exec "$kezc" -o partial.out long.kez) </dev/null >"$work/.out" 2>"$work/.err"
status=$? out=$(cat "$work/.out") err=$(cat "$work/.err")
expect "write fails part-way" 1 "" "$kezc: cannot write partial.out: File too large"
[ ! -e partial.out ] || { echo "FAIL a partial partial.out was left"; failures=$((failures + 1)); }

# ---- options ----
usage="usage: $kezc [options] [files]
Available options are:
  -l       list the code (-l -l also lists constants, locals and upvalues)
  -o name  write the chunk to file 'name' (default is \"kez.out\")
  -p       only check the syntax; write no chunk
  -s       strip debug information
  -v       show version information
  --       stop handling options
  -        stop handling options and read standard input"
run "$kezc"
expect "no files" 1 "" "$kezc: no input files given
$usage"
run "$kezc" -x lib.kez
expect "unknown option" 1 "" "$kezc: unrecognized option '-x'
$usage"
run "$kezc" -o
expect "-o last" 1 "" "$kezc: '-o' needs argument
$usage"
run "$kezc" -v
expect "-v" 0 "Kez 5.2.2  Copyright (C) 2026 The Kez developers"
run "$kezc" -v -p lib.kez
expect "-v with a file" 0 "Kez 5.2.2  Copyright (C) 2026 The Kez developers"
cp lib.kez ./-p
run "$kezc" -o dash.out -- -p
expect "-- ends the options" 0 ""
[ -s dash.out ] || fail "-- then a file named -p"

if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "passed"
