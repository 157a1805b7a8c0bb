#!/bin/sh
# The terminal box: a Debian 12 disk image made by mmdebstrap from the machine's apt sources, the
# .deb installed in it as the README's terminals say (apt-get install with Recommends, the data
# set, the key list root:quelp-kiosk 0640, kiosk.conf, systemctl enable), the image made with
# mkfs.ext4 -d and its own kernel booted directly in QEMU (KVM where it boots, TCG otherwise)
# with a standard VGA, a USB tablet and keyboard, an HDA card captured into a WAV file and the
# ballot folder shared from this machine (9p). Driven through QMP (screendump, send-key,
# input-send-event) and the guest agent, it checks, in one boot: the key screen is the kiosk's own
# picture of it, with no failed X start; a key and a vote reach the ballot folder, and the music
# plays; VT switching and the zap do nothing, SysRq is off, Ctrl+Alt+Del does nothing;
# systemctl stop during a visit delivers it and leaves the status stopped, the unit not failed;
# kill -9 of the kiosk brings it back; the organisers' exit refuses a wrong code and ends on the
# right one with the login on tty1; Esc at a sound setup (the card's driver unloaded) brings it
# back; poweroff during a visit loses nothing. A second boot measures power-on to key screen
# again. The pictures and the figures stay in <work directory>/terminal_box. Skipped (status 77)
# without root, QEMU, mmdebstrap, Xvfb or a registry the sources reach.
# Usage: terminal_box.sh <cpack> <build tree> <work directory>
set -eu

. "$(dirname "$0")/lib.sh"
cpack=$1
build=$(cd "$2" && pwd)
out=$(cd "$3" && pwd)/terminal_box
[ "$(id -u)" = 0 ] || { echo "$name: skipped: making the image needs root"; exit 77; }
for tool in qemu-system-x86_64 mmdebstrap mkfs.ext4 Xvfb python3 convert; do
    command -v "$tool" >/dev/null || { echo "$name: skipped: no $tool"; exit 77; }
