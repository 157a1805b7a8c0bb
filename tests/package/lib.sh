# What the install and package tests add to what they share with the window tests (name, fail,
# bytes, the traps): a work folder outside the source and build trees that goes away however the
# test ends. Sourced (POSIX sh).

. "$(dirname "$0")/../window/lib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quelp-$name.XXXXXX")
# In place of the window tests' own, for the trap on every way out.
cleanup() {
    rm -rf "$work"
}

# A visit of the terminal on the demo's first competition, replayed: 123 into its first rank,
# 045 into its second (the rehearsal replays it too). Found from the test's own place, which a
# test leaves by cd.
terminal_visit=$(cd "$(dirname "$0")/.." && pwd)/terminal_visit.txt
visit_script() {
    cat "$terminal_visit"
}

# Runs the command $@ as root in a root of its own: the machine's file system under an overlay
# whose changes stay in memory, in mount and network namespaces of the command's own, with /tmp
# and /run fresh and $work bound at its place (and the source tree, when /tmp or /run holds it),
# so that what the command installs or changes never reaches the machine (nor another suite's
# root) and is gone when it ends. The network namespace keeps an X server inside (whose /tmp
# holds no other server's lock) from taking the abstract socket of one outside, and shows that
# an install there downloads nothing. Status 77 where no such root can be made here (not root,
# no unshare, no overlay file system, or a / that is no mount point, as in a plain chroot, whose
# mounts cannot be kept from the machine's).
in_own_root() {
    [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && mountpoint -q / || return 77
    mkdir -p "$work/own-root"
    tree=$(CDPATH= cd "$here/../.." && pwd)
    unshare --mount --net --propagation private sh -eu -c '
        layers=$1 work=$2 tree=$3
        shift 3
        mount -t tmpfs -o mode=0755 own-root "$layers" || exit 77
        mkdir "$layers/upper" "$layers/work" "$layers/root"
        mount -t overlay own-root -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" \
            "$layers/root" || exit 77
        root=$layers/root
        # The package database as it stands between two runs of dpkg, copied once no dpkg holds
        # its lock and none was cut short: another install on the machine meanwhile never shows.
        settled() {
            inode=$(stat -c %i /var/lib/dpkg/lock)
            ! grep -q ":$inode " /proc/locks && [ -z "$(ls /var/lib/dpkg/updates)" ]
        }
        deadline=$(($(date +%s) + 300))
        until settled && cp -a /var/lib/dpkg "$layers/dpkg" && settled &&
            [ -z "$(ls "$layers/dpkg/updates")" ]; do
            rm -rf "$layers/dpkg"
            [ "$(date +%s)" -le "$deadline" ] || { echo "dpkg never settled" >&2; exit 1; }
            sleep 1
        done
        mount --bind "$layers/dpkg" "$root/var/lib/dpkg"
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        mount --rbind /sys "$root/sys"
        mount -t tmpfs -o mode=1777 tmp "$root/tmp"
        mount -t tmpfs -o mode=0755 run "$root/run"
        case $tree in
        /tmp/* | /run/*)
            mkdir -p "$root$tree"
            mount --bind "$tree" "$root$tree"
            ;;
        esac
        mkdir -p "$root$work"
        mount --bind "$work" "$root$work"
        exec chroot "$root" "$@"' sh "$work/own-root" "$work" "$tree" "$@"
}
