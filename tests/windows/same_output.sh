#!/usr/bin/env bash
# The Linux and the Windows build make byte-identical new files from the
# same old files.
#
#   same_output.sh LINUX-PROGRAM WINDOWS-PROGRAM RUNNER
#
# RUNNER starts the Windows program (cmake/wine-run, with WINEPREFIX set).
set -euo pipefail
linux=$1 windows=$2 runner=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

long=$(printf 'x%.0s' $(seq 300))
block=$(printf 'b%.0s' $(seq 125))
inputs=(
    "sample:$(cat "$(dirname "$0")/../../examples/sample-1.11.cfg")"
    "empty:"
    "one line:only"
    "odd lines:a\nb\nc\n"
    "CR LF and lone CRs:a\r\nb\rc\r\n\r\n"
    "Ctrl-Z ends the content:a\nb\n\032c\nd\n"
    "long lines cut:$long\n$long\nshort\n"
    "records across data areas:$block\n$block\n$block\n$block\n"
    "high bytes and control bytes:\x82\xe9\xff\n\x01\x1f\t\n"
)
failed=0
for entry in "${inputs[@]}"; do
    name=${entry%%:*}
    printf '%b' "${entry#*:}" >"$work/old.cfg"
    rm -f "$work/linux.cfg" "$work/windows.cfg"
    (cd "$work" && "$linux" old.cfg linux.cfg >/dev/null 2>&1) || true
    (cd "$work" && "$runner" "$windows" old.cfg windows.cfg >/dev/null 2>&1) || true
    if [[ ! -e $work/linux.cfg || ! -e $work/windows.cfg ]]; then
        echo "FAIL $name: a new file is missing"; failed=1
    elif ! cmp -s "$work/linux.cfg" "$work/windows.cfg"; then
        echo "FAIL $name: the new files differ"; cmp "$work/linux.cfg" "$work/windows.cfg" || true; failed=1
    else
        echo "same $name ($(stat -c %s "$work/linux.cfg") bytes)"
    fi
done
exit $failed
