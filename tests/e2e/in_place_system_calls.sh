#!/usr/bin/env bash
# An in-place run over three files, watched and broken through strace.
#
#   in_place_system_calls.sh order PROGRAM   the order of the calls that make it safe
#   in_place_system_calls.sh kill PROGRAM    killed at every one of its calls in turn
#   in_place_system_calls.sh interrupt PROGRAM  ended by SIGTERM or SIGHUP part way
#   in_place_system_calls.sh held PROGRAM    other runs that would write a file it holds
#   in_place_system_calls.sh refused PROGRAM one of the calls that make it safe fails
#
# order: for every file, the new file is flushed before it is renamed over
# the file, the backup link is made before the rename, and the folder is
# flushed after it (before the next file's rename).
# kill: the run, with --backup, is killed (SIGKILL) at each call name's every
# count; after every kill each file holds exactly its old or its new bytes,
# and its backup, where there is one, the old bytes (always, once the file
# holds the new ones).
# interrupt: a SIGTERM or SIGHUP while the second file is upgraded ends the
# run by that signal; no new file stays behind, and each file holds its old
# or its new bytes.
# held: while a run holds a.cfg (kept waiting at the flush of its new file),
# a run that would convert into a.cfg and a second in-place run over it are
# refused with a sharing violation, and the first run ends as it should.
# refused: the flush of the new file, the backup link, the rename or the
# flush of the folder fails; the file's line names the step, the file holds
# its old bytes unless the rename was done (then its backup holds them), and
# no new file or backup made for it stays behind.
set -euo pipefail
mode=$1
program=$2
# Under an emulator (a build for another processor) strace would watch the
# emulator's calls, which are not the program's one for one.
if [[ -n ${CFGLIFT_RUNNER:-} ]]; then
  echo "skipped: strace would watch the emulator's own calls, not the program's"
  exit 77
fi
command -v strace >/dev/null || { echo "strace is needed (scripts/install-deps installs it)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/cfglift-calls-XXXXXX")
trap 'rm -rf "$work"' EXIT
names=(a.cfg b.cfg c.cfg)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Old files of more than one 128-byte block, and their conversions as the
# two-argument run writes them.
mkdir "$work/model"
for name in "${names[@]}"; do
  for i in $(seq 1 30); do printf '%s line %02d\r\n' "$name" "$i"; done >"$work/model/$name"
  "$program" "$work/model/$name" "$work/model/$name.new" || { echo "the two-argument run failed"; exit 1; }
done

fresh() {
  rm -rf "$work/run"
  mkdir "$work/run"
  for name in "${names[@]}"; do cp "$work/model/$name" "$work/run/$name"; done
}

