"""The ballot folder's two kinds of share in a rehearsal, each a server in the server's
namespace and a FUSE client in each terminal's: OpenSSH's SFTP server with sshfs, and Samba's
smbd with smbnetfs (SMB through libsmbclient). Each makes its keys or passwords in the hall's
folder of /tmp, starts and stops its server, names the server's processes (which a freeze
stops) and mounts the folder for a terminal with the options that the README gives."""

import os
import secrets
import subprocess
import time

# What turns a server that is gone into errors rather than hangs: the connection is given up
# after three unanswered keep-alives a second apart, a new one after 3 s, and sshfs then
# answers EIO; reconnect makes the next call try again. Caches off, so that every terminal
# sees what the others wrote at once.
SSHFS_OPTIONS = ("reconnect,ServerAliveInterval=1,ServerAliveCountMax=3,ConnectTimeout=3,"
                 "dir_cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0")

# smbnetfs's own settings (its configuration file; on its command line some are not taken):
# an SMB request unanswered for 3 s fails (each call tries three times, then answers EIO), no
# network browsing, no desktop keyring, no names hidden from stat. The kernel's caches off on
# the command line, as for sshfs.
SMBNETFS_SETTINGS = """smb_query_browsers "false"
use_libsecret "false"
stat_workaround_depth 0
stat_workaround_enable_default_entries "false"
smb_timeout 3000
reply_timeout 10
"""
SMBNETFS_OPTIONS = "attr_timeout=0,entry_timeout=0,negative_timeout=0"


def wait_for(ready, proc, what, log):
    deadline = time.monotonic() + 30
    while not ready():
        if proc.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError(f"{what}: see {log}")
        time.sleep(0.05)


class Sftp:
    name = "sshfs"
    tools = ("/usr/sbin/sshd", "/usr/bin/sshfs", "/usr/bin/ssh-keygen", "/usr/bin/fusermount3")

    def prepare(self, hall):
        keys = f"{hall.tmp}/keys"
        os.mkdir(keys, 0o700)
        for name in ("host", "client"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "rehearsal",
                            "-f", f"{keys}/{name}"], check=True, stdout=subprocess.DEVNULL)
        os.rename(f"{keys}/client.pub", f"{keys}/authorized")
        with open(f"{keys}/known", "w") as known:
            known.write(f"{hall.server} {open(f'{keys}/host.pub').read()}")
        self.keys = keys
        with open(f"{keys}/sshd_config", "w") as config:
            config.write(f"""ListenAddress {hall.server}:22
HostKey {keys}/host
AuthorizedKeysFile {keys}/authorized
PidFile none
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
AllowTcpForwarding no
AllowAgentForwarding no
X11Forwarding no
Subsystem sftp internal-sftp
ForceCommand internal-sftp
""")
        # sshd's privilege separation folder, as the ssh package's own unit makes it.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)

    def start(self, hall, log):
        out = open(log, "a")
        proc = subprocess.Popen(hall.in_ns("srv") + ["/usr/sbin/sshd", "-D", "-e", "-f",
                                                     f"{self.keys}/sshd_config"],
                                stdout=out, stderr=out, start_new_session=True)
        wait_for(lambda: "Server listening" in open(log).read().split("--- started")[-1],
                 proc, "sshd did not start", log)
        return proc

    def mount(self, hall, t, point, out):
        ssh = (f"IdentityFile={self.keys}/client,UserKnownHostsFile={self.keys}/known,"
               "StrictHostKeyChecking=yes,BatchMode=yes,IdentitiesOnly=yes")
        return subprocess.Popen(hall.in_ns(f"t{t + 1}") + [
            "sshfs", "-f", "-F", "/dev/null", f"root@{hall.server}:{hall.ballots}", point, "-o",
            f"{SSHFS_OPTIONS},{ssh}"], stdout=out, stderr=out, start_new_session=True)


class Samba:
    name = "smb"
    tools = ("/usr/sbin/smbd", "/usr/bin/smbpasswd", "/usr/bin/smbnetfs", "/usr/bin/fusermount")

    def prepare(self, hall):
        self.dir = f"{hall.tmp}/samba"
        for sub in ("", "private", "lock", "state", "cache", "pid", "ncalrpc"):
            os.makedirs(f"{self.dir}/{sub}", mode=0o700, exist_ok=True)
        self.password = secrets.token_hex(16)
        self.config = f"{self.dir}/smb.conf"
        d = self.dir
        # A standalone server on the server's address alone, SMB2 and later, the share's one
        # user root; every write synced on the server, since the FUSE client's fsync never
        # reaches it.
        with open(self.config, "w") as config:
            config.write(f"""[global]
interfaces = {hall.server}/24
bind interfaces only = yes
smb ports = 445
disable netbios = yes
server role = standalone server
server min protocol = SMB2
passdb backend = tdbsam:{d}/private/passdb.tdb
private dir = {d}/private
lock directory = {d}/lock
state directory = {d}/state
cache directory = {d}/cache
pid directory = {d}/pid
ncalrpc dir = {d}/ncalrpc
load printers = no
printing = bsd
printcap name = /dev/null
disable spoolss = yes
[ballots]
path = {hall.ballots}
read only = no
valid users = root
sync always = yes
""")
        subprocess.run(["smbpasswd", "-c", self.config, "-s", "-a", "root"], check=True,
                       input=f"{self.password}\n{self.password}\n", text=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def start(self, hall, log):
        out = open(log, "a")
        proc = subprocess.Popen(hall.in_ns("srv") + [
            "/usr/sbin/smbd", "--foreground", "--no-process-group", "--debug-stdout",
            "--debuglevel=1", "--configfile", self.config], stdout=out, stderr=out,
            start_new_session=True)

        def listening():
            ss = subprocess.run(hall.in_ns("srv") + ["ss", "-Hltn", "sport", "=", ":445"],
                                capture_output=True, text=True)
            return ss.stdout.strip() != ""
        wait_for(listening, proc, "smbd did not start", log)
        return proc

    def mount(self, hall, t, point, out):
        home = f"{hall.tmp}/t{t + 1}-home"
        os.makedirs(f"{home}/.smb", mode=0o700)
        # libsmbclient's own settings come from HOME/.smb/smb.conf.
        with open(f"{home}/.smb/smb.conf", "w") as client:
            client.write("[global]\nclient min protocol = SMB2\ndisable netbios = yes\n")
        settings = f"{home}/.smb/smbnetfs.conf"
        with open(os.open(settings, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(SMBNETFS_SETTINGS + f'auth "{hall.server}" "root" "{self.password}"\n')
        return subprocess.Popen(hall.in_ns(f"t{t + 1}") + [
            "smbnetfs", point, "-f", "-o", f"config={settings},modules=subdir,"
            f"subdir=/{hall.server}/ballots,{SMBNETFS_OPTIONS}"],
            stdout=out, stderr=out, start_new_session=True, env=dict(os.environ, HOME=home))


KINDS = {kind.name: kind for kind in (Sftp, Samba)}
