#!/usr/bin/env bash
# Many short runs of the program at once, as a busy test suite makes them:
# every one must end with its own exit code and leave its own new file. A
# process that ends while one of its threads is still starting can die of a
# segmentation fault under wine, about once in some hundred such runs.
#
#   parallel_runs.sh RUNNER PREFIX PROGRAM [RUNS] [AT-ONCE]
set -uo pipefail
runner=$1 prefix=$2 program=$3 runs=${4:-400} at_once=${5:-12}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'A\nB\nC\n' >"$work/old.cfg"
printf 'A\r\nB\r\n23\r\nC\r\n\r\n23\r\n' >"$work/expected.cfg"

# one N: the usage (the shortest run there is) for even N, a conversion for
# odd N; prints a line for a run that went wrong.
one() {
  local n=$1 folder="$work/run$1" status
  mkdir "$folder"
  cd "$folder" || return
  if ((n % 2 == 0)); then
    "$runner" --prefix="$prefix" "$program" </dev/null >/dev/null 2>&1
    status=$?
    [ "$status" -eq 0 ] || echo "run $n (usage): exit code $status"
  else
    "$runner" --prefix="$prefix" "$program" ../old.cfg new.cfg </dev/null >/dev/null 2>&1
    status=$?
    [ "$status" -eq 0 ] || echo "run $n (conversion): exit code $status"
    cmp -s new.cfg ../expected.cfg || echo "run $n (conversion): new.cfg differs"
  fi
  cd / && rm -rf "$folder"
}
export -f one
export work runner prefix program

seq 1 "$runs" | xargs -P "$at_once" -I{} bash -c 'one {}' >"$work/failures"
failures=$(wc -l <"$work/failures")
cat "$work/failures"
echo "$failures of $runs runs went wrong"
[ "$failures" -eq 0 ]
