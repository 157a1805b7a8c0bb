#!/usr/bin/env python3
"""A party rehearsal: headless kiosks in network namespaces of their own, each driven by a
script of many visitors, against a ballot folder that a file server serves from another
namespace and every terminal mounts with a FUSE client (--share: OpenSSH's SFTP server and
sshfs, or Samba and smbnetfs), while quelp-tally --watch reads it. The share is cut off from
one terminal, frozen, restarted and filled while visits run, and one key votes at two
terminals across the cut. At the end every visitor's entries must be counted as their key's
newest visit left them, and nothing but ballots be left in the folder.

Usage: rehearsal.py --bin DIR --data DIR --work DIR [--share sshfs|smb] [--terminals N]
                    [--visits N] [--long] [--seed N] [--plant remove-ballot]
Exit status 0 when every check holds, 1 when one fails, 77 when this machine cannot hold a
rehearsal (the reason on standard output)."""

import argparse
import ctypes
import errno
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

# Its modules beside it, compiled for nothing: the source tree stays as checked out.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hall as hall_module  # noqa: E402
import visitors  # noqa: E402

SKIP = 77
PAUSE_MS = (800, 4000)  # between two visitors at one terminal, short rehearsal
RETURNING = 0.2  # the share of visits by a key that voted before

# The faults, in seconds: how long the cut, the freeze and the full disk last.
CUT_S, FREEZE_S, FULL_S = 30, 20, 20
# The visits across a cut, from the cut's planned start: x first at the cut terminal, its
# partner's copy later; y first at the partner, the cut terminal's copy later. The gaps leave
# room for the cut terminal's waits on the share while the visits stay within the cut.
CUT_X_MS, CUT_Y_MS, PARTNER_Y_MS, PARTNER_X_MS = 2000, 9000, 2000, 16000


def describe(v):
    return (f"t{v.terminal + 1} visit {v.index} at {v.seen_end:.1f} s"
            f"{', ' + v.crossing if v.crossing else ''}")


def log(text):
    print(f"rehearsal: {text}", flush=True)


class Terminal:
    """One kiosk as the harness sees it: its process, its log lines with the time each came,
    and its visits as the spool shows them: the visit's ballot appears when the visit starts,
    its record naming the key's hash, and leaves when it ends."""

    def __init__(self, index, work):
        self.index = index
        self.name = f"t{index + 1}"
        self.spool = f"{work}/{self.name}/spool"
        self.visit_file = f"{self.spool}/visit/quelp.vte"
        self.proc = None
        self.lines = []  # (time, line) of standard error
        self.starts, self.ends, self.hashes = [], [], []
        self.in_visit = False
        self.waiting = {}  # name -> time it was first seen waiting in the spool
        self.delivered = {}  # name -> times it left the spool
        self.status = None

    def read_errors(self, stream, t0, path):
        with open(path, "w") as out:
            for line in stream:
                now = time.monotonic() - t0
                self.lines.append((now, line.rstrip("\n")))
                out.write(f"{now:8.2f} {line}")
                out.flush()

    def poll(self, now):
        present = os.path.exists(self.visit_file)
        if present and not self.in_visit:
            self.starts.append(now)
            self.hashes.append(None)
        if present and self.hashes[-1] is None:
            self.hashes[-1] = visit_hash(self.visit_file)
        elif not present and self.in_visit:
            self.ends.append(now)
        self.in_visit = present
        try:
            names = {n for n in os.listdir(self.spool) if n.endswith(".vte")}
        except OSError:
            names = set()
        for n in names - self.waiting.keys():
            self.waiting[n] = now
        for n in set(self.waiting) - names:
            self.delivered.setdefault(n, []).append(now)
            del self.waiting[n]


def visit_hash_of(ballot):
    """The key hash in a ballot's visit record, or None without one."""
    return ballot[304:320].hex() if len(ballot) >= 360 and ballot[288:296] == b"QUELPVR1" \
        else None


