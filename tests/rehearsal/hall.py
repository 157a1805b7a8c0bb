"""The hall of a rehearsal: network namespaces joined by a bridge in a namespace of its own, an
OpenSSH server in one serving the ballot folder from a small tmpfs, and terminals in the
others that mount it with sshfs. Nothing of it touches the machine's own network: the
addresses exist inside the namespaces only. Everything made here is noted as it is made and
undone by close(), last first, however the rehearsal ends."""

import os
import signal
import subprocess
import time

NET = "10.77.0."
SERVER = NET + "1"
PREFIX = "quelp-rehearsal-"
SERVED_BYTES = 16 << 20

# What turns a server that is gone into errors rather than hangs: the connection is given up
# after three unanswered keep-alives a second apart, a new one after 3 s, and sshfs then
# answers EIO; reconnect makes the next call try again. Caches off, so that every terminal
# sees what the others wrote at once.
SSHFS_OPTIONS = ("reconnect,ServerAliveInterval=1,ServerAliveCountMax=3,ConnectTimeout=3,"
                 "dir_cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0")


def quiet(*args, check=True):
    return subprocess.run(args, check=check, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def descendants(pid):
    """The processes below pid, from /proc, deepest last."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = open(f"/proc/{entry}/stat").read()
                children.setdefault(int(stat.rsplit(")", 1)[1].split()[1]), []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def signal_tree(pid, sig):
    for p in [pid] + descendants(pid):
        try:
            os.kill(p, sig)
        except ProcessLookupError:
            pass


def why_not():
    """Why this machine cannot hold a rehearsal, or None when it can."""
    if os.geteuid() != 0:
        return "not root: network namespaces, tmpfs and nftables need root"
    for tool in ("/usr/sbin/sshd", "/usr/bin/sshfs", "/usr/sbin/nft", "/usr/bin/ssh-keygen",
                 "/usr/bin/nsenter", "/usr/sbin/ip", "/usr/bin/fusermount3"):
        if not os.access(tool, os.X_OK):
            return f"{tool} missing (make deps-test installs it)"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse: sshfs cannot mount"
    probe = quiet("unshare", "--net", "true", check=False)
    if probe.returncode != 0:
        return "no network namespaces here: " + probe.stderr.strip()
    return None


def remove_stale(log):
    """What an earlier rehearsal that was killed left, known by the process id in its names:
    the processes in its namespaces, the namespaces, then its mounts and its folder."""
    def dead(name):
        pid = name[len(PREFIX):].split("-")[0]
        return pid.isdigit() and not alive(int(pid))
    names = os.listdir("/run/netns") if os.path.isdir("/run/netns") else []
    for ns in names:
        if ns.startswith(PREFIX) and dead(ns):
            for pid in subprocess.run(["ip", "netns", "pids", ns], capture_output=True,
                                      text=True).stdout.split():
                signal_tree(int(pid), signal.SIGKILL)
            log(f"removing the stale namespace {ns}")
            quiet("ip", "netns", "del", ns, check=False)
    for entry in os.listdir("/tmp"):
        if not (entry.startswith(PREFIX) and dead(entry)):
            continue
        path = f"/tmp/{entry}"
        mounts = [line.split()[4] for line in open("/proc/self/mountinfo")]
        for target in sorted((m for m in mounts if m.startswith(path + "/")), reverse=True):
            log(f"removing the stale mount {target}")
            quiet("umount", "-l", target, check=False)
        subprocess.run(["rm", "-rf", path])


class Hall:
    def __init__(self, work, terminals, log):
        self.work = work
        self.log = log
        self.undo = []
        self.tag = f"{PREFIX}{os.getpid()}"
        # Keys and the served folder live in /tmp, in a folder of the test's own that goes at
        # the end: no secret is left behind.
        self.tmp = f"/tmp/{self.tag}"
        os.mkdir(self.tmp, 0o700)
        self.undo.append(lambda: subprocess.run(["rm", "-rf", self.tmp]))
        self.terminals = terminals
        self.sshd = None
        self.sshfs = {}
        self.cut_now = set()

    def ns(self, role):
        return f"{self.tag}-{role}"

    def in_ns(self, role):
        return ["nsenter", f"--net=/run/netns/{self.ns(role)}"]

    def close(self):
        while self.undo:
            step = self.undo.pop()
            try:
                step()
            except Exception as error:  # every step is tried, whatever one of them does
                self.log(f"cleanup: {error}")

    # The network: a bridge in the hall's namespace, a veth pair from it to each machine.
    def build_network(self):
        self.add_ns("hall")
        quiet(*self.in_ns("hall"), "ip", "link", "set", "lo", "up")
        quiet("ip", "-n", self.ns("hall"), "link", "add", "br0", "type", "bridge")
        quiet("ip", "-n", self.ns("hall"), "link", "set", "br0", "up")
        self.add_machine("srv", SERVER)
        for t in range(self.terminals):
            self.add_machine(f"t{t + 1}", NET + str(11 + t))

    def add_ns(self, role):
        quiet("ip", "netns", "add", self.ns(role))
        self.undo.append(lambda: quiet("ip", "netns", "del", self.ns(role)))

    def add_machine(self, role, address):
        self.add_ns(role)
        quiet("ip", "link", "add", "eth0", "netns", self.ns(role), "type", "veth", "peer",
              "name", role, "netns", self.ns("hall"))
        quiet("ip", "-n", self.ns("hall"), "link", "set", role, "master", "br0", "up")
        for dev in ("lo", "eth0"):
            quiet("ip", "-n", self.ns(role), "link", "set", dev, "up")
        quiet("ip", "-n", self.ns(role), "addr", "add", address + "/24", "dev", "eth0")

    # The server: the ballot folder on a tmpfs of its own (so that it can be filled), served
    # by sshd bound to the server's address in its namespace, with keys made here.
    def build_server(self):
        self.served = f"{self.tmp}/served"
        os.mkdir(self.served)
        quiet("mount", "-t", "tmpfs", "-o", f"size={SERVED_BYTES},mode=0755", "tmpfs",
              self.served)
        self.undo.append(lambda: quiet("umount", "-l", self.served))
        self.ballots = f"{self.served}/ballots"
        os.mkdir(self.ballots)
        keys = f"{self.tmp}/keys"
        os.mkdir(keys, 0o700)
        for name in ("host", "client"):
            quiet("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "rehearsal",
                  "-f", f"{keys}/{name}")
        os.rename(f"{keys}/client.pub", f"{keys}/authorized")
        with open(f"{keys}/known", "w") as known:
            known.write(f"{SERVER} {open(f'{keys}/host.pub').read()}")
        self.keys = keys
        with open(f"{keys}/sshd_config", "w") as config:
            config.write(f"""ListenAddress {SERVER}:22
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
        self.undo.append(self.stop_server)
        self.start_server()

    def start_server(self):
        out = open(f"{self.work}/sshd.log", "a")
        self.sshd = subprocess.Popen(self.in_ns("srv") + ["/usr/sbin/sshd", "-D", "-e", "-f",
                                                          f"{self.keys}/sshd_config"],
                                     stdout=out, stderr=out, start_new_session=True)
        deadline = time.monotonic() + 30
        while "Server listening" not in open(f"{self.work}/sshd.log").read().split(
                "--- started")[-1]:
            if self.sshd.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("sshd did not start: see sshd.log")
            time.sleep(0.05)

    def stop_server(self):
        if self.sshd:
            signal_tree(self.sshd.pid, signal.SIGCONT)
            signal_tree(self.sshd.pid, signal.SIGKILL)
            self.sshd.wait()
            self.sshd = None
            with open(f"{self.work}/sshd.log", "a") as out:
                out.write("--- started\n")

    def server_processes(self):
        return [self.sshd.pid] + descendants(self.sshd.pid)

    # A terminal's mount of the ballot folder, by sshfs in the terminal's namespace; the mount
    # point is the test's own, seen by the kiosk and the checks alike.
    def mount(self, t):
        point = f"{self.tmp}/t{t + 1}-ballots"
        os.mkdir(point)
        out = open(f"{self.work}/t{t + 1}.sshfs.log", "w")
        ssh = (f"IdentityFile={self.keys}/client,UserKnownHostsFile={self.keys}/known,"
               "StrictHostKeyChecking=yes,BatchMode=yes,IdentitiesOnly=yes")
        proc = subprocess.Popen(self.in_ns(f"t{t + 1}") + [
            "sshfs", "-f", "-F", "/dev/null", f"root@{SERVER}:{self.ballots}", point, "-o",
            f"{SSHFS_OPTIONS},{ssh}"], stdout=out, stderr=out, start_new_session=True)
        self.sshfs[t] = proc

        def unmount():
            quiet("fusermount3", "-u", "-z", point, check=False)
            signal_tree(proc.pid, signal.SIGKILL)
            proc.wait()
        self.undo.append(unmount)
        deadline = time.monotonic() + 30
        while not os.path.ismount(point):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"sshfs of terminal {t + 1} did not mount: see its log")
            time.sleep(0.05)
        return point

    # Faults.
    def cut(self, t):
        """Terminal t loses the server: every packet to or from it dropped."""
        ns = self.in_ns(f"t{t + 1}")
        subprocess.run(ns + ["nft", "-f", "-"], check=True, text=True, input=f"""
table inet quelp_cut {{
  chain out {{ type filter hook output priority 0; ip daddr {SERVER} drop; }}
  chain in {{ type filter hook input priority 0; ip saddr {SERVER} drop; }}
}}
""")
        self.cut_now.add(t)
        self.undo.append(lambda: self.join(t))

    def join(self, t):
        if t in self.cut_now:
            quiet(*self.in_ns(f"t{t + 1}"), "nft", "delete", "table", "inet", "quelp_cut")
            self.cut_now.discard(t)

    def freeze(self):
        for pid in self.server_processes():
            os.kill(pid, signal.SIGSTOP)

    def thaw(self):
        for pid in self.server_processes():
            os.kill(pid, signal.SIGCONT)

    def restart(self):
        self.stop_server()
        self.start_server()

    def fill(self):
        """The server's disk full: a file takes what the tmpfs has left."""
        self.filler = f"{self.served}/filler"
        with open(self.filler, "wb", buffering=0) as f:
            try:
                while True:
                    f.write(bytes(1 << 16))
            except OSError:
                pass
        self.undo.append(self.empty)

    def empty(self):
        if os.path.exists(self.filler):
            os.unlink(self.filler)