case $mode in
  order)
    for backup in "" --backup; do
      fresh
      (cd "$work/run" && strace -f -y -qq -o "$work/trace" -e trace=fsync,rename,link \
        "$program" -i $backup "${names[@]}") || fail "the run ended with $? (${backup:-no backup})"
      folder=$(cd "$work/run" && pwd -P)
      for name in "${names[@]}"; do
        mapfile -t calls < <(sed -E 's/^[0-9]+ +//; s/\) +=/) =/' "$work/trace")
        renamed=-1 flushed=-1 linked=-1 folder_flushed=-1 next_rename=${#calls[@]}
        for i in "${!calls[@]}"; do
          call=${calls[$i]}
          case $call in
            "rename(\"$name.new-"*"\", \"$name\") = 0") renamed=$i ;;
            "fsync("*"<$folder/$name.new-"*">) = 0") flushed=$i ;;
            "link(\"$name\", \"$name.bak\") = 0") linked=$i ;;
            "fsync("*"<$folder>) = 0")
              if [[ $renamed -ge 0 && $folder_flushed -lt 0 ]]; then folder_flushed=$i; fi ;;
            "rename("*)
              if [[ $renamed -ge 0 && $i -gt $renamed && $next_rename -eq ${#calls[@]} ]]; then next_rename=$i; fi ;;
          esac
        done
        what="$name${backup:+ with $backup}"
        [[ $renamed -ge 0 ]] || { fail "$what: no rename over it"; continue; }
        [[ $flushed -ge 0 && $flushed -lt $renamed ]] || fail "$what: the new file is not flushed before its rename"
        [[ $folder_flushed -gt $renamed && $folder_flushed -lt $next_rename ]] ||
          fail "$what: the folder is not flushed after the rename"
        if [[ -n $backup ]]; then
          [[ $linked -ge 0 && $linked -lt $renamed ]] || fail "$what: the backup is not made before the rename"
        fi
      done
      for name in "${names[@]}"; do cmp -s "$work/run/$name" "$work/model/$name.new" || fail "$name: wrong bytes"; done
    done
    ;;
  kill)
    # Every call the run makes, with its count in a run that is not disturbed.
    fresh
    (cd "$work/run" && strace -f -c -o "$work/counts" "$program" -i --backup "${names[@]}") ||
      { echo "the run to count the calls failed"; exit 1; }
    mapfile -t counted < <(awk '$NF != "total" && $NF != "syscall" && $4 ~ /^[0-9]+$/ { print $NF, $4 }' "$work/counts")
    [[ ${#counted[@]} -gt 10 ]] || { echo "strace counted no calls"; cat "$work/counts"; exit 1; }
    kills=0
    for entry in "${counted[@]}"; do
      read -r call count <<<"$entry"
      for ((n = 1; n <= count; n++)); do
        fresh
        # (the shell that waits for the killed run says so: not this one)
        ( (cd "$work/run" && exec strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=KILL:when=$n" \
          "$program" -i --backup "${names[@]}") ) >/dev/null 2>&1 || true
        kills=$((kills + 1))
        for name in "${names[@]}"; do
          file=$work/run/$name
          if cmp -s "$file" "$work/model/$name.new"; then
            cmp -s "$file.bak" "$work/model/$name" || fail "$call #$n: $name holds its new bytes without the old ones in $name.bak"
          elif cmp -s "$file" "$work/model/$name"; then
            [[ ! -e $file.bak ]] || cmp -s "$file.bak" "$work/model/$name" || fail "$call #$n: $name.bak is not the old bytes"
          else
            fail "$call #$n: $name holds neither its old nor its new bytes"
          fi
        done
      done
    done
    echo "$kills runs killed, at ${#counted[@]} calls"
    ;;
  interrupt)
    for signal in TERM HUP; do
      for call in write fsync rename; do
        fresh
        status=0
        ( (cd "$work/run" && exec strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=$signal:when=2" \
          "$program" -i "${names[@]}") ) >/dev/null 2>&1 || status=$?
        what="SIG$signal at the second $call"
        [[ $status -eq $((128 + $(kill -l "$signal"))) ]] || fail "$what: the run ended with $status"
        leftovers=$(cd "$work/run" && ls | grep -v '^[abc]\.cfg$' || true)
        [[ -z $leftovers ]] || fail "$what: left $leftovers"
        for name in "${names[@]}"; do
          cmp -s "$work/run/$name" "$work/model/$name" || cmp -s "$work/run/$name" "$work/model/$name.new" ||
            fail "$what: $name holds neither its old nor its new bytes"
        done
      done
    done
    ;;
  held)
    fresh
    (cd "$work/run" && exec strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=4000000:when=1 \
      "$program" -i a.cfg) >/dev/null 2>"$work/held-errors" &
    holder=$!
    for ((waited = 0; waited < 100; waited++)); do
      compgen -G "$work/run/a.cfg.new-*" >/dev/null && break
      sleep 0.05
    done
    compgen -G "$work/run/a.cfg.new-*" >/dev/null || fail "the holding run made no new file"
    cp "$work/model/b.cfg" "$work/run/other.cfg"
    status=0
    errors=$(cd "$work/run" && "$program" other.cfg a.cfg 2>&1 >/dev/null) || status=$?
    [[ $status -eq 1 && $errors == "Upgrade failed: cannot create a.cfg (error 32: sharing violation)" ]] ||
      fail "a run converting into a.cfg while it is held: $status, $errors"
    status=0
    errors=$(cd "$work/run" && "$program" -i a.cfg 2>&1 >/dev/null) || status=$?
    [[ $status -eq 1 && $errors == "a.cfg: not upgraded: cannot open it (error 32: sharing violation)"$'\n'"Upgrade failed: 1 of 1 file was not upgraded" ]] ||
      fail "a second in-place run over a.cfg while it is held: $status, $errors"
    status=0
    wait "$holder" || status=$?
    [[ $status -eq 0 ]] || fail "the holding run ended with $status: $(cat "$work/held-errors")"
    cmp -s "$work/run/a.cfg" "$work/model/a.cfg.new" || fail "a.cfg does not hold the holding run's bytes"
    ;;
  refused)
    #  call:count  the file afterwards  its line
    cases=(
      "fsync:1 old a.cfg: not upgraded: cannot flush the new file to the disk (error 1117: device error)"
      "link:1 old a.cfg: not upgraded: cannot make a.cfg.bak (error 1117: device error)"
      "rename:1 old a.cfg: not upgraded: cannot replace it with the new file (error 1117: device error)"
      "fsync:2 new a.cfg: upgraded, but its folder cannot be flushed, so the change may not be on the disk yet (error 1117: device error)"
    )
    for entry in "${cases[@]}"; do
      read -r at holds line <<<"$entry"
      call=${at%:*}
      fresh
      status=0
      errors=$(cd "$work/run" && strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:error=EIO:when=${at#*:}" \
        "$program" -i --backup a.cfg 2>&1 >/dev/null) || status=$?
      what="EIO at $call #${at#*:}"
      [[ $status -eq 1 && $errors == "$line"$'\n'"Upgrade failed: 1 of 1 file was not upgraded" ]] ||
        fail "$what: $status, $errors"
      expected=$work/model/a.cfg
      [[ $holds == new ]] && expected=$work/model/a.cfg.new
      cmp -s "$work/run/a.cfg" "$expected" || fail "$what: a.cfg does not hold its $holds bytes"
      leftovers=$(cd "$work/run" && ls | grep -v '^[abc]\.cfg$' || true)
      if [[ $holds == new ]]; then
        cmp -s "$work/run/a.cfg.bak" "$work/model/a.cfg" || fail "$what: a.cfg.bak is not the old bytes"
        leftovers=$(grep -v '^a\.cfg\.bak$' <<<"$leftovers" || true)
      fi
      [[ -z $leftovers ]] || fail "$what: left $leftovers"
    done
    ;;
  *)
    echo "usage: $0 order|kill|interrupt|held|refused PROGRAM" >&2
    exit 2
    ;;
esac
[[ $failures -eq 0 ]]