def record_time(ballot):
    return struct.unpack_from("<q", ballot, 296)[0]


def visit_hash(path):
    """The key hash of a visit's ballot, or None while its record is not written yet."""
    try:
        return visit_hash_of(open(path, "rb").read())
    except OSError:
        return None


# What a share answers for a call it does not have: link() without hard links, renameat2's
# flags where only a plain rename exists.
NO_SUCH_CALL = (errno.EPERM, errno.ENOSYS, errno.EOPNOTSUPP, errno.EINVAL)
RENAME_NOREPLACE = 1
LIBC = ctypes.CDLL(None, use_errno=True)


def rename_keeping(source, target):
    """rename that fails with EEXIST where target is there (renameat2, RENAME_NOREPLACE)."""
    if LIBC.renameat2(-100, source.encode(), -100, target.encode(), RENAME_NOREPLACE) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error), source)


def refusal(error):
    return f"{error.strerror} ({errno.errorcode.get(error.errno, error.errno)})"


def probe(mounts):
    """What the kiosk relies on, tried on two terminals' mounts: O_EXCL across them, then on
    one fsync and a rename over an existing file (seen from the other); raises when one does
    not hold. And what it does without, kept or refused: link() refusing an existing name, a
    rename that keeps an existing name. Returns the two lists."""
    a, b = mounts[0], mounts[-1]
    kept, refused = [], []
    try:
        os.close(os.open(f"{a}/.probe", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
        try:
            os.close(os.open(f"{b}/.probe", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
            raise RuntimeError("O_EXCL not kept: a second terminal created the same file")
        except FileExistsError:
            kept.append("O_EXCL")
        with open(f"{b}/.probe-new", "w") as f:
            f.write("new")
            f.flush()
            os.fsync(f.fileno())
        kept.append("fsync")
        os.rename(f"{b}/.probe-new", f"{b}/.probe")
        if open(f"{a}/.probe").read() != "new":
            raise RuntimeError("a rename over an existing file did not replace it")
        kept.append("rename over a file")
        try:
            os.link(f"{b}/.probe", f"{b}/.probe-link")
            try:
                os.link(f"{b}/.probe", f"{b}/.probe-link")
                raise RuntimeError("link() over an existing name did not fail")
            except FileExistsError:
                kept.append("link")
        except OSError as error:
            if error.errno not in NO_SUCH_CALL:
                raise
            refused.append("link: " + refusal(error))
        open(f"{b}/.probe-new", "w").close()
        try:
            rename_keeping(f"{b}/.probe-new", f"{b}/.probe-kept")
            kept.append("rename keeping a name")
        except OSError as error:
            if error.errno not in NO_SUCH_CALL:
                raise
            refused.append("rename keeping a name: " + refusal(error))
    finally:
        for name in (".probe", ".probe-new", ".probe-link", ".probe-kept"):
            if os.path.exists(f"{a}/{name}"):
                os.unlink(f"{a}/{name}")
    return kept, refused


# A visit of the plain terminal on the first competition: 123 into its first rank, 045 into
# its second, then Esc.
TERMINAL_VISIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                              "terminal_visit.txt")


def terminal_on_share(mount, program, data):
    """The plain terminal started in a folder of the share that holds no ballot: it makes the
    ballot there, however the share lets it (a rename that keeps the name, a second link, or
    O_EXCL where it has neither), and saves the visit's entries into it, leaving nothing else
    beside the data set. Raises when it does not."""
    folder = f"{mount}/probe-terminal"
    os.mkdir(folder)
    try:
        names = sorted(n for n in os.listdir(data) if n != "quelp.vte")
        for name in names:
            shutil.copy(f"{data}/{name}", folder)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE="/dev/null", QUELP_INPUT=TERMINAL_VISIT)
        for var in ("QUELP_FRAMES", "QUELP_MOUSE", "QUELP_VIDEO"):
            env.pop(var, None)
        run = subprocess.run([program], cwd=folder, env=env, capture_output=True, text=True,
                             timeout=120)
        if run.returncode != 0:
            raise RuntimeError(f"the terminal on the share ended with {run.returncode}: "
                               f"{run.stderr.strip()}")
        want = bytes([1, 2, 3, 0, 4, 5]) + bytes(282)
        if open(f"{folder}/quelp.vte", "rb").read() != want:
            raise RuntimeError("the terminal's ballot on the share does not hold its visit")
        left = sorted(set(os.listdir(folder)) - set(names) - {"quelp.vte"})
        if left:
            raise RuntimeError(f"the terminal left on the share: {' '.join(left)}")
    finally:
        shutil.rmtree(folder)


class Schedule:
    """What the visitors do and when the faults come, laid out before anything runs."""

    def __init__(self, args, keys, names):
        self.end_ms = 0  # the last visit's end at any terminal, on the script clock
        self.planner = visitors.Planner(args.seed, keys, len(names))
        self.names = names
        per_terminal = args.visits // args.terminals
        if args.long:
            length_s = 840
            cuts = [(60, 0, 1), (420, 4, 5)]
            self.faults = [(150, "freeze"), (240, "restart"), (300, "full"),
                           (520, "freeze"), (610, "restart"), (680, "full")]
        else:
            # Each fault follows the last one's delivery, with visits running to the end.
            length_s = 110
            cuts = [(10, 0, 1)]
            self.faults = [(48, "freeze"), (76, "restart"), (84, "full")]
        self.length_ms = length_s * 1000
        # A cut starts when its terminal ends the visit before the two across it.
        self.cuts = [(at, a, b) for at, a, b in cuts if b < args.terminals]
        reserved = {t: [] for t in range(args.terminals)}
        self.crossing = []
        for n, (at, a, b) in enumerate(self.cuts):
            x, y = self.planner.new_key(), self.planner.new_key()
            c = at * 1000
            reserved[a] += [(c + CUT_X_MS, x, f"cut {n + 1}: x at the cut terminal"),
                            (c + CUT_Y_MS, y, f"cut {n + 1}: y at the cut terminal")]
            reserved[b] += [(c + PARTNER_Y_MS, y, f"cut {n + 1}: y at its partner"),
                            (c + PARTNER_X_MS, x, f"cut {n + 1}: x at its partner")]
            self.crossing += [x, y]
        self.visits = {t: self.lay_out(t, per_terminal, sorted(reserved[t]), args)
                       for t in range(args.terminals)}
        self.visits_by_start()
        # The visit of the cut terminal whose end starts the cut.
        self.cut_after = []
        for at, a, b in self.cuts:
            first = next(v for v in self.visits[a] if v.start_ms == at * 1000 + CUT_X_MS)
            self.cut_after.append(first.index - 1)

    def cut_lead(self, a, after):
        """How long after the end of the cut terminal's visit number after the cut comes: a
        moment before the first visit across it, by that terminal's script clock."""
        vs = self.visits[a]
        first = vs[after + 1].start_ms
        gap = first - (vs[after].end_ms if after >= 0 else 0)
        return max(0, gap - 1500) / 1000

    def lay_out(self, t, count, reserved, args):
        rng = self.planner.rng
        # The long rehearsal spreads its visits over its length: a visit of one to five entries
        # takes 7.4 s on average with the key on "vote saved".
        spread = 2 * (self.length_ms // count - 7400) - 1000
        pause = PAUSE_MS if not args.long else (1000, max(2000, spread))
        visits, now = [], 1000 + rng.randrange(0, 1500)
        while len(visits) < count or reserved:
            entries = rng.randint(1, 3) if not args.long else rng.randint(1, 5)
            key = None
            if len(visits) < count and rng.random() < RETURNING:
                key = self.planner.returning_key(now, set(self.crossing) | self.live(t, now))
            if key:
                entries = len(self.planner.fields[key])  # a returning key enters its fields again
            length = visitors.visit_length_ms(entries) + visitors.SAVED_KEY_MS + 500
            if reserved and now + length > reserved[0][0] - 500:
                at, crossing_key, role = reserved.pop(0)
                visits.append(self.planner.visit(t, len(visits), crossing_key, at, 1, role))
                now = visits[-1].end_ms + visitors.SAVED_KEY_MS + 500
                continue
            if len(visits) >= count:
                now = reserved[0][0] - length  # only the reserved visits remain
                continue
            visits.append(self.planner.visit(t, len(visits), key or self.planner.new_key(),
                                             now, entries))
            now = visits[-1].end_ms + visitors.SAVED_KEY_MS + rng.randrange(*pause)
        self.end_ms = max(self.end_ms, now)
        return visits

    def live(self, t, now):
        """Keys whose last visit at another terminal ended too lately for a return now:
        another terminal's script clock may run behind this one's by the share's waits."""
        return {v.key for v in self.planner.visits
                if v.terminal != t and now - v.end_ms < 3 * visitors.RETURN_AFTER_MS // 2}

    def visits_by_start(self):
        for t, vs in self.visits.items():
            vs.sort(key=lambda v: v.start_ms)
            for i, v in enumerate(vs):
                v.index = i

    def script(self, t):
        lines = [f"# terminal {t + 1}: {len(self.visits[t])} visits"]
        for v in self.visits[t]:
            lines += visitors.script_lines(v, self.names)
        lines.append(f"{self.end_ms + 2000} quit")
        return "\n".join(lines) + "\n"


class Rehearsal:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.failures = []
        self.fuse_hidden = []  # what sshfs left in the folder, said in the report
        # [kind, terminal or None, start, end, the spools' ballots waiting at its end], the
        # times in seconds from the kiosks' start.
        self.faults = []
        self.processes = []

    def fail(self, text):
        self.failures.append(text)
        log("FAIL: " + text)

    def prepare(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.data = f"{self.work}/data"
        shutil.copytree(self.args.data, self.data)
        if os.path.exists(f"{self.data}/quelp.vte"):
            os.unlink(f"{self.data}/quelp.vte")
        self.hall = hall_module.Hall(self.work, self.args.terminals, log, self.args.share)
        self.hall.build_network()
        self.hall.build_server()
        self.mounts = [self.hall.mount(t) for t in range(self.args.terminals)]
        self.kept, self.refused = probe(self.mounts)
        terminal_on_share(self.mounts[0], f"{self.args.bin}/quelp", self.data)
        self.keys = f"{self.hall.tmp}/keys.txt"
        subprocess.run([f"{self.args.bin}/quelp-assets", "votekeys", str(self.args.visits + 20),
                        self.keys], check=True, stdout=subprocess.DEVNULL)
        # The terminals get the list without keys; the clear one stays with the organisers.
        self.terminal_keys = f"{self.hall.tmp}/terminal-keys.txt"
        subprocess.run([f"{self.args.bin}/quelp-assets", "terminal-list", self.keys,
                        self.terminal_keys], check=True, stdout=subprocess.DEVNULL)
        self.enrolled = f"{self.hall.tmp}/enrolled.txt"
        keys, self.secret = visitors.read_keys(self.keys)
        self.schedule = Schedule(self.args, keys, visitors.name_places(f"{self.data}/quelp.cmp"))
        self.terminals = [Terminal(t, self.work) for t in range(self.args.terminals)]
        for t in self.terminals:
            os.makedirs(f"{self.work}/{t.name}")
            with open(f"{self.work}/{t.name}/script.txt", "w") as f:
                f.write(self.schedule.script(t.index))

    def start(self):
        self.results = f"{self.work}/results.json"
        self.t0 = time.monotonic()
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE="/dev/null")
        for var in ("QUELP_FRAMES", "QUELP_MOUSE", "QUELP_VIDEO", "QUELP_FULLSCREEN"):
            env.pop(var, None)
        for t in self.terminals:
            env["QUELP_INPUT"] = f"{self.work}/{t.name}/script.txt"
            t.proc = self.spawn(self.hall.in_ns(t.name) + [
                f"{self.args.bin}/quelp-kiosk", "--keys", self.terminal_keys, "--ballots",
                self.mounts[t.index], "--spool", t.spool, "--name", t.name, "--windowed"],
                f"{self.work}/{t.name}/out.log", subprocess.PIPE, env=env, cwd=self.data)
            threading.Thread(target=t.read_errors, daemon=True,
                             args=(t.proc.stderr, self.t0, f"{self.work}/{t.name}/err.log")).start()
        self.enrol()
        # The organisers' tally, on the server, in its namespace like everything the test runs.
        self.tally = self.spawn(self.hall.in_ns("srv") + [f"{self.args.bin}/quelp-tally", "-c", f"{self.data}/quelp.cmp",
                                 "--keys", self.keys, "--enrolled", self.enrolled, "--watch",
                                 "--every", "1", "--format", "json", "-o", self.results,
                                 self.hall.ballots],
                                f"{self.work}/tally.log", f"{self.work}/tally.log")

    def enrol(self):
        """Every terminal's signing key, named in its first status, enrolled by the organisers."""
        statuses = f"{self.hall.ballots}/terminals"
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            named = [n for n in (os.listdir(statuses) if os.path.isdir(statuses) else [])
                     if n.endswith(".status")]
            if len(named) >= len(self.terminals):
                break
            time.sleep(0.2)
        else:
            self.fail("not every terminal wrote its status within a minute: nothing to enrol")
        subprocess.run([f"{self.args.bin}/quelp-assets", "enrol", self.hall.ballots, self.enrolled],
                       check=True, stdout=subprocess.DEVNULL)

    def spawn(self, command, out, err, **kw):
        stdout = open(out, "w")
        stderr = stdout if err == out else err
        proc = subprocess.Popen(command, stdout=stdout, stderr=stderr, text=True,
                                start_new_session=True, **kw)
        self.processes.append(proc)
        return proc

    def stop_all(self):
        for proc in self.processes:
            if proc.poll() is None:
                hall_module.signal_tree(proc.pid, signal.SIGKILL)
                proc.wait()

    # The faults, each at its time (a cut at the end of its terminal's visit before it).
    def run(self):
        pending = sorted(self.schedule.faults)
        cuts = [(c, after, self.schedule.cut_lead(c[1], after))
                for c, after in zip(self.schedule.cuts, self.schedule.cut_after)]
        active = []  # (end time, undo, record)
        deadline = self.schedule.end_ms / 1000 + 300
        while any(t.proc.poll() is None for t in self.terminals):
            now = time.monotonic() - self.t0
            for t in self.terminals:
                t.poll(now)
            for cut in list(cuts):
                (at, a, b), after, lead = cut
                ends = self.terminals[a].ends
                if len(ends) > after and now >= (ends[after] if after >= 0 else 0) + lead:
                    cuts.remove(cut)
                    self.hall.cut(a)
                    active.append(self.begin("cut", a, now, CUT_S,
                                             lambda a=a: self.hall.join(a)))
            while pending and pending[0][0] <= now:
                _, kind = pending.pop(0)
                active.append(self.inject(kind, now))
            for item in list(active):
                if item[0] <= now:
                    active.remove(item)
                    item[1]()
                    item[2][3] = time.monotonic() - self.t0
                    self.snapshot_waiting(item[2])
            if now > deadline:
                self.fail(f"the kiosks had not ended {deadline:.0f} s after the start")
                break
            time.sleep(0.05)
        for end, undo, record in active:
            undo()
            record[3] = time.monotonic() - self.t0
        end = time.monotonic() - self.t0
        for t in self.terminals:
            t.poll(end)
            t.status = t.proc.poll()

    def begin(self, kind, terminal, now, seconds, undo):
        record = [kind, terminal, now, None, None]
        self.faults.append(record)
        return (now + seconds, undo, record)

    def inject(self, kind, now):
        if kind == "freeze":
            self.hall.freeze()
            return self.begin(kind, None, now, FREEZE_S, self.hall.thaw)
        if kind == "full":
            self.hall.fill()
            return self.begin(kind, None, now, FULL_S, self.hall.empty)
        self.hall.restart()
        return self.begin(kind, None, now, 0, lambda: None)

    def snapshot_waiting(self, record):
        record[4] = {(t.index, n) for t in self.terminals for n in t.waiting}

    def finish(self):
        if self.args.plant == "remove-ballot":
            ballots = sorted(os.path.join(d, n) for d, _, files in os.walk(self.hall.ballots)
                             for n in files if n.endswith(".vte"))
            for path in ballots:
                if os.path.basename(path) == os.path.basename(ballots[0]):
                    log(f"planted fault: {os.path.relpath(path, self.hall.ballots)} removed")
                    os.unlink(path)
        time.sleep(2.5)  # two rounds of the watch over the folder as the kiosks left it
        self.tally.send_signal(signal.SIGTERM)
        try:
            self.tally_status = self.tally.wait(60)
        except subprocess.TimeoutExpired:
            self.tally_status = None

    # The checks.
    def check(self):
        self.match_visits()
        self.newest = {}
        for t in self.terminals:
            if t.status != 0:
                self.fail(f"{t.name}: the kiosk ended with status {t.status}")
            for _, line in t.lines:
                if "was refused" in line or "no visit" in line:
                    self.fail(f"{t.name}: {line}")
            for v in self.schedule.visits[t.index]:
                if not hasattr(v, "seen_end"):
                    self.fail(f"{t.name}: visit {v.index} (script {v.start_ms / 1000:.1f} s) "
                              "never ran")
                    continue
                best = self.newest.get(v.key)
                if best is None or v.seen_end > best.seen_end:
                    self.newest[v.key] = v
        self.check_order()
        self.check_folder()
        self.check_spools()
        self.check_tally()
        self.check_crossing()

    def match_visits(self):
        """Each visit seen to its planned visit, by the key its record names."""
        keys = {visitors.ballot_name(v.key, self.secret)[:-4]: v.key
                for vs in self.schedule.visits.values() for v in vs}
        for t in self.terminals:
            planned = self.schedule.visits[t.index]
            for start, end, hash in zip(t.starts, t.ends, t.hashes):
                key = keys.get(hash)
                v = next((v for v in planned if v.key == key and not hasattr(v, "seen_end")),
                         None)
                if v is None:
                    self.fail(f"{t.name}: a visit at {start:.1f} s of no planned key")
                    continue
                v.seen_start, v.seen_end = start, end

    def check_order(self):
        by_key = {}
        for vs in self.schedule.visits.values():
            for v in vs:
                if hasattr(v, "seen_end"):
                    by_key.setdefault(v.key, []).append(v)
        for key, vs in by_key.items():
            vs.sort(key=lambda v: v.seen_end)
            if len(vs) > 1 and vs[-1].seen_end - vs[-2].seen_end < 1.5:
                self.fail(f"two visits of one key ({', '.join(describe(v) for v in vs[-2:])}) "
                          f"ended {vs[-1].seen_end - vs[-2].seen_end:.1f} s apart: the "
                          "rehearsal cannot tell which is newer")

    def what_it_holds(self, path):
        data = open(path, "rb").read()
        if visit_hash_of(data) is not None:
            return "a ballot"
        names = {f"{t.name}\n".encode() for t in self.terminals}
        return f"a lock of {data.decode().strip()}" if data in names else f"{len(data)} bytes"

    def check_folder(self):
        """The newest copy of each key's ballot, wherever in the folder a terminal put it,
        holds what that key's newest visit left; nothing half written or locked is left."""
        expected = {visitors.ballot_name(k, self.secret)[:-4]: v for k, v in self.newest.items()}
        copies = {}
        for folder, _, files in os.walk(self.hall.ballots):
            for name in files:
                path = os.path.join(folder, name)
                shown = os.path.relpath(path, self.hall.ballots)
                if name.startswith(".fuse_hidden"):
                    # sshfs's, not the kiosk's: a file removed while that mount still had it
                    # open, renamed instead, and left when its close lost the race or the link.
                    self.fuse_hidden.append(f"{shown} ({self.what_it_holds(path)})")
                elif name.endswith((".lock", ".tmp", ".expired")) or name.startswith("."):
                    self.fail(f"left in the folder: {shown}")
                elif name.endswith(".vte"):
                    data = open(path, "rb").read()
                    hash = visit_hash_of(data)
                    if hash not in expected:
                        self.fail(f"{shown}: a ballot of no visitor's key")
                        continue
                    copies.setdefault(hash, []).append((record_time(data), shown, data))
        for hash, v in expected.items():
            if hash not in copies:
                self.fail(f"missing from the folder: {hash}.vte, last voted {describe(v)}")
                continue
            _, shown, data = max(copies[hash])
            if data[:288] != visitors.ballot_bytes(v):
                self.fail(f"{shown}: not as its newest visit left it ({describe(v)})")
        self.ballots_found = len(copies)

    def check_spools(self):
        for t in self.terminals:
            if not os.path.isdir(f"{t.spool}/visit"):
                continue  # the kiosk never started: said already
            # The terminal's signing key and its run stay, as they must: the key is the
            # terminal's for good.
            left = [n for n in os.listdir(t.spool)
                    if n not in ("visit", "instance", "signing.key")]
            left += ["visit/" + n for n in os.listdir(f"{t.spool}/visit")
                     if n == "quelp.vte" or n.endswith(".tmp")]
            if left:
                self.fail(f"{t.name}: left in the spool: {' '.join(sorted(left))}")

    def check_tally(self):
        if self.tally_status != 0:
            self.fail(f"quelp-tally --watch ended with status {self.tally_status}")
        try:
            results = json.load(open(self.results))
        except (OSError, ValueError) as error:
            self.fail(f"no results from quelp-tally --watch: {error}")
            return
        want = visitors.expected_points(self.newest, len(self.schedule.names))
        if results["keys_voted"] != len(self.newest):
            self.fail(f"quelp-tally counted {results['keys_voted']} keys, the visitors were "
                      f"{len(self.newest)}")
        for i, compo in enumerate(results["competitions"]):
            got = {r["entry"]: r["points"] for r in compo["results"] if r["points"] > 0}
            if got != want[i]:
                wrong = sorted(e for e in got.keys() | want[i].keys()
                               if got.get(e) != want[i].get(e))
                self.fail(f"{compo['name']}: entries {wrong} counted "
                          f"{[got.get(e, 0) for e in wrong]}, the visitors gave "
                          f"{[want[i].get(e, 0) for e in wrong]}")
        self.counted = results["keys_voted"]

    def check_crossing(self):
        for (at, a, b), after in zip(self.schedule.cuts, self.schedule.cut_after):
            cut = next((f for f in self.faults if f[0] == "cut" and f[1] == a), None)
            for v in self.schedule.visits[a][after + 1:after + 3]:
                if not hasattr(v, "seen_end"):
                    continue  # said already: a visit missing
                start, end = v.seen_start, v.seen_end
                if cut is None or start < cut[2] or end > cut[3]:
                    self.fail(f"{v.crossing}: the visit ran from {start:.1f} s to {end:.1f} s, "
                              "not within the cut")

    # The figures.
    def report(self):
        visits = sum(len(vs) for vs in self.schedule.visits.values())
        keys = len({v.key for vs in self.schedule.visits.values() for v in vs})
        lines = [f"the {self.args.share} mount keeps " + ", ".join(self.kept)
                 + (" and refuses " + "; ".join(self.refused) if self.refused else "")
                 + "; the plain terminal made and kept its ballot on it"]
        lines += [f"{self.args.terminals} terminals, {visits} visits, {keys} keys "
                 f"({visits - keys} return visits), {len(self.schedule.crossing)} keys voting "
                 f"at two terminals across a cut"]
        for kind, t, start, end, waiting in self.faults:
            what = {"cut": f"t{(t or 0) + 1} cut off", "freeze": "server frozen",
                    "restart": "server restarted", "full": "server's disk full"}[kind]
            lines.append(f"fault: {what} from {start:.1f} s to {end:.1f} s; "
                         + self.catch_up(end, waiting))
        lines.append(self.waits())
        if self.fuse_hidden:
            lines.append(f"left by {self.args.share} (a file removed while open, not counted): "
                         + ", ".join(self.fuse_hidden))
        lockless = sum(1 for t in self.terminals for _, line in t.lines if "without its lock" in line)
        if lockless:
            lines.append(f"visits that ran without a lock, the folder out of reach: {lockless}")
        lines.append(f"ballots in the folder {getattr(self, 'ballots_found', 0)}, keys counted "
                     f"by quelp-tally {getattr(self, 'counted', 0)}, visitors' keys "
                     f"{len(self.newest)}")
        lines.append("every check holds" if not self.failures
                     else f"{len(self.failures)} checks fail (above)")
        text = "\n".join("rehearsal: " + line for line in lines)
        print(text, flush=True)
        with open(f"{self.work}/report.txt", "w") as f:
            f.write(text + "\n" + "".join(f"FAIL: {x}\n" for x in self.failures))

    def catch_up(self, end, waiting):
        if not waiting:
            return "no ballot waited at its end"
        last = 0
        for t, name in waiting:
            times = [x for x in self.terminals[t].delivered.get(name, []) if x >= end]
            if not times:
                return f"{len(waiting)} ballots waited at its end, some never delivered"
            last = max(last, min(times))
        return f"{len(waiting)} ballots waited at its end, the last delivered {last - end:.1f} s after"

    def waits(self):
        """The share's hold on the key screen and the visits: how much later each visit
        started than its script said, beyond the one before. The script's clock stands still
        while a visit boots and counts at most a quarter second while the kiosk is busy, so the
        growth is the time spent on the share (and on booting the visit)."""
        growth = []
        for t in self.terminals:
            lag = None
            for v in self.schedule.visits[t.index]:
                if not hasattr(v, "seen_start"):
                    continue
                start = v.seen_start
                now = start - (v.start_ms + visitors.TYPE_MS) / 1000
                if lag is not None:
                    growth.append((now - lag, t.name, v.index, start))
                lag = now
        if not growth:
            return "no visits to measure the share's waits by"
        growth.sort()
        most, name, index, at = growth[-1]
        median = growth[len(growth) // 2][0]
        return (f"longest the kiosk stood still between two visits' starts (the key screen, a "
                f"visit's start and end, the visit's boot): {most:.1f} s ({name}, visit {index}, "
                f"at {at:.1f} s); the median {median:.2f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--share", choices=sorted(hall_module.shares.KINDS), default="sshfs")
    parser.add_argument("--terminals", type=int, default=2)
    parser.add_argument("--visits", type=int, default=0)
    parser.add_argument("--long", action="store_true")
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--plant", choices=["none", "remove-ballot"], default="none")
    args = parser.parse_args()
    args.bin, args.data = os.path.abspath(args.bin), os.path.abspath(args.data)
    if args.long and not args.visits:
        args.visits = 400
    if not args.visits:
        args.visits = 16 * args.terminals
    why = hall_module.why_not(args.share)
    if why:
        print(f"rehearsal: skipped: {why}")
        return SKIP
    log(f"seed {args.seed}")
    hall_module.remove_stale(log)
    r = Rehearsal(args)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))
    try:
        r.prepare()
        r.start()
        r.run()
        r.finish()
        r.check()
        r.report()
    finally:
        r.stop_all()
        if hasattr(r, "hall"):
            r.hall.close()
    return 1 if r.failures else 0


if __name__ == "__main__":
    sys.exit(main())
