#!/usr/bin/env bash
# What the program shows in a real terminal. tmux runs it in a pane of a
# given size; once it has ended, the pane's rows, their colours and the
# cursor are read back and compared with what a user must see.
#
#   screen_check.sh CHECK
#
# CFGLIFT_EXE names the program (default: CFGLIFT_DEFAULT_EXE, the one just
# built); CFGLIFT_RUNNER, if set, is put in front of it (for instance a
# Windows program loader). CFGLIFT_SCREEN_TIMEOUT is how many seconds a run
# may take (default 30).
set -uo pipefail

check=${1:?which check}
exe=${CFGLIFT_EXE:-${CFGLIFT_DEFAULT_EXE:?set CFGLIFT_EXE}}
runner=${CFGLIFT_RUNNER:-}
# Whether the program is a Windows one (under wine); a Linux build for
# another processor runs through its emulator as a Linux program.
windows=
[ "$(head -c 2 "$exe" 2>/dev/null)" = MZ ] && windows=1
timeout=${CFGLIFT_SCREEN_TIMEOUT:-30}
# The pane runs in a folder of its own.
if [ -e "$exe" ]; then exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"; fi

work=$(mktemp -d)
socket="$work/tmux.socket"
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT

TITLE="CFGLIFT.EXE For Quorvex for Tessaly"
UPGRADES="Upgrades Quorvex 1.11 to 1.20 Config Files"
NOTICE1="Copyright (C) Tessaly Software. All rights reserved."
NOTICE2="For use with licensed installations of Quorvex only."
USAGE="USE: CFGLIFT.EXE <old_configfile> <new_configfile>"
DONE="Upgrade completed!"
BANNER=("" "$TITLE" "$UPGRADES" "$NOTICE1" "$NOTICE2" "")

failures=0
fail() {
  echo "FAIL ($check${row_name:+/$row_name}): $*"
  failures=$((failures + 1))
}

# run WIDTH HEIGHT SHELL-TEXT: runs the text in a fresh pane, in the folder
# $pane_folder (default: the work folder); "program" inside it stands for the
# program with its runner, "$exe" for the program alone. The pane stays open
# after the run, with nothing more written to it.
run() {
  local width=$1 height=$2 text=$3
  {
    echo "cd '${pane_folder:-$work}' || exit 1"
    echo "exe='$exe'"
    echo "runner='$runner'"
    echo "program() { $runner '$exe' \"\$@\"; }"
    echo "$text"
    echo "echo \$? > '$work/status'"
    echo "exec sleep 600"
  } >"$work/pane.sh"
  rm -f "$work/status"
  printf 'set -g status off\nset -g history-limit 100\n' >"$work/tmux.conf"
  tmux -S "$socket" -f "$work/tmux.conf" new-session -d -x "$width" -y "$height" -s check "sh '$work/pane.sh'"
  local waited=0
  while [ ! -s "$work/status" ]; do
    sleep 0.1
    waited=$((waited + 1))
    if [ "$waited" -gt $((timeout * 10)) ]; then
      fail "the run did not end within ${timeout}s"
      screen
      return 1
    fi
  done
  status=$(cat "$work/status")
  mapfile -t rows < <(tmux -S "$socket" capture-pane -p -t check)
  mapfile -t coloured < <(tmux -S "$socket" capture-pane -p -e -t check)
  read -r cursor_x cursor_y < <(tmux -S "$socket" display -p -t check '#{cursor_x} #{cursor_y}')
  while [ "${#rows[@]}" -lt "$height" ]; do rows+=(""); done
}

screen() {
  echo "--- screen (cursor ${cursor_x:-?},${cursor_y:-?}) ---"
  local i
  for i in "${!rows[@]}"; do printf '%2d|%s\n' "$i" "${rows[$i]}"; done
}

# expect_rows FIRST LINE...: the rows from FIRST on are exactly these lines.
expect_rows() {
  local row=$1
  shift
  local line
  for line in "$@"; do
    [ "${rows[$row]-}" == "$line" ] || fail "row $row is '${rows[$row]-}', not '$line'"
    row=$((row + 1))
  done
}

