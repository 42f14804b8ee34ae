# The checks shared by the shell-driven test scripts (sourced): a case's
# run() sets status, out and err; expect compares them exactly, and fail
# reports what came and counts the failure in $failures.

fail() {
  echo "FAIL $1"
  echo "  status: $status"
  echo "  stdout: $(printf '%q' "$out")"
  echo "  stderr: $(printf '%q' "$err")"
  failures=$((failures + 1))
}

# expect NAME STATUS STDOUT [STDERR]: exact comparison (STDERR omitted: empty).
expect() {
  local want_err=${4-}
  if [ "$status" != "$2" ] || [ "$out" != "$3" ] || [ "$err" != "$want_err" ]; then
    fail "$1 (want status $2, stdout $(printf '%q' "$3"), stderr $(printf '%q' "$want_err"))"
  fi
}
