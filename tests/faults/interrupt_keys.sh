#!/usr/bin/env bash
# Interrupt keys pressed in a real terminal (tmux): during a long upgrade run
# they end cfglift at once, with no completion line, no report and only whole
# 128-byte blocks in the new file; SIGTERM and SIGHUP do the same; with
# BreakCheck at 0 the keys are ignored. The terminal stays usable.
# Usage: interrupt_keys.sh CFGLIFT FAULT_PROBE
# CFGLIFT_RUNNER, when set, is the command that runs both (wine for the
# Windows build); there only what reaches a Windows program is pressed.
set -uo pipefail
cfglift=$(realpath "$1")
probe=$(realpath "$2")
runner=${CFGLIFT_RUNNER:-}
# Whether the program is a Windows one (under wine); a Linux build for
# another processor runs through its emulator as a Linux program.
windows=
[ "$(head -c 2 "$cfglift" 2>/dev/null)" = MZ ] && windows=1
work=$(mktemp -d)
socket="cfglift-keys-$$"
failures=0
trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

pane() { tmux -L "$socket" capture-pane -p -t keys; }

# Waits up to ten seconds for the pane to show `text`.
wait_for() {
  for _ in $(seq 100); do
    pane | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}

# Long enough a run that the key surely comes in the middle of it.
python3 - "$work/old.cfg" <<'EOF'
import sys
with open(sys.argv[1], "w", newline="") as old:
    for i in range(1500000):
        old.write("entry%d=some value of the old layout\r\nsecond line of record %d\r\n" % (i, i))
EOF
full=$(( $(stat -c %s "$work/old.cfg") + 1500000 * 4 ))

printf 'echo $$ > pid\nexec %s "$1" old.cfg new.cfg\n' "$runner" > "$work/run"

if [[ -n $windows ]]; then
  # The emulator's own processes, started outside the pane, so that no key
  # pressed in it reaches them.
  $runner cmd /c exit </dev/null >/dev/null 2>&1
  echo "NOTE: under a runner, Ctrl-C's exit status is the runner's (wine's default action exits with 0): not checked"
  echo "SKIP: Ctrl-\\: no console control event on Windows (wine ends the process on SIGQUIT itself, asking no handler)"
  echo "SKIP: SIGTERM, SIGHUP: wine makes no console control event of them (the signal itself kills the process)"
  echo "SKIP: Ctrl-Break: a terminal has no key that sends it"
fi

# The shell notes each command's status in a file: an interrupted command
# also cuts short whatever follows it on its line.
tmux -L "$socket" new-session -d -s keys -x 100 -y 30 "bash --norc --noprofile"
tmux -L "$socket" send-keys -t keys "cd $work && PS1='$ ' && PROMPT_COMMAND='echo \$? > status'" Enter
# Waits up to ten seconds for a condition (a command line).
wait_until() {
  for _ in $(seq 100); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}
wait_for_status() { wait_until '[[ -s "$work/status" ]]'; }
wait_for_status

# One interrupted run: `how` is a tmux key or a signal name for kill.
interrupt_run() {
  local how=$1 expect=$2
  rm -f "$work/new.cfg" "$work/pid" "$work/status"
  tmux -L "$socket" send-keys -t keys "bash run \"$cfglift\"" Enter
  for _ in $(seq 500); do
    [[ -s "$work/new.cfg" ]] && break
    sleep 0.02
  done
  if [[ ! -s "$work/new.cfg" ]]; then
    fail "$how: cfglift wrote nothing"
    return
  fi
  case $how in
    C-c | 'C-\') tmux -L "$socket" send-keys -t keys "$how" ;;
    *) kill -s "$how" "$(cat "$work/pid")" ;;
  esac
  if ! wait_for_status; then
    fail "$how: cfglift did not end"
    return
  fi
  local status
  status=$(cat "$work/status")
  [[ $expect == any || $status == "$expect" ]] || fail "$how: exit status $status, want $expect"
  pane | grep -q "Upgrade completed!" && fail "$how: the completion line appeared"
  pane | grep -q "Runtime error" && fail "$how: a fault report appeared"
  local size
  size=$(stat -c %s "$work/new.cfg")
  (( size % 128 == 0 )) || fail "$how: new file of $size bytes is not whole 128-byte blocks"
  (( size < full )) || fail "$how: the run was not interrupted ($size bytes)"
  # The status of `clear` must be in before the next run clears the file.
  rm -f "$work/status"
  tmux -L "$socket" send-keys -t keys "clear" Enter
  wait_for_status || fail "$how: the shell did not come back"
}

