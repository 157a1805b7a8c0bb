#!/bin/sh
# The Debian package: made by CPack from the build, holding exactly what the install holds under
# /usr and the system's files of the kiosk's service, a manual page for every program,
# dependencies that are the libraries the programs link (as dpkg-shlibdeps found them), the font
# the data tool draws with and adduser, what the kiosk's session runs recommended, programs
# hardened and stripped as Debian's are, lintian clean with --pedantic. Then installed, used and
# purged in a root of its own (deb_installed.sh), where the machine allows one.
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
# The system's files, which no install under a prefix has: the service, its settings, lintian's.
{
    (cd "$work/stage" && find . ! -type d | sed 's|^\./||')
    printf '%s\n' etc/quelp/kiosk.conf lib/systemd/system/quelp-kiosk.service \
        usr/share/lintian/overrides/quelp etc/X11/quelp-kiosk.conf etc/sysctl.d/50-quelp-kiosk.conf \
        etc/systemd/system/ctrl-alt-del.target lib/systemd/system/session-.scope.d/50-quelp-kiosk.conf
} | sort >"$work/stage.txt"
diff "$work/stage.txt" "$work/deb.txt" >"$work/diff.txt" ||
    fail "the package holds other files than the install and the service's: $(cat "$work/diff.txt")"
dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles | sort >"$work/conffiles.txt"
grep '^etc/' "$work/stage.txt" | sed 's|^|/|' | diff - "$work/conffiles.txt" >"$work/diff.txt" ||
    fail "the files in /etc are not the conffiles: $(cat "$work/diff.txt")"
[ "$(dpkg-deb -c "$deb" | awk '$6 == "./etc/quelp/kiosk.conf" { print $1 }')" = -rw------- ] ||
    fail "the settings, which hold the organisers' code, are not root's alone"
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
printf 'fonts-dejavu-core\nadduser\n' >"$work/expected.txt"
for library in $(cat "$work/needed.txt"); do
    holder=$(dpkg -S "*/$multiarch/$library" 2>/dev/null | sed 's/[:,].*//' | head -n 1)
    [ -n "$holder" ] || fail "no installed package holds $library"
    echo "$holder" >>"$work/expected.txt"
done
sort -u -o "$work/expected.txt" "$work/expected.txt"
dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u >"$work/depends.txt"
diff "$work/expected.txt" "$work/depends.txt" >"$work/diff.txt" ||
    fail "Depends is not the libraries' packages, the font and adduser: $(cat "$work/diff.txt")"
dpkg-deb -f "$deb" Depends | grep -q '(>= ' || fail "Depends without the versions shlibdeps gives"

for recommended in xserver-xorg kbd alsa-utils; do
    dpkg-deb -f "$deb" Recommends | tr ',' '\n' | grep -qx " *$recommended" ||
        fail "Recommends lacks $recommended, which the kiosk's session runs: $(dpkg-deb -f "$deb" Recommends)"
done
dpkg-deb -I "$deb" >"$work/info.txt"
for program in quelp quelp-kiosk quelp-assets quelp-tally; do
    grep -qw "$program" "$work/info.txt" || fail "the description does not name $program"
    zcat "$work/root/usr/share/doc/quelp/changelog.gz" | grep -qw "$program" ||
        fail "the changelog does not name $program"
done

# The service as systemd reads it, not a line of it ignored or questioned (its manual page and
# the session it starts, not installed here, are looked for in the package's own root below).
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify --man=no "$work/root/lib/systemd/system/quelp-kiosk.service" \
        2>&1 | grep -v '^quelp-kiosk.service: Command /usr/libexec/quelp/kiosk-session is not executable' \
        >"$work/verify.txt" || true
    [ ! -s "$work/verify.txt" ] || fail "systemd-analyze verify: $(cat "$work/verify.txt")"
fi

# Hardened as dpkg-buildflags has it, stripped as Debian strips, lintian clean with its pedantic
# and informational tags too, the package's overrides each saying why. The sanitizer build is
# instrumented instead of hardened and never shipped: lintian's errors and warnings alone there.
lintian_fails=error,warning
if ! grep -q '^QUELP_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
    lintian_fails=error,warning,info,pedantic
    for program in "$work"/root/usr/bin/*; do
        what=$(basename "$program")
        readelf -lW "$program" | grep -q GNU_RELRO || fail "$what: no relro"
        readelf -dW "$program" | grep -Eq 'FLAGS.*(BIND_NOW|NOW)' || fail "$what: no bindnow"
        readelf -sW --dyn-syms "$program" | grep -q __stack_chk_fail ||
            fail "$what: no stack protector"
        readelf -sW --dyn-syms "$program" | grep -Eq '__[a-z]+_chk@' || fail "$what: not fortified"
        ! readelf -SW "$program" | grep -Eq '\.comment|\.symtab' ||
            fail "$what: .comment or symbols left"
    done
fi
lintian --pedantic -I --fail-on "$lintian_fails" "$deb" >"$work/lintian.txt" 2>&1 ||
    fail "lintian: $(cat "$work/lintian.txt")"
grep '^[EWIP]:' "$work/lintian.txt" || true

rc=0
in_own_root sh "$here/deb_installed.sh" "$deb" "$version" || rc=$?
case $rc in
0) ;;
77) echo "$name: not installed: no root of its own here (needs root, unshare, overlayfs and a /" \
    "that is a mount point, which a plain chroot's is not)" ;;
*) exit "$rc" ;;
esac
echo "$name: built and checked"
