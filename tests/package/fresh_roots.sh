#!/bin/sh
# The README's commands as a newcomer meets them, on fresh Debian 12 roots made by mmdebstrap
# from the machine's own apt sources, side by side:
# - root A has only make and git, and the source tree as it is, checked out under /tmp and
#   entered with a plain chroot (its / no mount point): `make run` (the terminal headless, the
#   sound setup of a machine without a card confirmed, then Esc), its standard error the
#   terminal's own lines only, then `make package`; then, with the tools they need, the tests
#   whose place matters (the package's, the full disk's, the rehearsals') each pass or skip
#   saying why, and with A's root bound on itself the package test installs its package in a
#   root of its own from that checkout under /tmp;
# - root B, a bare Debian, takes the .deb from A with `apt-get install`, as a terminal does;
#   there the installed quelp-assets makes a data set, which the installed terminal runs.
# Nothing is shared between the roots nor kept from an earlier run but the .deb: every package
# each root has, apt-get found and installed there. The figures (how long, how many packages)
# are printed. Skipped (status 77) without root, mmdebstrap, or a registry the sources reach.
# Usage: fresh_roots.sh <source tree>
set -eu

. "$(dirname "$0")/lib.sh"
source=$(cd "$1" && pwd)
[ "$(id -u)" = 0 ] || { echo "$name: skipped: making a root needs root"; exit 77; }
command -v mmdebstrap >/dev/null || { echo "$name: skipped: no mmdebstrap"; exit 77; }
sources=$(ls /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[ -n "$sources" ] || { echo "$name: skipped: the machine has no apt sources"; exit 77; }

# The tree as git has it, changes not yet committed included; the build folders are ignored.
git -C "$source" ls-files -z --cached --others --exclude-standard |
    (cd "$source" && xargs -0 tar -cf "$work/tree.tar" --no-recursion --)

# The terminal's input: the sound setup's Enter on "No sound", then Esc in the visit.
printf '300 key enter\n1500 key esc\n' >"$work/input.txt"

# Root A's work, in mmdebstrap's hooks ($1 the root, everything mounted as in a chroot).
cat >"$work/a.sh" <<'END'
set -eu
root=$1 work=$2
touch "$work/a.bootstrapped"
echo "base $(chroot "$root" dpkg-query -W -f '${db:Status-Status}\n' | grep -cx installed)" >>"$work/a.packages"
mkdir -p "$root/tmp/quelp"
tar -xf "$work/tree.tar" -C "$root/tmp/quelp"
cp "$work/input.txt" "$root/root/input.txt"
in_a() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
        SDL_VIDEODRIVER=dummy QUELP_INPUT=/root/input.txt sh -c "cd /tmp/quelp && $1"
}
in_a "make run JOBS=$(nproc)" >"$work/a-run.txt" 2>&1
echo "run $(($(date +%s) - $(cat "$work/started")))" >>"$work/marks.txt"
echo "run $(chroot "$root" dpkg-query -W -f '${db:Status-Status}\n' | grep -cx installed)" >>"$work/a.packages"
in_a 'cd build/demo && ../bin/quelp >/dev/null 2>/root/terminal.err'
in_a "make package JOBS=$(nproc)" >"$work/a-package.txt" 2>&1
echo "package $(($(date +%s) - $(cat "$work/started")))" >>"$work/marks.txt"
echo "package $(chroot "$root" dpkg-query -W -f '${db:Status-Status}\n' | grep -cx installed)" >>"$work/a.packages"
cp "$root/root/terminal.err" "$work/terminal.err"
cp "$root"/tmp/quelp/build/quelp_*.deb "$work/quelp.deb.new"
mv "$work/quelp.deb.new" "$work/quelp.deb"
# The tests whose place matters, with what they need of make test's packages (the build
# configured again finds them): the rehearsals'; the package test's linter, the service's
# checker (systemd-analyze), Xvfb, xauth and xdotool for the service's command, man for the
# pages. No daemon that a package brings starts in the root (Debian's policy-rc.d).
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
in_a "make deps-rehearsal && DEBIAN_FRONTEND=noninteractive apt-get install -y lintian systemd \
    xvfb xauth xdotool man-db && make build JOBS=$(nproc)" >"$work/a-tools.txt" 2>&1
placed='^(deb_package|full_disk|rehearsal|rehearsal_smb)$'
in_a "cd build && ctest -V -R '$placed'" >"$work/a-chroot.txt" 2>&1 || true
# A's root bound on itself, as a chroot of a whole machine is entered: / is a mount point there.
mount --rbind "$root" "$root"
in_a "cd build && ctest -V -R '^deb_package$'" >"$work/a-bound.txt" 2>&1 || true
umount -l "$root"
echo "tests $(($(date +%s) - $(cat "$work/started")))" >>"$work/marks.txt"
END

# Root B's: waits for A's package (or A's end), installs it, uses it.
cat >"$work/b.sh" <<'END'
set -eu
root=$1 work=$2
touch "$work/b.bootstrapped"
echo "base $(chroot "$root" dpkg-query -W -f '${db:Status-Status}\n' | grep -cx installed)" >>"$work/b.packages"
until [ -f "$work/quelp.deb" ] || [ -f "$work/a.ended" ]; do
    sleep 1
