#!/usr/bin/env bash
# Every program's manual page renders without a warning from man and groff
# (an unknown macro, a bad escape, a line that cannot be set), and is titled
# after its program: a page that man cannot read well is a failed test.
set -uo pipefail
dir=${1:?usage: check_pages.sh MAN_DIRECTORY PROGRAM...}
shift
status=0
for program in "$@"; do
  page=$dir/$program.1
  if [ ! -f "$page" ]; then
    echo "missing manual page: $page"; status=1; continue
  fi
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page:"; echo "$warnings"; status=1
  fi
  title=$(sed -n 's/^\.TH \([^ ]*\) 1 .*/\1/p' "$page")
  if [ "$title" != "${program^^}" ]; then
    echo "$page: title '$title', expected '${program^^}'"; status=1
  fi
  if ! LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^       $program - "; then
    echo "$page: NAME does not begin with '$program - '"; status=1
  fi
done
exit $status
