"""The visitors of a rehearsal: who comes to which terminal when and types what, as input
scripts for the kiosks, and the count that their entries must give, worked out from the plan
alone (never from what the kiosks wrote)."""

import hashlib
import random
import struct
from dataclasses import dataclass, field

COMPO_BYTES = 9  # three ranks of three digits
RANK_FIELDS_X = 110
RANK_FIELDS_Y = (160, 182, 204)  # the middle of the 1st, 2nd and 3rd rank field
POINTS = (3, 2, 1)

# A returning visitor comes back this long (script time) after their last visit ended, so that
# that visit's lock and delivery are long done unless the share kept them.
RETURN_AFTER_MS = 60000


@dataclass
class Entry:
    compo: int  # from 0
    rank: int  # 0 to 2
    number: int  # the entry's number, 1 to 999


@dataclass
class Visit:
    terminal: int
    index: int  # its place among the terminal's visits, from 0
    key: str
    start_ms: int  # script time of the key's first character
    entries: list = field(default_factory=list)
    end_ms: int = 0  # script time of the Esc that ends it
    crossing: str = ""  # the role of a visit across a cut ("" for the others)


def read_keys(path):
    """The key list's keys as printed, and its secret."""
    keys, secret = [], None
    for line in open(path, encoding="ascii"):
        line = line.strip()
        if line.startswith("# secret "):
            secret = bytes.fromhex(line[len("# secret "):])
        elif line and not line.startswith("#"):
            keys.append(line)
    return keys, secret


def ballot_name(key, secret):
    """The key's ballot file in the folder: the keyed BLAKE2b-128 hash of the key as typed,
    without dashes and spaces, in upper case."""
    normal = key.replace("-", "").replace(" ", "").upper()
    return hashlib.blake2b(normal.encode(), digest_size=16, key=secret).hexdigest() + ".vte"


def name_places(compo_file):
    """The click point on each competition's name, from quelp.cmp."""
    data = open(compo_file, "rb").read()
    count = max(0, min(32, struct.unpack_from("<i", data, 0)[0]))
    return [(struct.unpack_from("<i", data, 4 + 24 * i)[0] + 4,
             struct.unpack_from("<i", data, 8 + 24 * i)[0] + 4) for i in range(count)]


class Planner:
    """Visits laid out on each terminal's script clock, one after another with a pause
    between visitors; keys handed out new or to returning visitors."""

    def __init__(self, seed, keys, compos):
        self.rng = random.Random(seed)
        self.fresh = list(keys)
        self.compos = compos
        self.fields = {}  # key -> the (compo, rank) its visits enter, the same each visit
        self.last_end = {}  # key -> script time its last planned visit ends
        self.visits = []

    def key_fields(self, key, count):
        if key not in self.fields:
            cells = [(c, r) for c in range(self.compos) for r in range(3)]
            self.fields[key] = sorted(self.rng.sample(cells, count))
        return self.fields[key]

    def new_key(self):
        return self.fresh.pop(0)

    def returning_key(self, now_ms, busy):
        ready = [k for k, end in self.last_end.items()
                 if now_ms - end >= RETURN_AFTER_MS and k not in busy]
        return self.rng.choice(ready) if ready else None

    def visit(self, terminal, index, key, start_ms, fields, crossing=""):
        """A visit that enters every field of the key, each with a number of its own per
        competition, so that the ballot it leaves is its own whatever copy it started from."""
        v = Visit(terminal, index, key, start_ms, crossing=crossing)
        used = {}
        for compo, rank in self.key_fields(key, fields):
            taken = used.setdefault(compo, set())
            number = self.rng.choice([n for n in range(1, 13) if n not in taken])
            taken.add(number)
            v.entries.append(Entry(compo, rank, number))
        v.end_ms = start_ms + visit_length_ms(len(v.entries))
        self.last_end[key] = v.end_ms
        self.visits.append(v)
        return v


# Script times within a visit, from its first character: the key typed, Enter, then per
# entry the name clicked, the rank field clicked and three digits; Esc; a key on "vote saved".
TYPE_MS = 300
FIRST_MOVE_MS = 1200
ENTRY_MS = 1500
SAVED_KEY_MS = 600


def visit_length_ms(entries):
    return TYPE_MS + FIRST_MOVE_MS + entries * ENTRY_MS + 300


def script_lines(v, names):
    t = v.start_ms
    lines = [f"# visit {v.index} of terminal {v.terminal + 1}", f"{t} text {v.key}",
             f"{t + TYPE_MS} key enter"]
    t += TYPE_MS + FIRST_MOVE_MS
    for e in v.entries:
        x, y = names[e.compo]
        lines += [f"{t} move {x} {y}", f"{t + 300} press left", f"{t + 400} release left",
                  f"{t + 600} move {RANK_FIELDS_X} {RANK_FIELDS_Y[e.rank]}",
                  f"{t + 900} press left", f"{t + 1000} release left",
                  f"{t + 1200} text {e.number:03d}"]
        t += ENTRY_MS
    lines += [f"{v.end_ms} key esc", f"{v.end_ms + SAVED_KEY_MS} key space"]
    return lines


def ballot_bytes(v):
    ballot = bytearray(288)
    for e in v.entries:
        at = COMPO_BYTES * e.compo + 3 * e.rank
        ballot[at:at + 3] = bytes(int(d) for d in f"{e.number:03d}")
    return bytes(ballot)


def expected_points(newest, compos):
    """Points per entry number of each competition from the newest visit of every key: 3, 2
    and 1 for first, second and third place; each visit's numbers differ within a
    competition, so no entry is counted twice on a ballot."""
    points = [dict() for _ in range(compos)]
    for v in newest.values():
        for e in v.entries:
            points[e.compo][e.number] = points[e.compo].get(e.number, 0) + POINTS[e.rank]
    return points
