#!/usr/bin/env bash
# Builds the example native module with the very command line its README
# gives (run in a scratch folder that links to the source tree), then runs
# the example script against it and compares the whole output.
#   bash native_example.sh PATH-TO-KEZ SOURCE-DIR C-COMPILER
set -u
kez=$1 src=$2 cc=$3
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
readme=$src/examples/native/README.md
line=$(sed -n 's/^    \(cc -shared .*\)$/\1/p' "$readme")
if [ -z "$line" ]; then
  echo "FAIL: no build line in $readme"
  exit 1
fi
ln -s "$src/src" "$work/src" && ln -s "$src/examples" "$work/examples" || exit 2
# The README says "cc"; use the compiler this build was configured with.
(cd "$work" && eval "\"\$cc\" ${line#cc }") || { echo "FAIL: build line: $line"; exit 1; }
[ -f "$work/vec.so" ] || { echo "FAIL: the build line made no vec.so"; exit 1; }

# The README's way of running it: from the folder holding vec.so, found by
# the default "./?.so" entry of package.cpath.
out=$(cd "$work" && env -u KEZ_CPATH -u KEZ_CPATH_5_2 "$kez" examples/native/vec_demo.kez 2>&1)
status=$?
want='a = vec(3, 4)	b = vec(1, -2)
a.x, a.y:	3	4
a + b:	vec(4, 2)	a - b:	vec(2, 6)
2 * a:	vec(6, 8)	-b:	vec(-1, 2)
#a:	5	a:dot(b):	-5	vec.dot(a, b):	-5
a:normalized():	vec(0.6, 0.8)
a == vec.new(3, 4):	true	a == b:	false
isvec:	true	false
zero:	vec(0, 0)	polar:	2
sum of 10:	55	10
error:	examples/native/vec_demo.kez:26: cannot normalize a zero vector
error:	examples/native/vec_demo.kez:27: vectors are immutable
error:	examples/native/vec_demo.kez:28: bad argument #2 to '"'"'dot'"'"' (vec expected, got number)
error:	examples/native/vec_demo.kez:29: bad argument #2 to '"'"'__mul'"'"' (number expected, got string)
metatable:	vec'
if [ $status -ne 0 ] || [ "$out" != "$want" ]; then
  echo "FAIL: example script (status $status)"
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$out")
  exit 1
fi

# Through KEZ_CPATH from anywhere else; the metatable is made once per
# state, so a second state (a fresh kez) and a second require both work.
mkdir "$work/elsewhere" || exit 2
out=$(cd "$work/elsewhere" && KEZ_CPATH="$work/?.so" "$kez" -e '
  local vec = require("vec")
  assert(require("vec") == vec)
  local v = vec.new(1, 2) + vec.new(2, 3)
  assert(v.x == 3 and v.y == 5 and tostring(v) == "vec(3, 5)")
  assert(not pcall(vec.new, "x"))
  print("ok")' 2>&1)
if [ "$out" != "ok" ]; then
  echo "FAIL: via KEZ_CPATH: $out"
  exit 1
fi
echo "passed"
