"""The hall of a rehearsal: network namespaces joined by a bridge in a namespace of its own, a
file server in one serving the ballot folder from a small tmpfs (OpenSSH's SFTP or Samba, see
shares.py), and terminals in the others that mount it with a FUSE client. Nothing of it
touches the machine's own network: the addresses exist inside the namespaces only. Everything
made here is noted as it is made and undone by close(), last first, however the rehearsal
ends."""

import os
import signal
import subprocess
import time

import shares

NET = "10.77.0."
SERVER = NET + "1"
PREFIX = "quelp-rehearsal-"
SERVED_BYTES = 16 << 20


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


def why_not(share):
    """Why this machine cannot hold a rehearsal over share, or None when it can."""
    if os.geteuid() != 0:
        return "not root: network namespaces, tmpfs and nftables need root"
    for tool in shares.KINDS[share].tools + ("/usr/sbin/nft", "/usr/bin/nsenter", "/usr/sbin/ip"):
        if not os.access(tool, os.X_OK):
            return f"{tool} missing (make deps-rehearsal installs it)"
    probe = quiet("unshare", "--net", "true", check=False)
    if probe.returncode != 0:
        return "no network namespaces here: " + probe.stderr.strip()
    # ip -n enters a namespace in a mount namespace of its own whose / it makes a slave, which
    # a / that is no mount point (a plain chroot's) refuses; ip netns add would leave its
    # /run/netns mounted there.
    if quiet("mountpoint", "-q", "/", check=False).returncode != 0:
        return "/ is no mount point (a plain chroot?): ip netns cannot enter a namespace here"
    if not os.path.exists("/dev/fuse"):
        return f"no /dev/fuse: the {share} client cannot mount"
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
    def __init__(self, work, terminals, log, share):
        self.work = work
        self.log = log
        self.share = shares.KINDS[share]()
        self.server = SERVER
        self.undo = []
        self.tag = f"{PREFIX}{os.getpid()}"
        # Keys and the served folder live in /tmp, in a folder of the test's own that goes at
        # the end: no secret is left behind.
        self.tmp = f"/tmp/{self.tag}"
        os.mkdir(self.tmp, 0o700)
        self.undo.append(lambda: subprocess.run(["rm", "-rf", self.tmp]))
        self.terminals = terminals
        self.served_by = None  # the server's process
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
    # from the server's address in its namespace, with keys or passwords made here.
    def build_server(self):
        self.served = f"{self.tmp}/served"
        os.mkdir(self.served)
        quiet("mount", "-t", "tmpfs", "-o", f"size={SERVED_BYTES},mode=0755", "tmpfs",
              self.served)
        self.undo.append(lambda: quiet("umount", "-l", self.served))
        self.ballots = f"{self.served}/ballots"
        os.mkdir(self.ballots)
        self.share.prepare(self)
        self.server_log = f"{self.work}/{self.share.name}-server.log"
        self.undo.append(self.stop_server)
        self.start_server()

    def start_server(self):
        self.served_by = self.share.start(self, self.server_log)

    def stop_server(self):
        if self.served_by:
            signal_tree(self.served_by.pid, signal.SIGCONT)
            signal_tree(self.served_by.pid, signal.SIGKILL)
            self.served_by.wait()
            self.served_by = None
            with open(self.server_log, "a") as out:
                out.write("--- started\n")

    def server_processes(self):
        return [self.served_by.pid] + descendants(self.served_by.pid)

    # A terminal's mount of the ballot folder, by the share's client in the terminal's
    # namespace; the mount point is the test's own, seen by the kiosk and the checks alike.
    def mount(self, t):
        point = f"{self.tmp}/t{t + 1}-ballots"
        os.mkdir(point)
        log = f"{self.work}/t{t + 1}.{self.share.name}.log"
        proc = self.share.mount(self, t, point, open(log, "w"))

        def unmount():
            quiet("fusermount3", "-u", "-z", point, check=False)
            signal_tree(proc.pid, signal.SIGKILL)
            proc.wait()
        self.undo.append(unmount)
        deadline = time.monotonic() + 30
        while not os.path.ismount(point):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"{self.share.name} of terminal {t + 1} did not mount: see {log}")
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
