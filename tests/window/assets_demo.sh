#!/bin/sh
# The terminal on the generated demo set under Xvfb: the light lights the scene where the
# pointer is and leaves the far side dim, and a vote typed into a rank field shows its digits
# and reaches the ballot file.
# Usage: assets_demo.sh <quelp binary> <demo set directory> <work directory>
set -eu

. "$(dirname "$0")/lib.sh"
quelp=$(realpath "$1")
demo=$(realpath "$2")
work=$(realpath -m "$3")
in_xvfb 1024x768x24
shot=$work/shot.png

# Mean brightness (0..255) and mean green minus mean red of a 5 by 5 area of the frame
# around scene pixel ($1, $2).
sample() {
    sample_square "$1" "$2" 5 '%[fx:int(255*mean)] %[fx:int(255*(mean.g-mean.r))]'
}

bright_at() {
    set -- $(sample "$1" "$2") || return 1
    [ "$1" -gt 120 ]
}

dim_at() {
    set -- $(sample "$1" "$2") || return 1
    [ "$1" -lt 80 ]
}

# Over a twentieth of the digit block of rank field $1 is strongly green: its digits are shown
# (the lit field itself is never that green).
digits_in_field() {
    shoot || return 1
    g=$(convert "$shot" -crop "$(frame_area 86 $((150 + 22 * $1 + 2)) 48 17)" +repage \
        -fx 'g-r>0.4' -format '%[fx:int(1000*mean)]' info:) || return 1
    [ "$g" -gt 50 ]
}

# The terminal reads the button's state when it gets to it, so the button stays down until
# the press has shown its effect (the condition $3).
press_at() {
    move_to "$1" "$2"
    xdotool mousedown 1
    wait_for "$3" || { xdotool mouseup 1; return 1; }
    xdotool mouseup 1
}

# Digits d of rank r of competition c in the ballot file, as "a b c".
ballot_digits() {
    bytes "$work/quelp.vte" $((9 * $1 + 3 * $2)) 3
}

rm -rf "$work"
mkdir -p "$work"
cp "$demo"/* "$work"/
cd "$work"
# The disk driver counts as a sound card, so the terminal starts without its setup screen.
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" QUELP_SCALE=2 "$quelp" \
    >"$work/stdout.txt" 2>"$work/stderr.txt" &
pid=$!
find_window "$work/stderr.txt"
[ "$scale" -eq 2 ] || fail "window of $WIDTH pixels at scale 2"

# Plain plate on the left, plain well of the names on the right.
move_to 40 135
wait_for "bright_at 40 135 && dim_at 290 66" || fail "light at the left: left not lit or right not dim"
keep_window "$work/light-left.png"
move_to 290 66
wait_for "bright_at 290 66 && dim_at 40 135" || fail "light at the right: right not lit or left not dim"
keep_window "$work/light-right.png"

# The second competition: its stored numbers (zeros) appear in the fields. Then the second
# rank field: it empties while it waits for three keys, and the digits show after the third.
press_at 175 81 "digits_in_field 0" || fail "selecting a competition shows no digits"
press_at 110 182 "! digits_in_field 1" || fail "the rank field did not empty for the entry"
xdotool key 5 0 7
wait_for '[ "$(ballot_digits 1 1)" = "5 0 7" ]' || fail "ballot holds $(ballot_digits 1 1), not 5 0 7"
move_to 100 160
wait_for "digits_in_field 1" || fail "no digits in the second rank field"
keep_window "$work/voted.png"

xdotool key Escape
wait_exit || fail "Esc did not end the terminal"
[ "$(ballot_digits 1 1)" = "5 0 7" ] || fail "ballot lost the vote at the end"
echo "assets_demo: screenshots in $work"
