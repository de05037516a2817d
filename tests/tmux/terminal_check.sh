#!/usr/bin/env bash
# The program among the other users of a real terminal: an interactive shell
# in tmux, keys typed while the program runs, a terminal resized during a
# run, a UTF-8 locale. Each check reads the pane back and compares it with
# what a user must see.
#
#   terminal_check.sh CHECK
#
# CFGLIFT_EXE names the program (default: CFGLIFT_DEFAULT_EXE, the one just
# built); CFGLIFT_RUNNER, if set, is put in front of it. CFGLIFT_LINE_READER
# names the line editor's test program (tests/lineinput/line_reader).
set -uo pipefail

check=${1:?which check}
exe=${CFGLIFT_EXE:-${CFGLIFT_DEFAULT_EXE:?set CFGLIFT_EXE}}
runner=${CFGLIFT_RUNNER:-}
# Whether the program is a Windows one (under wine); a Linux build for
# another processor runs through its emulator as a Linux program.
windows=
[ "$(head -c 2 "$exe" 2>/dev/null)" = MZ ] && windows=1
if [ -e "$exe" ]; then exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"; fi

work=$(mktemp -d)
socket="$work/tmux.socket"
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
tmux_() { tmux -S "$socket" "$@"; }

TITLE="CFGLIFT.EXE For Quorvex for Tessaly"
BANNER=("" "$TITLE" "Upgrades Quorvex 1.11 to 1.20 Config Files"
  "Copyright (C) Tessaly Software. All rights reserved."
  "For use with licensed installations of Quorvex only." "")
DONE="Upgrade completed!"

failures=0
fail() {
  echo "FAIL ($check): $*"
  failures=$((failures + 1))
}

# The program with its runner, as a command the shell in the pane can run.
printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$runner" "$exe" >"$work/program"
chmod +x "$work/program"
printf 'A\nB\nC\n' >"$work/old.cfg"

# start WIDTH HEIGHT COMMAND: a pane in the work folder, UTF-8 aware.
start() {
  printf 'set -g status off\nset -g history-limit 2000\n' >"$work/tmux.conf"
  tmux_ -u -f "$work/tmux.conf" new-session -d -x "$1" -y "$2" -s check -c "$work" "$3"
}

# The pane's rows, wrapped rows joined, history included, without the
# blanks at their ends.
capture() { mapfile -t rows < <(tmux_ capture-pane -p -J -S - -t check | sed 's/ *$//'); }

# Waits up to 20 s until a row is exactly $1.
wait_row() {
  local i row
  for ((i = 0; i < 200; i++)); do
    capture
    for row in "${rows[@]}"; do [ "$row" == "$1" ] && return 0; done
    sleep 0.1
  done
  fail "no row '$1'"
  return 1
}

screen() {
  echo "--- screen ---"
  local i
  for i in "${!rows[@]}"; do printf '%2d|%s\n' "$i" "${rows[$i]}"; done
}

# expect_sequence LINE...: these rows follow each other somewhere, in order.
expect_sequence() {
  local first=$1 i j
  for i in "${!rows[@]}"; do
    [ "${rows[$i]}" == "$first" ] || continue
    local match=1
    local expected=("$@")
    for j in "${!expected[@]}"; do
      if [ "${rows[$((i + j))]-}" != "${expected[$j]}" ]; then
        match=0
        break
      fi
    done
    [ "$match" -eq 1 ] && return 0
  done
  fail "the rows '$*' do not follow each other"
}

# Nothing of a cursor-position report may show anywhere.
expect_no_report() {
  local row
  for row in "${rows[@]}"; do
    case "$row" in
      *'^['* | *\;*R* | *$'\e'*) fail "a report's bytes in '$row'" ;;
    esac
  done
}

# An interactive shell; its prompt is "$ ".
shell() { start "$1" "$2" "env PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile -i"; }