if [[ -z $windows ]]; then
  interrupt_run C-c 130
  interrupt_run 'C-\' 131
  interrupt_run TERM 143
  interrupt_run HUP 129
else
  interrupt_run C-c any
fi

# The terminal still takes commands after all that.
tmux -L "$socket" send-keys -t keys "echo still-usable-\$((6*7))" Enter
wait_for "still-usable-42" || fail "the terminal does not answer after the interrupts"

# Ctrl-C gives back only a terminal mode that the run set. In `cfglift OLD |
# less` the pager sets its mode after cfglift has started; that mode stays.
# A pane of its own, run by a script: an interactive shell would put its own
# mode back before anything could look. (A job in the background of a script
# has /dev/null as its input, hence the redirection.)
if [[ -z $runner ]]; then
  cat >"$work/pager-run" <<EOF
trap true INT
stty icanon echo
( sleep 0.3; stty -icanon -echo </dev/tty; : >pager-mode ) &
"$cfglift" old.cfg pager.cfg
echo \$? >pager-status.tmp; stty -a >pager-after; mv pager-status.tmp pager-status
exec sleep 600
EOF
  tmux -L "$socket" new-session -d -s pager -x 100 -y 30 -c "$work" "bash --norc --noprofile pager-run"
  wait_until '[[ -e "$work/pager-mode" && -s "$work/pager.cfg" ]]'
  tmux -L "$socket" send-keys -t pager C-c
  if ! wait_until '[[ -e "$work/pager-status" ]]'; then
    fail "pager's mode: cfglift did not end"
  else
    [[ $(cat "$work/pager-status") == 130 ]] || fail "pager's mode: exit status $(cat "$work/pager-status"), want 130"
    for flag in -icanon -echo; do
      tr ' ;' '\n\n' <"$work/pager-after" | grep -qx -- "$flag" ||
        fail "pager's mode: $flag was taken back: $(cat "$work/pager-after")"
    done
  fi
fi

# BreakCheck at 0: both keys are asked about and swallowed.
rm -f "$work/status"
tmux -L "$socket" send-keys -t keys "clear; $runner \"$probe\" interrupt-ignored" Enter
wait_for "ready" || fail "the probe did not start"
# Waits for the callback's n-th answer.
wait_for_asked() {
  for _ in $(seq 100); do
    (( $(pane | grep -c 'asked$') >= $1 )) && return 0
    sleep 0.1
  done
  return 1
}
tmux -L "$socket" send-keys -t keys C-c
wait_for_asked 1 || fail "ignored keys: Ctrl-C was not asked about"
if [[ -z $windows ]]; then
  tmux -L "$socket" send-keys -t keys 'C-\'
  wait_for_asked 2 || fail "ignored keys: Ctrl-\\ was not asked about"
fi
[[ -s "$work/status" ]] && fail "ignored keys: the probe ended"
tmux -L "$socket" send-keys -t keys C-d
wait_for_status && [[ $(cat "$work/status") == 0 ]] || fail "ignored keys: the probe did not go on to its end"
pane | grep -q "survived" || fail "ignored keys: the probe did not survive"

if (( failures > 0 )); then
  pane
  exit 1
fi
echo "all interrupt keys behaved"
