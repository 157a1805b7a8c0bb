#!/bin/sh
# The Debian package: made by CPack from the build, holding exactly what the install holds under
# /usr, a manual page for every program, dependencies that are the libraries the programs link
# (as dpkg-shlibdeps found them) and the font the data tool draws with, no error from lintian.
# As root, and where no quelp is installed already, it is installed with apt-get, used, and
# removed again.
# Usage: deb_package.sh <cmake> <cpack> <build tree> <project version>
set -eu

. "$(dirname "$0")/lib.sh"
cmake=$1
cpack=$2
build=$3
version=$4

"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.txt" 2>&1 ||
    fail "cpack: $(cat "$work/cpack.txt")"
deb=$work/out/quelp_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/out")"

# The files: those of an install under /usr, each where Debian has it.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$work/deb.txt"
DESTDIR=$work/stage "$cmake" --install "$build" --prefix /usr >"$work/install.txt" 2>&1 ||
    fail "install: $(cat "$work/install.txt")"
(cd "$work/stage" && find . ! -type d | sed 's|^\./||' | sort) >"$work/stage.txt"
diff "$work/stage.txt" "$work/deb.txt" >"$work/diff.txt" ||
    fail "the package holds other files than the install: $(cat "$work/diff.txt")"
grep -q '^usr/bin/' "$work/deb.txt" || fail "no programs in usr/bin"
for program in $(sed -n 's|^usr/bin/||p' "$work/deb.txt"); do
    grep -qx "usr/share/man/man1/$program.1.gz" "$work/deb.txt" || fail "$program: no manual page"
done
for file in usr/share/doc/quelp/copyright usr/share/doc/quelp/changelog.gz \
    usr/share/quelp/assets/layout.txt usr/share/quelp/demo/quelp.gfx; do
    grep -qx "$file" "$work/deb.txt" || fail "the package lacks $file"
done

# Depends: the packages of the libraries the programs need, and the font; nothing else.
dpkg-deb -x "$deb" "$work/root"
for program in "$work"/root/usr/bin/*; do
    readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
done | sort -u >"$work/needed.txt"
[ -s "$work/needed.txt" ] || fail "the programs need no libraries?"
# The machine's own libraries, not those of another architecture beside them (lib32, i386).
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
echo fonts-dejavu-core >"$work/expected.txt"
for library in $(cat "$work/needed.txt"); do
    holder=$(dpkg -S "*/$multiarch/$library" 2>/dev/null | sed 's/[:,].*//' | head -n 1)
    [ -n "$holder" ] || fail "no installed package holds $library"
    echo "$holder" >>"$work/expected.txt"
done
sort -u -o "$work/expected.txt" "$work/expected.txt"
dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u >"$work/depends.txt"
diff "$work/expected.txt" "$work/depends.txt" >"$work/diff.txt" ||
    fail "Depends is not the libraries' packages and the font: $(cat "$work/diff.txt")"
dpkg-deb -f "$deb" Depends | grep -q '(>= ' || fail "Depends without the versions shlibdeps gives"

# lintian: no error. Its warnings are shown in the test's output.
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || fail "lintian: $(cat "$work/lintian.txt")"
grep '^[EW]:' "$work/lintian.txt" || true

if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null || dpkg -s quelp >/dev/null 2>&1; then
    echo "$name: not installed here (needs root, and no quelp installed already)"
    exit 0
fi
installed=yes
cleanup() {
    if [ "$installed" = yes ]; then
        apt-get remove --purge -y -o DPkg::Lock::Timeout=300 quelp >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=300 \
    "$deb" >"$work/apt.txt" 2>&1 || fail "apt-get install: $(cat "$work/apt.txt")"
[ "$(dpkg-query -W -f '${Version}' quelp)" = "$version" ] || fail "another version installed"

# Used as installed: a data set, a visit on it, the tally, the manual.
cd "$work"
/usr/bin/quelp-assets demo set >demo.txt 2>&1 || fail "demo: $(cat demo.txt)"
visit_script >visit.txt
(cd set && env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null \
    QUELP_INPUT=../visit.txt /usr/bin/quelp >../visit.out 2>../visit.err) ||
    fail "visit: $(cat visit.err)"
[ "$(bytes set/quelp.vte 0 6)" = "1 2 3 0 4 5" ] || fail "visit: $(bytes set/quelp.vte 0 6)"
/usr/bin/quelp-tally -c set/quelp.cmp set/quelp.vte >tally.txt 2>&1 || fail "tally: $(cat tally.txt)"
grep -q '#123 *3 pts' tally.txt || fail "tally: $(cat tally.txt)"
[ "$(man -w quelp-assets)" = /usr/share/man/man1/quelp-assets.1.gz ] || fail "man finds no page"

apt-get remove --purge -y -o DPkg::Lock::Timeout=300 quelp >"$work/remove.txt" 2>&1 ||
    fail "apt-get remove: $(cat "$work/remove.txt")"
installed=no
! dpkg -s quelp >/dev/null 2>&1 && [ ! -e /usr/bin/quelp ] && [ ! -e /usr/share/quelp ] ||
    fail "not all gone after the removal"
echo "$name: built, checked, installed, used and removed"