done
sources=$(ls /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[ -n "$sources" ] || { echo "$name: skipped: the machine has no apt sources"; exit 77; }
rm -rf "$out"
mkdir -p "$out"
qemu=
cleanup() {
    kill_all $pid $qemu
    rm -rf "$work"
}
qmp() {
    python3 "$here/qmp.py" "$work/monitor.sock" "$@"
}
# A command in the box as root, its output on standard output.
in_box() {
    python3 "$here/qmp.py" "$work/agent.sock" run 120 "$@"
}
fail_log=$out/kiosk-journal.txt
# The box's journal kept, and the kiosk's last lines into the failure's log.
box_fail() {
    in_box journalctl -b --no-pager -o short-monotonic >"$out/journal.txt" 2>&1 || true
    grep 'quelp-kiosk\|systemd\[1\]: quelp' "$out/journal.txt" | tail -n 30 >"$fail_log" || true
    fail "$@"
}

# Polls the shell command $2 every half second for up to $1 seconds: a box emulated in TCG takes
# seconds where a machine takes milliseconds.
wait_long() {
    long_deadline=$(($(now_ms) + $1 * 1000))
    until eval "$2"; do
        [ "$(now_ms)" -le "$long_deadline" ] || return 1
        sleep 0.5
    done
}

"$cpack" --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.txt" 2>&1 ||
    fail "cpack: $(cat "$work/cpack.txt")"
cp "$work"/deb/quelp_*.deb "$work/quelp.deb"
"$build/bin/quelp-assets" votekeys 4 "$work/keys.txt" --title "Box Party" >/dev/null
"$build/bin/quelp-assets" terminal-list "$work/keys.txt" "$work/terminal-keys.txt" >/dev/null
grep -v '^#' "$work/keys.txt" | tr -d '-' >"$work/plain-keys.txt"
code=organisers42

# The box, as an organiser sets up a terminal (in mmdebstrap's hook, the root mounted as a
# chroot), and what the test talks to it through: the guest agent, the ballot folder's share,
# mounted as a network share is (_netdev, without nofail, which would drop the mount's order), so
# that it goes only after the kiosk at poweroff.
cat >"$work/image.sh" <<END
set -eu
root=\$1
in_root() {
    chroot "\$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive sh -c "cd /root && \$1"
}
cp "$work/quelp.deb" "$work/terminal-keys.txt" "\$root/root/"
# A fresh Debian installs Recommends, which mmdebstrap's own apt settings leave out.
in_root 'apt-get install -y -o APT::Install-Recommends=true ./quelp.deb'
in_root 'quelp-assets demo /srv/party/data'
in_root 'install -m 0640 -o root -g quelp-kiosk terminal-keys.txt /etc/quelp/keys.txt'
sed -i 's/^QUELP_NAME=.*/QUELP_NAME=box-1/; s/^QUELP_ORGANISER_CODE=.*/QUELP_ORGANISER_CODE=$code/' \
    "\$root/etc/quelp/kiosk.conf"
mkdir -p "\$root/mnt/ballots"
echo 'ballots /mnt/ballots 9p trans=virtio,version=9p2000.L,msize=262144,_netdev 0 0' \
    >>"\$root/etc/fstab"
echo box-1 >"\$root/etc/hostname"
in_root 'systemctl enable quelp-kiosk'
in_root 'id -u quelp-kiosk; id -g quelp-kiosk' >"$work/kiosk-ids"
cp "\$root"/boot/vmlinuz-* "$work/vmlinuz"
cp "\$root"/boot/initrd.img-* "$work/initrd"
touch "$work/made"
END
started=$(now_ms)
mmdebstrap --variant=apt --include=systemd-sysv,udev,dbus,libpam-systemd,linux-image-amd64,qemu-guest-agent \
    --dpkgopt=force-unsafe-io --customize-hook="sh $work/image.sh \"\$1\"" \
    bookworm "$work/root" $sources >"$out/mmdebstrap.txt" 2>&1 || {
    [ -f "$work/made" ] || {
        echo "$name: skipped: mmdebstrap made no Debian 12 root from the machine's sources:"
        tail -n 5 "$out/mmdebstrap.txt"
        exit 77
    }
    fail "mmdebstrap: $(tail -n 20 "$out/mmdebstrap.txt")"
}
mkfs.ext4 -q -d "$work/root" "$work/box.img" 4G || fail "mkfs.ext4 -d"
rm -rf "$work/root"
mkdir "$work/ballots"
chown "$(sed -n 1p "$work/kiosk-ids"):$(sed -n 2p "$work/kiosk-ids")" "$work/ballots"
echo "image $(($(now_ms) - started))" >"$out/figures.txt"

# Boots the box, accelerated by $1 (kvm or tcg); QEMU's process in qemu, its serial console in
# $out/serial-N.log, the boot's start in booted.
boots=0
boot() {
    boots=$((boots + 1))
    rm -f "$work/monitor.sock" "$work/agent.sock"
    serial=$out/serial-$boots.log
    qemu-system-x86_64 -accel "$1" -machine q35 -cpu max -smp 2 -m 2048 -nodefaults \
        -kernel "$work/vmlinuz" -initrd "$work/initrd" -append "root=/dev/vda rw console=ttyS0" \
        -drive "file=$work/box.img,format=raw,if=virtio" -vga std -display none \
        -device qemu-xhci -device usb-tablet -device usb-kbd \
        -audiodev "wav,id=sound,path=$out/sound-$boots.wav" -device intel-hda \
        -device hda-output,audiodev=sound \
        -virtfs "local,path=$work/ballots,mount_tag=ballots,security_model=passthrough,id=ballots" \
        -chardev "socket,path=$work/agent.sock,server=on,wait=off,id=agent" \
        -device virtio-serial -device virtserialport,chardev=agent,name=org.qemu.guest_agent.0 \
        -qmp "unix:$work/monitor.sock,server=on,wait=off" -serial "file:$serial" -no-reboot \
        >"$out/qemu-$boots.txt" 2>&1 &
    qemu=$!
    booted=$(now_ms)
    wait_for '[ -S "$work/monitor.sock" ]' || fail "QEMU did not start: $(cat "$out/qemu-$boots.txt")"
}

# KVM where its kernel gets past the decompressor in 20 seconds, else the emulator.
accel=tcg
if [ -w /dev/kvm ]; then
    boot kvm
    if wait_long 20 'grep -q "Linux version" "$serial"'; then
        accel=kvm
    else
        echo "$name: KVM showed no kernel in 20 s: TCG"
        kill_all $qemu
        qemu=
    fi
fi
[ -n "$qemu" ] || boot tcg
echo "accelerator $accel" >>"$out/figures.txt"

# The screen into $shot (PNG), and whether it is the picture $1 exactly.
shot=$out/shot.png
screen() {
    qmp screendump "$work/shot.ppm" && convert "$work/shot.ppm" "$shot"
}
shows() {
    screen && [ "$(compare -metric AE "$shot" "$1" null: 2>&1)" = 0 ]
}

# The kiosk's own picture of the key screen: the host's build, full screen on an X server of
# the box's screen size, with the box's data set, key list and name.
wait_long 300 'screen 2>/dev/null && [ "$(convert "$shot" -format %c histogram:info: | grep -c .)" -gt 2 ]' ||
    box_fail "the box shows nothing"
size=$(convert "$shot" -format '%wx%h' info:)
width=${size%x*}
height=${size#*x}
factor=$((width / 320 < height / 240 ? width / 320 : height / 240))
left=$(((width - 320 * factor) / 2))
top=$(((height - 240 * factor) / 2))
in_xvfb "${size}x24"
mkdir -p "$work/host/ballots"
cp -r "$build/share/quelp/demo" "$work/host/data"
(cd "$work/host/data" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null exec \
    "$build/bin/quelp-kiosk" --keys "$work/terminal-keys.txt" --ballots ../ballots --spool ../spool \
    --name box-1 >../kiosk.out 2>../kiosk.err) &
pid=$!
find_window "$work/host/kiosk.err"
wait_for 'import -window root "$out/key-screen.png" 2>/dev/null &&
    [ "$(convert "$out/key-screen.png" -format "%[hex:p{$((left + 4)),$((height / 2))}]" info:)" = 0000AA ]' ||
    fail "no key screen on the host"
sleep 1
import -window root "$out/key-screen.png"
kill_all $pid
pid=
stop_xvfb

# Power-on to the key screen, and no X server that failed on the way.
wait_long 300 'shows "$out/key-screen.png"' || box_fail "no key screen after 300 s: $shot"
echo "boot-1 key-screen $(($(now_ms) - booted))" >>"$out/figures.txt"
cp "$shot" "$out/box-key-screen.png"
wait_long 60 'in_box true >/dev/null 2>&1' || box_fail "no guest agent"
x_failures() {
    in_box journalctl -b -t quelp-kiosk --no-pager | grep -c 'Fatal server error' || true
}
[ "$(x_failures)" = 0 ] || box_fail "an X server failed on the way to the key screen"
restarts() {
    in_box systemctl show quelp-kiosk -p NRestarts --value
}
[ "$(restarts)" = 0 ] || box_fail "the kiosk was restarted $(restarts) times on the way"

# A visit: the key typed, a click on the first competition's name and on its first rank, the
# entry typed, Esc; the ballot in the share, named by the terminal.
cmp=$build/share/quelp/demo/quelp.cmp
click_frame() {
    qmp click $((left + $1 * factor + factor / 2)) $((top + $2 * factor + factor / 2)) "$width" "$height"
}
key_number=0
visit() {
    key_number=$((key_number + 1))
    qmp type "$(sed -n "${key_number}p" "$work/plain-keys.txt")"
    qmp keys ret
    wait_long 60 'screen && ! shows "$out/key-screen.png"' || box_fail "no visit after the key"
    wait_long 30 '[ "$(status_shows)" = visit ]' || box_fail "the status does not say visit"
    sleep 2
    click_frame $(($(int32 "$cmp" 4) + 4)) $(($(int32 "$cmp" 8) + 4))
    sleep 1
    click_frame 110 160
    sleep 1
    qmp type "$1"
}
status_shows() {
    sed -n 's/^shows //p' "$work/ballots/terminals/box-1.status" 2>/dev/null
}
ballot_holds() {
    for ballot in "$work"/ballots/box-1/*.vte; do
        [ ! -f "$ballot" ] || [ "$(bytes "$ballot" 0 3)" != "$1" ] || return 0
    done
    return 1
}
wav_bytes() {
    stat -c %s "$out/sound-$boots.wav"
}
# The root mean square of the 16-bit samples the capture took after byte $1.
loudness() {
    python3 -c 'import sys, array
f = open(sys.argv[1], "rb"); f.seek(max(44, int(sys.argv[2])) & ~1)
a = array.array("h", f.read()[: 2 * (1 << 20)])
print(int((sum(x * x for x in a) / max(1, len(a))) ** 0.5))' "$out/sound-$boots.wav" "$1"
}

sound_from=$(wav_bytes)
visit 123
sleep 3
rms=$(loudness "$sound_from")
echo "visit loudness $rms" >>"$out/figures.txt"
[ "$rms" -gt 100 ] || box_fail "the music is silent in the visit (RMS $rms)"
screen
cp "$shot" "$out/box-visit.png"
qmp keys esc
wait_long 60 'ballot_holds "1 2 3"' || box_fail "the vote never reached the ballot folder"
wait_long 60 'shows "$out/key-screen.png"' || box_fail "no key screen after the visit"

# What a visitor's keys reach: no other virtual terminal, no zap; no SysRq, no Ctrl+Alt+Del.
qmp keys ctrl-alt-f1 ctrl-alt-f2 ctrl-alt-backspace
sleep 3
shows "$out/key-screen.png" || box_fail "a visitor's keys left the key screen: $shot"
[ "$(in_box cat /sys/class/tty/tty0/active)" = tty7 ] || box_fail "another virtual terminal is active"
[ "$(in_box cat /proc/sys/kernel/sysrq)" = 0 ] || box_fail "SysRq is on: $(in_box cat /proc/sys/kernel/sysrq)"
[ "$(in_box systemctl show ctrl-alt-del.target -p FragmentPath --value)" = \
    /etc/systemd/system/ctrl-alt-del.target ] && ! in_box systemctl cat ctrl-alt-del.target |
    grep -v '^#' | grep -q 'Wants\|Requires\|reboot' || box_fail "Ctrl+Alt+Del still reboots"

unit_state() {
    echo "$(in_box systemctl show quelp-kiosk -p ActiveState --value)" \
        "$(in_box systemctl show quelp-kiosk -p Result --value)"
}
# systemctl stop during a visit: the entry delivered, the status stopped, the unit not failed.
visit 456
wait_long 30 'in_box cat /var/lib/quelp-kiosk/visit/quelp.vte 2>/dev/null | od -An -tu1 -N3 | grep -q "4 *5 *6"' ||
    box_fail "the visit's entry never reached its ballot"
in_box systemctl stop quelp-kiosk || box_fail "systemctl stop failed"
ballot_holds "4 5 6" || box_fail "systemctl stop lost the visit in progress"
[ "$(status_shows)" = stopped ] || box_fail "after systemctl stop the status says $(status_shows)"
[ "$(unit_state)" = "inactive success" ] || box_fail "after systemctl stop the unit is $(unit_state)"
! in_box journalctl -b -t quelp-kiosk --no-pager | grep -q 'connection to X server lost\|X connection to .* broken' ||
    box_fail "the X server went before the kiosk"

# kill -9 of the kiosk: started again, with a line that says so.
in_box systemctl start quelp-kiosk
wait_long 120 'shows "$out/key-screen.png"' || box_fail "no key screen after systemctl start"
in_box sh -c 'kill -KILL $(pidof quelp-kiosk)'
wait_long 120 '[ "$(restarts)" = 1 ] && shows "$out/key-screen.png"' ||
    box_fail "the kiosk killed did not come back: $(unit_state)"
in_box journalctl -b -t quelp-kiosk --no-pager | grep -q 'the kiosk was killed by signal 9' ||
    box_fail "no journal line for the kiosk killed"

# The organisers' exit: a wrong code refused on the screen, the right one ends the kiosk and
# the login on tty1 shows.
qmp keys ctrl-alt-end
wait_long 30 'screen && ! shows "$out/key-screen.png"' || box_fail "Ctrl+Alt+End asked nothing"
cp "$shot" "$out/box-organisers.png"
qmp type wrongcode
qmp keys ret
wait_long 30 'in_box journalctl -b -t quelp-kiosk --no-pager | grep -q "a wrong organisers. code"' ||
    box_fail "a wrong code was not refused"
screen
cp "$shot" "$out/box-wrong-code.png"
[ "$(unit_state)" = "active success" ] || box_fail "a wrong code ended the kiosk"
qmp type "$code"
qmp keys ret
wait_long 60 '[ "$(unit_state)" = "inactive success" ]' ||
    box_fail "the right code did not end the kiosk: $(unit_state)"
wait_long 30 '[ "$(in_box cat /sys/class/tty/tty0/active)" = tty1 ]' ||
    box_fail "the organisers' exit left $(in_box cat /sys/class/tty/tty0/active) in front"
sleep 2
screen
cp "$shot" "$out/box-after-exit.png"

# Esc at a sound setup (a box without its card's driver): the kiosk comes back, and a setup
# confirmed on "No sound" gives the key screen.
in_box modprobe -r snd_hda_intel || box_fail "the card's driver stays"
in_box systemctl start quelp-kiosk
wait_long 120 '[ "$(status_shows)" = sound-setup ]' || box_fail "no sound setup without a card: $(status_shows)"
sleep 2
screen
cp "$shot" "$out/box-sound-setup.png"
qmp keys esc
wait_long 60 'in_box journalctl -b -t quelp-kiosk --no-pager | grep -q "sound setup was cancelled"' ||
    box_fail "Esc at the sound setup: no new start"
wait_long 120 'screen && compare -metric AE "$shot" "$out/box-sound-setup.png" null: >/dev/null 2>&1' ||
    box_fail "the sound setup did not come back"
[ "$(unit_state)" = "active success" ] || box_fail "after Esc at the sound setup the unit is $(unit_state)"
qmp keys ret
wait_long 60 'shows "$out/key-screen.png"' || box_fail "no key screen after the setup"
in_box systemctl stop quelp-kiosk
in_box modprobe snd_hda_intel
in_box systemctl start quelp-kiosk
wait_long 120 'shows "$out/key-screen.png"' || box_fail "no key screen with the card back"

# Poweroff during a visit: nothing lost, the status stopped.
visit 789
wait_long 30 'in_box cat /var/lib/quelp-kiosk/visit/quelp.vte 2>/dev/null | od -An -tu1 -N3 | grep -q "7 *8 *9"' ||
    box_fail "the visit's entry never reached its ballot"
in_box journalctl -b --no-pager -o short-monotonic >"$out/journal.txt" 2>&1 || true
in_box systemctl poweroff >/dev/null 2>&1 || true
wait_long 120 '! kill -0 "$qemu" 2>/dev/null' || fail "the box did not power off"
qemu=
ballot_holds "7 8 9" || fail "poweroff lost the visit in progress"
[ "$(status_shows)" = stopped ] || fail "after poweroff the status says $(status_shows)"

# Power-on again: the key screen, with no X server failed.
boot "$accel"
wait_long 300 'shows "$out/key-screen.png"' || box_fail "no key screen after the second boot"
echo "boot-2 key-screen $(($(now_ms) - booted))" >>"$out/figures.txt"
wait_long 60 'in_box true >/dev/null 2>&1' || box_fail "no guest agent"
[ "$(x_failures)" = 0 ] && [ "$(restarts)" = 0 ] || box_fail "the second boot's X server failed"
in_box systemctl poweroff >/dev/null 2>&1 || true
wait_long 120 '! kill -0 "$qemu" 2>/dev/null' || fail "the box did not power off"
qemu=
echo "$name: the box's figures (milliseconds):"
sed 's/^/  /' "$out/figures.txt"