case "$check" in
  typed-ahead | typed-ahead-records)
    # Keys typed while the program runs, an R among them, stay for the
    # shell, which runs them once the program has ended.
    arguments="old.cfg new.cfg"
    output=("$DONE")
    if [ "$check" == typed-ahead-records ]; then
      arguments="old.cfg"
      output=(A B 23 C "" 23 "$DONE")
    fi
    shell 80 30
    wait_row '$' || { screen; exit 1; }
    tmux_ send-keys -t check -l "clear; sleep 1; ./program $arguments; echo status=\$?"
    tmux_ send-keys -t check Enter
    sleep 0.3
    tmux_ send-keys -t check -l 'echo typed-$((6*7))R'
    tmux_ send-keys -t check Enter
    wait_row "typed-42R"
    capture
    expect_sequence "${BANNER[@]}" "${output[@]}" "status=0"
    expect_no_report
    ;;
  resize-wider | resize-narrower)
    # The run waits for its old file (a named pipe) while the terminal is
    # resized; then the records come, and the completion line is whole.
    if [ "$check" == resize-wider ]; then size=(-x 140 -y 30); else size=(-x 12 -y 30); fi
    mkfifo "$work/pipe.cfg"
    shell 80 30
    wait_row '$' || { screen; exit 1; }
    # From the bottom row, so that every line end scrolls.
    tmux_ send-keys -t check -l "seq 1 40; ./program pipe.cfg; echo status=\$?"
    tmux_ send-keys -t check Enter
    wait_row "$TITLE" || { screen; exit 1; }
    sleep 0.2
    tmux_ resize-window -t check "${size[@]}"
    sleep 0.3
    printf 'key\nvalue\n' >"$work/pipe.cfg"
    wait_row "status=0"
    capture
    expect_sequence key value 23 "$DONE" "status=0"
    ;;
  utf8)
    # File names as the user typed them in a UTF-8 locale; the console's own
    # glyphs for the same bytes elsewhere.
    start 80 24 "sh -c 'LANG=C.UTF-8 ./program café.cfg new.cfg; LC_ALL=C ./program café.cfg new.cfg; echo done; exec sleep 600'"
    wait_row done
    capture
    expect_sequence "Upgrade failed: cannot open café.cfg (error 2: file not found)"
    expect_sequence "Upgrade failed: cannot open caf├⌐.cfg (error 2: file not found)"
    ;;
  utf8-wrap)
    # A line longer than the terminal wraps at its columns, not at 80 bytes,
    # and no character is cut in two (the name's x puts a two-byte
    # character across byte 80).
    name="x$(printf 'é%.0s' $(seq 60)).cfg"
    start 80 24 "sh -c 'LANG=C.UTF-8 ./program $name new.cfg; echo done; exec sleep 600'"
    wait_row done
    capture
    expect_sequence "Upgrade failed: cannot open x$(printf 'é%.0s' $(seq 51))" \
      "$(printf 'é%.0s' $(seq 9)).cfg (error 2: file not found)"
    ;;
  utf8-line)
    # The line editor takes a character of two bytes as one key: typed,
    # rubbed out, typed again.
    if [ -n "$windows" ]; then
      echo "skipped: the locale of a Windows program is its console's code page"
      exit 77
    fi
    reader=${CFGLIFT_LINE_READER:?names the line editor program}
    start 80 24 "sh -c 'LANG=C.UTF-8 $runner \"$reader\" line.txt eof; echo done; exec sleep 600'"
    sleep 0.5
    for key in c a f é BSpace é; do
      if [ "$key" == BSpace ]; then tmux_ send-keys -t check BSpace; else tmux_ send-keys -t check -l "$key"; fi
      sleep 0.1
    done
    tmux_ send-keys -t check Enter
    sleep 0.2
    tmux_ send-keys -t check C-z
    wait_row done
    capture
    expect_sequence "café" "finished" "done"
    [ "$(od -An -tx1 "$work/line.txt" | tr -d ' \n')" == "636166c3a90d0a1a" ] ||
      fail "the line is $(od -An -tx1 "$work/line.txt")"
    ;;
  *)
    echo "unknown check '$check'"
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
  screen
  exit 1
fi
echo "ok ($check)"
