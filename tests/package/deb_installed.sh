#!/bin/sh
# The .deb installed with apt-get (in a root of its own, which deb_package.sh makes), then used as
# an organiser and a terminal use it: a data set, a visit, the tally, the manual; the kiosk's
# user made by the package, its service accepted by systemd-analyze verify, and the command the
# service starts run as that user under Xvfb with the settings of the one file an organiser
# edits, its key list readable by the kiosk's group alone; a key list it cannot read said with
# what to do. Then removed and purged: nothing left but the user.
# Usage: deb_installed.sh <.deb> <project version>
set -eu

. "$(dirname "$0")/lib.sh"
# The kiosk's user reads its script and cookie here.
chmod 0755 "$work"
deb=$1
version=$2
apt() {
    DEBIAN_FRONTEND=noninteractive apt-get -y -o DPkg::Lock::Timeout=300 "$@"
}

# What an install adds to the machine's own packages: the machine has what quelp depends on
# and recommends (make test installs it), so apt-get finds nothing to download.
apt install --no-install-recommends "$deb" >"$work/apt.txt" 2>&1 ||
    fail "apt-get install: $(cat "$work/apt.txt")"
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

# The kiosk's user: a system user with a group of its own, no login.
unit=/lib/systemd/system/quelp-kiosk.service
user=$(sed -n 's/^User=//p' "$unit")
[ "$user" = quelp-kiosk ] || fail "the service runs as '$user'"
IFS=: read -r _ _ uid gid _ home shell <<END
$(getent passwd "$user")
END
[ -n "$uid" ] || fail "no user $user"
[ "$uid" -lt 1000 ] && [ "$shell" = /usr/sbin/nologin ] || fail "$user: uid $uid, shell $shell"
[ "$(getent group "$user" | cut -d: -f3)" = "$gid" ] || fail "$user: no group of its own"

# Installed, with its manual page; another unit of the machine's may have its own say.
systemd-analyze verify "$unit" >verify.txt 2>&1 || fail "systemd-analyze verify: $(cat verify.txt)"
! grep -q quelp verify.txt || fail "systemd-analyze verify: $(cat verify.txt)"

# The one file an organiser edits; the folders as the guide makes them, the key list
# root:quelp-kiosk 0640, the ballot folder the kiosk's, the spool as systemd makes it.
conf=$(sed -n 's/^EnvironmentFile=//p' "$unit")
[ "$conf" = /etc/quelp/kiosk.conf ] || fail "the service's settings are $conf"
dpkg-query --control-show quelp conffiles | grep -qx "$conf" || fail "$conf is no conffile"
/usr/bin/quelp-assets demo /srv/party/data >demo.txt 2>&1 || fail "demo: $(cat demo.txt)"
printf 'ABCDE-FGHJK\n' >keys.txt
/usr/bin/quelp-assets terminal-list keys.txt terminal-keys.txt >list.txt 2>&1 ||
    fail "terminal-list: $(cat list.txt)"
install -m 0640 -o root -g "$user" terminal-keys.txt /etc/quelp/keys.txt
install -d -o "$user" -g "$user" /srv/party/ballots
install -d -o "$user" -g "$user" -m 0750 /var/lib/quelp-kiosk
sed -i 's|^QUELP_BALLOTS=.*|QUELP_BALLOTS=/srv/party/ballots|; s|^QUELP_NAME=.*|QUELP_NAME=hall-9|' \
    "$conf"

# The command the service starts, as the user, in the environment the file gives (systemd's
# NAME=VALUE lines), on an X server of the test's own (DISPLAY) instead of its own on vt7.
client=$(sed -n 's/^ExecStart=//p' "$unit")
[ -x "$client" ] || fail "the service starts no session: $(grep ^ExecStart "$unit")"
in_xvfb 1024x768x24
install -m 0600 -o "$user" "$XAUTHORITY" "$work/user-auth"
{
    echo "300 text abcdefghjk"
    echo "600 key enter"
    visit_script | awk '{ $1 += 1000; print }'
    echo "4000 key space"
    echo "4400 quit"
} >kiosk.txt
chmod a+r kiosk.txt
session() {
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DISPLAY="$DISPLAY" XAUTHORITY="$work/user-auth" \
        $(grep '^QUELP_[A-Z]*=' "$conf") QUELP_INPUT="$work/kiosk.txt" SDL_AUDIODRIVER=disk \
        SDL_DISKAUDIOFILE=/dev/null ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} \
        ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
        ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} runuser -u "$user" -- "$client"
}
rc=0
session >session.out 2>session.err || rc=$?
[ "$rc" -eq 0 ] || fail "the service's command: status $rc: $(cat session.err)"
# Its first start makes the terminal's signing key and says so, for the organisers to enrol.
grep -q '^quelp-kiosk: a new signing key for this terminal' session.err ||
    fail "the first start made no signing key: $(cat session.err)"
[ -z "$(grep -v '^quelp-kiosk: a new signing key' session.err)" ] ||
    fail "the service's command said: $(cat session.err)"
# Delivered into the folder of the terminal that the file names.
ballot=$(ls /srv/party/ballots/hall-9/*.vte 2>/dev/null || true)
[ "$(echo "$ballot" | grep -c .)" = 1 ] || fail "ballots delivered: $(ls -R /srv/party/ballots)"
[ "$(stat -c %U "$ballot")" = "$user" ] || fail "the ballot is $(stat -c %U "$ballot")'s"
[ "$(bytes "$ballot" 0 6)" = "1 2 3 0 4 5" ] || fail "the kiosk's ballot: $(bytes "$ballot" 0 6)"
[ "$(dd if="$ballot" bs=1 skip=328 count=6 2>/dev/null)" = hall-9 ] ||
    fail "the ballot's terminal is not the file's QUELP_NAME"
[ -d /var/lib/quelp-kiosk/visit ] || fail "the visit ran outside the file's spool"

# A key list the kiosk's user cannot read: status 2, and what to do.
chmod 0600 /etc/quelp/keys.txt
rc=0
session >session.out 2>session.err || rc=$?
[ "$rc" -eq 2 ] || fail "an unreadable key list: status $rc"
grep -q "^quelp-kiosk: /etc/quelp/keys.txt: Permission denied: .*chgrp $user /etc/quelp/keys.txt && chmod 0640 /etc/quelp/keys.txt$" \
    session.err || fail "an unreadable key list: $(cat session.err)"

apt remove --purge quelp >remove.txt 2>&1 || fail "apt-get remove: $(cat remove.txt)"
! dpkg -s quelp >/dev/null 2>&1 && [ ! -e /usr/bin/quelp ] && [ ! -e /usr/share/quelp ] &&
    [ ! -e "$unit" ] && [ ! -e "$conf" ] || fail "not all gone after the purge"
echo "$name: installed, used, the kiosk's service command run as $user, purged"