done
[ -f "$work/quelp.deb" ] || exit 1
cp "$work/quelp.deb" "$work/input.txt" "$root/root/"
in_b() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive sh -c "cd /root && $1"
}
# What the terminal needs headless, then what it recommends as only resolved: what the kiosk's
# service runs must be there to be had.
in_b 'apt-get install -y --no-install-recommends ./quelp.deb' >"$work/b-install.txt" 2>&1
in_b 'apt-get install -s ./quelp.deb xserver-xorg kbd alsa-utils' >"$work/b-recommends.txt" 2>&1
echo "install $(chroot "$root" dpkg-query -W -f '${db:Status-Status}\n' | grep -cx installed)" >>"$work/b.packages"
in_b 'quelp-assets demo set' >"$work/b-demo.txt" 2>&1
in_b 'cd set && SDL_VIDEODRIVER=dummy QUELP_INPUT=/root/input.txt quelp >/dev/null 2>../terminal.err'
cp "$root/root/terminal.err" "$work/installed.err"
chroot "$root" getent passwd quelp-kiosk >"$work/b-user.txt"
echo "used $(($(date +%s) - $(cat "$work/started")))" >>"$work/marks.txt"
END
date +%s >"$work/started"

# Both roots side by side; each one's output in the work folder. dpkg in them skips its
# fsyncs: a root lives for one run, and unpacking is most of its time.
(mmdebstrap --variant=apt --include=make,git --format=null --dpkgopt=force-unsafe-io \
    --customize-hook="sh $work/a.sh \"\$1\" $work" bookworm /dev/null $sources \
    >"$work/a.txt" 2>&1 || echo failed >"$work/a.failed"
touch "$work/a.ended") &
a=$!
(mmdebstrap --variant=apt --format=null --dpkgopt=force-unsafe-io \
    --customize-hook="sh $work/b.sh \"\$1\" $work" bookworm /dev/null $sources \
    >"$work/b.txt" 2>&1 || echo failed >"$work/b.failed") &
b=$!
wait "$a" "$b" || true
for root in a b; do
    if [ ! -f "$work/$root.bootstrapped" ]; then
        echo "$name: skipped: mmdebstrap made no Debian 12 root from the machine's sources:"
        tail -n 5 "$work/$root.txt"
        exit 77
    fi
done

# Root A: each step's output for a step that failed.
[ ! -f "$work/a.failed" ] || {
    for step in a-run a-package a-tools a-chroot a-bound a; do
        [ -f "$work/$step.txt" ] && echo "== $step" && tail -n 40 "$work/$step.txt"
    done
    fail "root A failed"
}
grep -q '^installing:.* libsdl2-dev' "$work/a-run.txt" || fail "make run installed no libsdl2-dev?"
[ ! -s "$work/terminal.err" ] || fail "the terminal's standard error in root A: $(cat "$work/terminal.err")"
# In the plain chroot: each test passed or skipped with its reason, the package made and checked
# but installed nowhere; bound on itself, the package installed from the checkout under /tmp.
for test in deb_package full_disk rehearsal rehearsal_smb; do
    grep -Eq "Test +#[0-9]+: $test \.+ *(Passed|\*\*\*Skipped)" "$work/a-chroot.txt" ||
        fail "$test in a plain chroot: $(grep -E '^[0-9]+: ' "$work/a-chroot.txt" | tail -n 30)"
done
grep -q 'deb_package: not installed: no root of its own here' "$work/a-chroot.txt" ||
    fail "deb_package in a plain chroot does not say why it installs nothing"
grep -q 'full_disk: no mount namespace can be made here' "$work/a-chroot.txt" ||
    fail "full_disk in a plain chroot does not say why it skips"
[ "$(grep -c 'rehearsal: skipped: / is no mount point' "$work/a-chroot.txt")" = 2 ] ||
    fail "the rehearsals in a plain chroot do not say why they skip"
grep -q '100% tests passed' "$work/a-bound.txt" &&
    grep -q '^[0-9: ]*deb_installed: installed, used' "$work/a-bound.txt" ||
    fail "the package test from a checkout under /tmp: $(tail -n 20 "$work/a-bound.txt")"
[ ! -f "$work/b.failed" ] || {
    for step in b-install b-recommends b-demo b; do
        [ -f "$work/$step.txt" ] && echo "== $step" && tail -n 40 "$work/$step.txt"
    done
    fail "root B failed"
}
[ ! -s "$work/installed.err" ] || fail "the installed terminal's standard error: $(cat "$work/installed.err")"
grep -q '^quelp-kiosk:' "$work/b-user.txt" || fail "the package made no user quelp-kiosk"

echo "$name: seconds since the start, packages installed:"
sed 's/^/  /' "$work/marks.txt"
echo "  root A (make, git): $(tr '\n' ' ' <"$work/a.packages")"
echo "  root B (bare): $(tr '\n' ' ' <"$work/b.packages")"
echo "  make run installed: $(sed -n 's/^installing: //p' "$work/a-run.txt" | head -n 1)"
echo "  make package installed: $(sed -n 's/^installing: //p' "$work/a-package.txt" | head -n 1)"
