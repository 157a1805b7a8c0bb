# What the window tests share: an X server of their own, the one program a test has running in
# the background and kills on the way out, failing under the script's name, polling a condition,
# and reading the program's window off the screen. Sourced first thing by each test, and by
# tests/package/lib.sh (POSIX sh).

here=$(CDPATH= cd "$(dirname "$0")" && pwd)
name=$(basename "$0" .sh)

# An X server of the test's own, whose screen is $1 (WIDTHxHEIGHTxDEPTH) and with the further
# options $2..., in DISPLAY from here on and stopped however the test ends. Xvfb takes the first
# display number free of another server's lock and socket and says which (-displayfd), so tests
# started side by side, or other X servers on the machine, never meet; the cookie keeps other
# users' clients out. The server never resets when its last client leaves (-noreset): a program
# started then would meet a server that is not listening, and fail to open the display. With
# xvfb_user set to a user id (as root), the server runs as that user, whose cookie file it then
# is.
xvfb_pid=
xvfb_dir=
xvfb_user=
in_xvfb() {
    xvfb_dir=$(mktemp -d "${TMPDIR:-/tmp}/quelp-xvfb-$name.XXXXXX")
    export XAUTHORITY="$xvfb_dir/auth"
    cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    # The server takes every cookie of its file, whatever display the entry names.
    : >"$XAUTHORITY"
    xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
    as_user=
    if [ -n "$xvfb_user" ]; then
        chmod 711 "$xvfb_dir"
        chown "$xvfb_user:$xvfb_user" "$XAUTHORITY"
        as_user="setpriv --reuid=$xvfb_user --regid=$xvfb_user --clear-groups"
    fi
    xvfb_screen=$1
    shift
    $as_user Xvfb -displayfd 3 -screen 0 "$xvfb_screen" -nolisten tcp -noreset -auth "$XAUTHORITY" "$@" \
        3>"$xvfb_dir/display" >"$xvfb_dir/log" 2>&1 &
    xvfb_pid=$!
    wait_for 'xvfb_ready' || fail "Xvfb did not start: $(cat "$xvfb_dir/log")"
    export DISPLAY=":$(cat "$xvfb_dir/display")"
    xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
    # xauth writes a new file, root's: the server's user keeps it readable.
    [ -z "$xvfb_user" ] || chown "$xvfb_user:$xvfb_user" "$XAUTHORITY"
    # Ready once a client with the cookie is let in, as the test's programs will be.
    wait_for 'xdotool getdisplaygeometry >/dev/null 2>&1' ||
        fail "Xvfb takes no client: $(cat "$xvfb_dir/log")"
}

xvfb_ready() {
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb ended: $(cat "$xvfb_dir/log")"
    grep -q '^[0-9][0-9]*$' "$xvfb_dir/display"
}

stop_xvfb() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=
    fi
    [ -z "$xvfb_dir" ] || rm -rf "$xvfb_dir"
}

# Headless: the dummy video driver, the sound written to nowhere, and none of the settings that
# would change the program's input, frames, mouse or card.
headless() {
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
    unset QUELP_INPUT QUELP_FRAMES QUELP_MOUSE QUELP_VIDEO
}

# Kills the processes $@ (started by the test) and reaps them.
kill_all() {
    for kill_pid in "$@"; do
        kill -9 "$kill_pid" 2>/dev/null || true
        wait "$kill_pid" 2>/dev/null || true
    done
}

# The program the test has running in the background: it never outlives the test, however the
# test ends.
pid=
cleanup() {
    kill_all $pid
    pid=
}
trap 'cleanup; stop_xvfb' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Ends the test with a message, followed by the program's log when the test names one here.
fail_log=
fail() {
    echo "$name: $*" >&2
    if [ -n "$fail_log" ] && [ -f "$fail_log" ]; then
        sed 's/^/  log: /' "$fail_log" >&2
    fi
    exit 1
}

