#!/usr/bin/env bash
# Checks the man pages: groff formats them without a single warning, and
# each page lists exactly the options its program's usage text names.
#   bash man_check.sh DOC-DIR PATH-TO-KEZ PATH-TO-KEZC
# Exits 77 (skipped) where groff is not installed.
set -u
doc=$1 kez=$2 kezc=$3
if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed: skipped"
  exit 77
fi
failures=0

# options_of_usage PROGRAM: the options in the usage text it prints for a
# bad option, one a line.
options_of_usage() {
  "$1" -x </dev/null 2>&1 >/dev/null | sed -n 's/^  \(-[^ ]*\).*/\1/p' | sort
}

# options_of_page PAGE: the options of the page's OPTIONS section (each
# .TP entry whose tag starts with an option), one a line.
options_of_page() {
  awk '/^\.SH /{in_options = ($2 == "OPTIONS")} in_options && tag {print; tag = 0}
       in_options && /^\.TP/{tag = 1}' "$1" |
    sed -n 's/^\.B[I]* \(\\-[^ ]*\).*/\1/p' | sed 's/\\-/-/g' | sort
}

for pair in "kez.1 $kez" "kezc.1 $kezc"; do
  set -- $pair
  page=$doc/$1 program=$2
  warnings=$(groff -ww -z -man "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "FAIL groff warns about $1:"
    echo "$warnings" | head -20
    failures=$((failures + 1))
  fi
  want=$(options_of_usage "$program")
  have=$(options_of_page "$page")
  if [ -z "$want" ] || [ "$want" != "$have" ]; then
    echo "FAIL the options of $1 differ from $(basename "$program")'s usage text:"
    diff <(echo "$want") <(echo "$have")
    failures=$((failures + 1))
  fi
done
if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "passed"
