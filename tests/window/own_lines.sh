#!/bin/sh
# Only the terminal's own lines on standard error, on a machine without a sound card and without
# XDG_RUNTIME_DIR: no line of ALSA's, Wayland's or SDL's. Each case's standard error is compared
# line by line with what the terminal says itself. No card is made sure of on any machine: ALSA
# is pointed at a card that does not exist, PulseAudio and PipeWire at servers that do not.
# Usage: own_lines.sh <quelp binary> <demo data directory>
set -eu

. "$(dirname "$0")/lib.sh"
quelp=$1
demo=$2
in_xvfb 1024x768x24

work=$(mktemp -d "${TMPDIR:-/tmp}/quelp-$name.XXXXXX")
trap 'cleanup; stop_xvfb; rm -rf "$work"' EXIT
headless
unset SDL_VIDEODRIVER SDL_AUDIODRIVER SDL_DISKAUDIOFILE XDG_RUNTIME_DIR WAYLAND_DISPLAY
export ALSA_CARD=quelp-no-card PULSE_SERVER="unix:$work/no-pulse" PIPEWIRE_REMOTE=quelp-no-pipewire

# The sound setup that a machine without a card shows first, confirmed on "No sound", then a
# visit that ends with Esc.
printf '300 key enter\n1500 key esc\n' >"$work/setup.txt"
printf '300 key esc\n' >"$work/esc.txt"

# Case $1: the terminal run in a copy of the demo set with the environment $4, its exit status
# must be $2 and its standard error exactly the lines of $3 (none when empty).
case_of() {
    rm -rf "$work/set"
    cp -r "$demo" "$work/set"
    rc=0
    (cd "$work/set" && env $4 timeout 60 "$quelp" >"$work/out.txt" 2>"$work/err.txt") || rc=$?
    [ "$rc" -eq "$2" ] || fail "$1: exit status $rc: $(cat "$work/err.txt")"
    printf '%s' "$3" >"$work/expected.txt"
    [ -z "$3" ] || echo >>"$work/expected.txt"
    diff "$work/expected.txt" "$work/err.txt" >"$work/diff.txt" ||
        fail "$1: standard error, expected < > found: $(cat "$work/diff.txt")"
}

case_of "the X display, no card" 0 "" "SDL_VIDEODRIVER=x11 QUELP_INPUT=$work/setup.txt"
case_of "no display, the disk driver" 0 "" \
    "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null QUELP_INPUT=$work/esc.txt"
case_of "no display at all" 30 \
    "quelp: cannot open the display: no display found (set DISPLAY, or SDL_VIDEODRIVER=dummy to run without one)" \
    "-u DISPLAY QUELP_INPUT=$work/esc.txt"
echo "$name: only the terminal's own lines, without a card, a display or XDG_RUNTIME_DIR"