# The time since the machine started, in milliseconds (to the hundredth of a second). The
# waits and the bounds the tests time are measured on it, not on the date, which a clock
# being set can move by any amount while a test runs.
now_ms() {
    read -r up _ </proc/uptime
    echo $((${up%.*} * 1000 + 1${up#*.} * 10 - 1000))
}

# Polls the shell command $1 every 50 ms until it holds, giving up after 30 seconds: with every
# test running at once a program can be slow to start, to show a frame or to end.
wait_for() {
    wait_deadline=$(($(now_ms) + 30000))
    until eval "$1"; do
        [ "$(now_ms)" -le "$wait_deadline" ] || return 1
        sleep 0.05
    done
}

# Waits for the program to end by itself and puts its exit status in rc.
wait_exit() {
    wait_for '! kill -0 "$pid" 2>/dev/null' || return 1
    rc=0
    wait "$pid" || rc=$?
    pid=
}

# Waits for the program's window: its id in wid, its place and size in X, Y, WIDTH and HEIGHT,
# frame pixels to window pixels in scale. A program that ends first fails the test at once,
# showing the file $1 (its messages) when given.
find_window() {
    window_log=${1:-}
    wid=
    wait_for window_shown || fail "no window"
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    scale=$((WIDTH / 320))
    [ "$scale" -ge 1 ] || fail "window of $WIDTH pixels"
}

window_shown() {
    if ! kill -0 "$pid" 2>/dev/null; then
        fail "the program ended without a window${window_log:+: $(cat "$window_log")}"
    fi
    wid=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
    [ -n "$wid" ]
}

# The pointer onto the middle of frame pixel ($1, $2).
move_to() {
    xdotool mousemove --window "$wid" $(($1 * scale + scale / 2)) $(($2 * scale + scale / 2))
}

# The kiosk full screen on a 1280x1024 screen: whether a new shot has the colour $5 (hex) in
# the $3 by $4 screen pixels from ($1, $2), and a click on frame pixel ($1, $2) of its picture,
# 320x240 frame pixels at factor 4 from (0, 32).
has_colour() {
    shoot || return 1
    convert "$shot" -crop "$3x$4+$1+$2" +repage -format '%c' histogram:info: | grep -qi "#$5"
}

click_frame() {
    xdotool mousemove $(($1 * 4 + 2)) $((32 + $2 * 4 + 2))
    xdotool click 1
}

# The terminal's list of the clear key list $1 into $2, as the organisers make it, by the
# quelp-assets beside $kiosk.
terminal_list() {
    "$(dirname "$kiosk")/quelp-assets" terminal-list "$1" "$2" >"$2.out" 2>&1 ||
        fail "terminal-list: $(cat "$2.out")"
}

# Whether the screen differs from the one the last call saw, which it then keeps: the kiosk
# records no frame of its text screens, so a test sees them change on the screen alone.
screen_changed() {
    import -window root -depth 8 "rgb:$shot.rgb" 2>/dev/null || return 1
    if cmp -s "$shot.rgb" "$shot.last.rgb"; then
        return 1
    fi
    mv "$shot.rgb" "$shot.last.rgb"
}

# Fails unless every frame recorded in the folder $1 is the scene's, 320 pixels wide (in its PNG
# header): none of a text screen, where keys are typed.
only_scene_frames() {
    for f in "$1"/*.png; do
        [ -e "$f" ] || continue
        [ "$(bytes "$f" 16 4)" = "0 0 1 64" ] || fail "a frame of a text screen was recorded: $f"
    done
}

# The terminals that ran against the ballot folder $1 enrolled into $2, as the organisers do.
enrol() {
    "$(dirname "$kiosk")/quelp-assets" enrol "$1" "$2" >"$2.out" 2>&1 ||
        fail "enrol: $(cat "$2.out")"
}

# Starts the kiosk $kiosk named $1 in data folder $2 on ballot folder $3 with the input script
# $4, headless in the background, on the terminal's list $out/terminal-keys.txt: its process in
# pid, its messages in $out/$1.err, which a failure shows. $kiosk_env, when set, is a command the
# kiosk runs under (env with settings of its own).
kiosk_env=
start_kiosk() {
    # shellcheck disable=SC2086
    (cd "$2" && QUELP_INPUT="$4" exec $kiosk_env "$kiosk" --keys "$out/terminal-keys.txt" --ballots "$3" \
        --spool "$out/spool-$1" --name "$1" --windowed >"$out/$1.out" 2>"$out/$1.err") &
    pid=$!
    fail_log=$out/$1.err
}

# Stops the kiosk of process $1 as an organiser does (SIGTERM) and waits for its end; it leaves
# $kiosks, the test's list of the kiosks it still has running.
kiosks=
stop() {
    stopping=$1
    kill -s TERM "$stopping"
    wait_for '! kill -0 "$stopping" 2>/dev/null' || fail "SIGTERM did not end kiosk $stopping"
    wait "$stopping" || fail "kiosk $stopping ended with status $?"
    kiosks=$(echo "$kiosks" | sed "s/ $stopping\b//")
}

# Kills the kiosk of process $1 outright (a terminal that dies); it leaves $kiosks. One that
# ended and was waited for only leaves the list: its number may be another process's by now.
kill_kiosk() {
    kill_all "$1"
    forget_kiosk "$1"
}
forget_kiosk() {
    kiosks=$(echo "$kiosks" | sed "s/ $1\b//")
}

# A visit by key $2 from script time $1 in data folder $3: the first competition's first place
# given the digits $4, Esc at script time $5, then a key to leave "vote saved".
first_place_visit() {
    nx=$(($(int32 "$3/quelp.cmp" 4) + 4))
    ny=$(($(int32 "$3/quelp.cmp" 8) + 4))
    echo "$1 text $2"
    echo "$(($1 + 300)) key enter"
    echo "$(($1 + 700)) move $nx $ny"
    echo "$(($1 + 1000)) press left"
    echo "$(($1 + 1100)) release left"
    echo "$(($1 + 1400)) move 110 160"
    echo "$(($1 + 1700)) press left"
    echo "$(($1 + 1800)) release left"
    echo "$(($1 + 2100)) text $4"
    echo "$5 key esc"
    echo "$(($5 + 400)) key space"
}

# In the ballot folder $out/ballots: the ballots terminal $1 (a plain name, its own tag)
# delivered, its status, and whether that says it shows $2.
delivered() {
    find "$out/ballots/$1" -name '*.vte' 2>/dev/null | wc -l
}
status_of() {
    cat "$out/ballots/terminals/$1.status" 2>/dev/null
}
shows() {
    status_of "$1" | grep -qx "shows $2"
}

# The screen into the file $shot. Without a window manager nothing covers the program's window,
# so the screen shows exactly what the window does.
shoot() {
    import -window root "$shot" 2>/dev/null
}

# The crop geometry, on the screen, of the $3 by $4 frame pixels from frame pixel ($1, $2).
frame_area() {
    echo "$(($3 * scale))x$(($4 * scale))+$((X + $1 * scale))+$((Y + $2 * scale))"
}

# A new shot, then the values of the ImageMagick format $4 over the $3 by $3 frame pixels
# centred on frame pixel ($1, $2).
sample_square() {
    shoot || return 1
    convert "$shot" -crop "$(frame_area $(($1 - $3 / 2)) $(($2 - $3 / 2)) "$3" "$3")" +repage \
        -format "$4" info:
}

# The window's part of the last shot into the file $1.
keep_window() {
    convert "$shot" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"
}

# The bytes of file $1 as decimal numbers on one line: from offset $2 (0 when left out), $3 of
# them (all to the end when left out).
bytes() {
    od -An -v -t u1 -j "${2:-0}" ${3:+-N "$3"} "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
}

# The 32-bit integer at offset $2 of file $1: od reads the machine's byte order, little-endian
# like the files on the PCs these tests run on.
int32() {
    od -An -t d4 -j "$2" -N 4 "$1" | tr -d ' '
}
