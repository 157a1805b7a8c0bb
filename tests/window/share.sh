# A ballot folder that fails on the test's word, for the kiosk's tests: share_fs mounted at
# $share over the backing folder $backing, its mode ("ok", "hang", "readonly") in $control.
# Sourced after lib.sh (POSIX sh); the test calls mount_share, then share_mode as it goes.
# A machine without FUSE skips the test (status 77); the mount never outlives the test.

share_pid=
# A second kiosk the test runs beside $pid, stopped on the way out like it.
other_pid=
# Mounts share_fs ($1) at $2/share over $2/backing.
mount_share() {
    backing=$2/backing
    share=$2/share
    control=$2/control
    mkdir -p "$backing" "$share"
    echo ok >"$control"
    [ -e /dev/fuse ] || { echo "$name: no /dev/fuse: skipped"; exit 77; }
    "$1" "$backing" "$control" "$share" 2>"$2/share_fs.err" &
    share_pid=$!
    trap 'share_answers; cleanup; stop_other; unmount_share; stop_xvfb' EXIT
    wait_for 'grep -q " $share fuse" /proc/mounts || ! kill -0 "$share_pid" 2>/dev/null' || true
    if ! grep -q " $share fuse" /proc/mounts; then
        echo "$name: FUSE does not mount here ($(cat "$2/share_fs.err")): skipped"
        exit 77
    fi
}

share_mode() {
    echo "$1" >"$control"
}

# On the way out the share answers first: a process in a call it holds cannot end.
share_answers() {
    [ -z "$share_pid" ] || echo ok >"$control"
}

stop_other() {
    kill_all $other_pid
    other_pid=
}

# Unmounts, and ends share_fs if the unmount could not (a file still open there).
unmount_share() {
    if [ -n "$share_pid" ]; then
        fusermount3 -u "$share" 2>/dev/null || umount -l "$share" 2>/dev/null || true
        kill "$share_pid" 2>/dev/null || true
        wait "$share_pid" 2>/dev/null || true
        ! grep -q " $share fuse" /proc/mounts || umount -l "$share" 2>/dev/null || true
        share_pid=
    fi
}