expect_blank_from() {
  local row
  for ((row = $1; row < ${#rows[@]}; row++)); do
    [ -z "${rows[$row]}" ] || fail "row $row is '${rows[$row]}', not empty"
  done
}

expect_cursor() {
  [ "$cursor_x $cursor_y" == "$1 $2" ] || fail "cursor at $cursor_x,$cursor_y, not $1,$2"
}

expect_status() {
  [ "$status" == "$1" ] || fail "exit code $status, not $1"
}

# The messages are in the terminal's own colours: no colour change at all.
expect_native_colours() {
  local line
  for line in "${coloured[@]}"; do
    case "$line" in *$'\e['*) fail "a colour change in '$line'" ;; esac
  done
}

# The rows a line of text takes in a window WIDTH wide: a line exactly as
# wide as the window is followed by an empty row.
wrap() {
  local width=$1 line
  shift
  for line in "$@"; do
    local rest=$line
    [ -z "$rest" ] && echo ""
    while [ -n "$rest" ]; do
      echo "${rest:0:width}"
      rest=${rest:width}
    done
    if [ -n "$line" ] && [ $((${#line} % width)) -eq 0 ]; then echo ""; fi
  done
}

printf 'A\nB\nC\n' >"$work/old.cfg"
RECORDS=$'A\r\nB\r\n23\r\nC\r\n\r\n23\r\n'

case "$check" in
  usage)
    run 80 24 'program' || exit 1
    expect_rows 0 "${BANNER[@]}" "$USAGE" ""
    expect_blank_from 8
    expect_cursor 0 8
    expect_status 0
    expect_native_colours
    ;;
  conversion)
    run 80 24 'program old.cfg new.cfg' || exit 1
    expect_rows 0 "${BANNER[@]}" "$DONE"
    expect_blank_from 7
    expect_cursor 0 7
    expect_status 0
    expect_native_colours
    [ "$(od -An -c "$work/new.cfg" 2>/dev/null)" == "$(printf '%s' "$RECORDS" | od -An -c)" ] ||
      fail "new.cfg holds '$(od -An -c "$work/new.cfg" 2>/dev/null)'"
    ;;
  failure)
    run 80 24 'program missing.cfg new.cfg' || exit 1
    expect_rows 0 "${BANNER[@]}" "Upgrade failed: cannot open missing.cfg (error 2: file not found)"
    expect_blank_from 7
    expect_cursor 0 7
    expect_status 1
    [ ! -e "$work/new.cfg" ] || fail "new.cfg was created"
    ;;
  bottom)
    # A window so small that the run itself scrolls it: the banner and the
    # last line take more rows than it has, long lines wrap. Only the last
    # rows stay, and the cursor waits on the bottom one.
    at_bottom() {
      local name=$1 want=$2 text=$3
      shift 3
      row_name=$name
      socket="$work/$name.socket"
      local expected
      # (a row cut at a blank ends in it, and tmux gives rows without trailing blanks)
      mapfile -t expected < <(wrap 40 "${BANNER[@]}" "$@" | sed 's/ *$//')
      [ "${#expected[@]}" -ge 10 ] || fail "the run does not reach the bottom row"
      if run 40 10 "$text"; then
        expect_rows 0 "${expected[@]:${#expected[@]}-9}" ""
        expect_cursor 0 9
        expect_status "$want"
        expect_native_colours
      fi
      tmux -S "$socket" kill-server 2>/dev/null
      row_name=
    }
    at_bottom usage 0 'program' "$USAGE" ""
    at_bottom failure 1 'program missing.cfg new.cfg' \
      "Upgrade failed: cannot open missing.cfg (error 2: file not found)"
    at_bottom conversion 0 'program old.cfg new.cfg' "$DONE"
    ;;
  full-terminal)
    # Under an emulator the console is the emulator's own screen buffer,
    # which starts empty whatever the terminal already shows: the run would
    # start on its top row and write over what the terminal shows there.
    if [ -n "$windows" ]; then
      echo "skipped: the emulator's console starts empty, it does not know the terminal's rows"
      exit 77
    fi
    # A full screen with the cursor on its last row: the messages scroll it.
    run 80 24 'seq 1 40; program' || exit 1
    expected=()
    for n in $(seq 26 40); do expected+=("$n"); done
    expect_rows 0 "${expected[@]}" "${BANNER[@]}" "$USAGE" "" ""
    expect_cursor 0 23
    expect_status 0
    ;;
  narrow)
    run 20 24 'program' || exit 1
    mapfile -t expected < <(wrap 20 "${BANNER[@]}" "$USAGE" "")
    expect_rows 0 "${expected[@]}"
    expect_blank_from "${#expected[@]}"
    expect_cursor 0 "${#expected[@]}"
    expect_status 0
    ;;
  records)
    # The records go through standard output between the messages.
    run 80 24 'program old.cfg' || exit 1
    expect_rows 0 "${BANNER[@]}" A B 23 C "" 23 "$DONE"
    expect_blank_from 13
    expect_cursor 0 13
    expect_status 0
    ;;
  redirected)
    run 80 24 'program old.cfg > out.txt' || exit 1
    expect_blank_from 0
    expect_cursor 0 0
    expect_status 0
    [ "$(od -An -c "$work/out.txt")" == "$(printf '%s' "$RECORDS" | od -An -c)" ] ||
      fail "out.txt holds '$(od -An -c "$work/out.txt")'"
    ;;
  messages)
    # message NAME NEEDS STATUS SHELL-TEXT LINE...: in a fresh pane and folder
    # of its own (with old.cfg of one record), the text leaves the banner and
    # these lines, wrapped at 80 columns, the cursor at the start of the row
    # after them, and the exit status. NEEDS is "any"; "mount" for a row that
    # mounts a small file system (skipped where that is not allowed); or, for
    # what only Linux itself can set up, why the row cannot run through a
    # runner (it is skipped when one is in use).
    mkdir "$work/probe"
    if mount -t tmpfs -o size=4k tmpfs "$work/probe" 2>/dev/null; then
      umount "$work/probe"
      may_mount=yes
    else
      may_mount=
    fi
    message() {
      local name=$1 needs=$2 want=$3 text=$4
      shift 4
      if [ "$needs" == mount ] && [ -z "$may_mount" ]; then
        echo "skip ($check/$name): cannot mount a small file system for the new file here (that takes root)"
        return
      fi
      if [ "$needs" != any ] && [ "$needs" != mount ] && [ -n "$windows" ]; then
        echo "skip ($check/$name): needs Linux itself: $needs"
        return
      fi
      row_name=$name
      pane_folder="$work/$name"
      socket="$work/$name.socket"
      mkdir -m 777 "$pane_folder"
      printf 'key\r\nvalue\r\n' >"$pane_folder/old.cfg"
      local before=$failures expected
      mapfile -t expected < <(wrap 80 "${BANNER[@]}" "$@")
      # A run that does not end has shown its screen already.
      if run 80 24 "$text"; then
        expect_rows 0 "${expected[@]}"
        expect_blank_from "${#expected[@]}"
        expect_cursor 0 "${#expected[@]}"
        expect_status "$want"
        expect_native_colours
        [ "$failures" -eq "$before" ] || screen
      fi
      tmux -S "$socket" kill-server 2>/dev/null
      row_name=
    }
    # Some rows run the program as nobody: the folders on the way must let it in.
    chmod 711 "$work"
    long=$(printf '%300s' '' | tr ' ' n)
    # Ten lines, of which lines 7 (300 bytes) and 9 (600 bytes) are cut.
    cut_two='long=$(printf "%300s" "" | tr " " x); printf "%s\n" 1 2 3 4 5 6 "$long" 8 "$long$long" 10 > old.cfg'
    failed="Upgrade failed:"

    message missing-old any 1 'program missing.cfg new.cfg' \
      "$failed cannot open missing.cfg (error 2: file not found)"
    message missing-folder any 1 'program nowhere/old.cfg new.cfg' \
      "$failed cannot open nowhere/old.cfg (error 3: path not found)"
    message folder-as-old any 1 'mkdir folder; program folder new.cfg' \
      "$failed cannot open folder (error 5: access denied)"
    message unreadable-old "runs the program as another user, and wine takes only a prefix of its own user" 1 \
      'chmod 200 old.cfg; cp "$exe" cfglift; setpriv --reuid=65534 --regid=65534 --clear-groups $runner ./cfglift old.cfg new.cfg' \
      "$failed cannot open old.cfg (error 5: access denied)"
    message new-in-missing-folder any 1 'program old.cfg nowhere/new.cfg' \
      "$failed cannot create nowhere/new.cfg (error 3: path not found)"
    message folder-as-new any 1 'mkdir folder; program old.cfg folder' \
      "$failed cannot create folder (error 5: access denied)"
    message disk-full any 1 'program old.cfg /dev/full' \
      "$failed cannot write /dev/full (error 112: disk full); /dev/full is incomplete"
    # A disk of one page, filled part way.
    message disk-full-part-way mount 1 \
      'seq 1 2000 > old.cfg; mkdir small; mount -t tmpfs -o size=4k tmpfs small; program old.cfg small/new.cfg; s=$?; umount small; (exit $s)' \
      "$failed cannot write small/new.cfg (error 112: disk full); small/new.cfg is incomplete"
    # 512 bytes may be written; the records take more.
    message write-part-way "a file size limit would bind the wine server it may start too, which writes the prefix's registry" 1 \
      'seq 1 100 > old.cfg; (ulimit -f 1; trap "" XFSZ; program old.cfg new.cfg)' \
      "$failed cannot write new.cfg (error 223: file too large); new.cfg is incomplete"
    # A process's own memory opens, but its first page cannot be read: no new file.
    # (wine's number for the failed read is 21, not ready)
    read_error="error 1117: device error"
    [ -n "$windows" ] && read_error="error 21: device not ready"
    message read-fails any 1 'program /proc/self/mem new.cfg' \
      "$failed cannot read /proc/self/mem ($read_error)"
    message same-name any 1 'program old.cfg old.cfg' \
      "$failed old.cfg is the same file as old.cfg"
    message same-file-spelling any 1 'program old.cfg ./old.cfg' \
      "$failed ./old.cfg is the same file as old.cfg"
    message same-file-hard-link any 1 'ln old.cfg link.cfg; program old.cfg link.cfg' \
      "$failed link.cfg is the same file as old.cfg"
    message same-file-symbolic-link any 1 'ln -s old.cfg link.cfg; program old.cfg link.cfg' \
      "$failed link.cfg is the same file as old.cfg"
    # A name shown as it was typed, in the console's own code page: on
    # Windows the name arrives in the ANSI one, where o with diaeresis is
    # another byte than in the console's.
    message umlaut-name any 1 'LANG=C.UTF-8 program nöpe.cfg new.cfg' \
      "$failed cannot open nöpe.cfg (error 2: file not found)"
    message old-name-too-long any 1 "program $long new.cfg" \
      "$failed the old file's name is longer than 255 bytes"
    message new-name-too-long any 1 "program old.cfg $long" \
      "$failed the new file's name is longer than 255 bytes"
    message one-cut-line any 0 'printf "%300s\n" x > old.cfg; program old.cfg new.cfg' \
      "$DONE" "Warning: 1 line longer than 255 bytes was cut (line 1)."
    message two-cut-lines any 0 "$cut_two; program old.cfg new.cfg" \
      "$DONE" "Warning: 2 lines longer than 255 bytes were cut (first at line 7)."
    message more-arguments any 1 'program old.cfg new.cfg third.cfg fourth.cfg' \
      "$failed 4 file names given (to upgrade each in place: --in-place)"
    # In place: a line per file, its warnings after it, the end line last.
    message in-place any 0 'printf "%300s\n" x > cut.cfg; program -i old.cfg cut.cfg' \
      "old.cfg: upgraded" "cut.cfg: upgraded" \
      "Warning: cut.cfg: 1 line longer than 255 bytes was cut (line 1)." "$DONE"
    message in-place-failed any 1 'program --in-place --backup old.cfg missing.cfg' \
      "old.cfg: upgraded, its old bytes kept as old.cfg.bak" \
      "missing.cfg: not upgraded: cannot open it (error 2: file not found)" \
      "$failed 1 of 2 files were not upgraded"
    ;;
  help)
    # The help and the version are plain lines through standard output: they
    # start where the cursor stands, begin with the console's own banner, and
    # what the shell writes next comes after them, not over them.
    run 80 24 'program --help; echo "after $?"; program --version' || exit 1
    expect_rows 0 "$TITLE" "$UPGRADES" "$NOTICE1" "$NOTICE2" "" "$USAGE" ""
    case "${rows[16]}" in "Exit codes: "*) ;; *) fail "row 16 is '${rows[16]}', not the exit codes" ;; esac
    expect_rows 18 "after 0"
    case "${rows[19]}" in "cfglift "[0-9]*) ;; *) fail "row 19 is '${rows[19]}', not the version" ;; esac
    expect_blank_from 20
    expect_cursor 0 20
    expect_status 0
    expect_native_colours
    ;;
  *)
    echo "unknown check '$check'"
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
  # A table of runs shows the screen of each failed one as it goes.
  [ "$check" == messages ] || screen
  exit 1
fi
echo "ok ($check)"
