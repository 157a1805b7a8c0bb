// Fuzz target: quelp-tally's run over a folder of ballot files: the walk, the ballots read with
// their visit records and signatures, the key list, the terminals enrolled and the entries
// table, the count, the places and every results format. The input: the number of competitions
// (modulo 33), a flags byte (UNIQUE, KEYS, ENTRIES, LIST, CLOSE, ENROL, LEAVE), the points of the
// three places, the entries table and the key list (each a 16-bit length and its bytes, when its
// flag is set), the time after which a visit counts not (32 bits, when CLOSE is set), the
// terminal left out and from when (8 and 32 bits, when LEAVE is set), then the files: a kind byte
// (where, what stands there, whether the harness signs it as one of its terminals, whose
// number follows, and whether it lies in its terminal's folder under its key's name), a 16-bit
// length and the file's bytes.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/data_file.h"
#include "formats/signed_ballot.h"
#include "fuzz/harness.h"
#include "fuzz/results_checks.h"
#include "fuzz/tally_compos.h"
#include "tools/quelp-tally/printable.h"

using namespace quelp;

namespace {

constexpr uint8_t UNIQUE = 1, KEYS = 2, ENTRIES = 4, LIST = 8, CLOSE = 16, ENROL = 32, LEAVE = 64;
// A file's kind: bits 0-1 the folder (ballots/, sub/, sub/deeper/, or a name without .vte),
// bit 2 a FIFO in its place, bit 3 inside a folder named like a ballot, bit 4 a second name
// for it, a symbolic link, which the walk meets and never follows; bit 5 signed by a terminal
// of the harness as its kiosk signs (a record made of the bytes, the terminal's name in it),
// bit 6 in its terminal's folder under its key's name, as the kiosk delivers it.
constexpr uint8_t WHERE = 3, FIFO = 4, FOLDER = 8, LINK = 16, SIGNED = 32, PLACED = 64;
constexpr size_t MOST_FILES = 64;
constexpr const char* ROOT = "ballots";

// The harness's terminals, each with a key of its own: ENROL enrols the first three (hall-1
// twice, as one set up anew); "Hall 2" also signs with a key never enrolled, as a thief's
// would be, and "bar" is not enrolled at all.
struct SIGNER {
    const char* terminal;
    bool enrolled;
    SIGNING_KEY key;
};
std::vector<SIGNER> signers;
constexpr int ENROLLED_SIGNERS = 3;

struct PLAN {
    std::string path; // as the walk names it
    Bytes bytes;
    bool fifo;
    bool sealed; // signed by the harness with an enrolled key, and in its place
    bool link = false;
};

// The bytes signed as the signer's kiosk signs its visit's ballot, a record made of them.
void sign_as(const SIGNER& signer, Bytes& bytes) {
    bytes.resize(std::max(bytes.size(), size_t(SIGNED_BALLOT_BYTES)));
    VISIT_RECORD record;
    std::memcpy(&record, bytes.data() + VISIT_RECORD_OFFSET, sizeof record);
    std::memcpy(record.magic, VISIT_MAGIC, sizeof record.magic);
    std::memset(record.terminal, 0, sizeof record.terminal);
    std::memcpy(record.terminal, signer.terminal, std::strlen(signer.terminal));
    std::memcpy(bytes.data() + VISIT_RECORD_OFFSET, &record, sizeof record);
    sign_ballot(signer.key, bytes.data());
}

// The name under which the record's terminal delivers these bytes, in its folder; empty when
// they hold no record.
std::string place_of(const Bytes& bytes) {
    if (bytes.size() < SIGNATURE_OFFSET ||
        !std::equal(VISIT_MAGIC, VISIT_MAGIC + sizeof VISIT_MAGIC,
                    bytes.begin() + VISIT_RECORD_OFFSET)) {
        return "";
    }
    VISIT_RECORD record;
    std::memcpy(&record, bytes.data() + VISIT_RECORD_OFFSET, sizeof record);
    KEY_HASH hash;
    std::memcpy(hash.data(), record.key_hash, hash.size());
    return terminal_tag(record_terminal(record)) + "/" + ballot_name(hash);
}

// Makes the files of the input under ROOT; the ballots among them, in no particular order.
std::vector<PLAN> make_files(FUZZ_INPUT& in) {
    remove_all(ROOT);
    FUZZ_CHECK(mkdir(ROOT, 0755) == 0);
    std::vector<PLAN> ballots;
    for (size_t n = 0; in.left() > 0 && n < MOST_FILES; ++n) {
        const uint8_t kind = in.u8();
        const SIGNER* signer = kind & SIGNED ? &signers[in.u8() % signers.size()] : nullptr;
        Bytes bytes = in.bytes(in.u16());
        if (signer) {
            sign_as(*signer, bytes);
        }
        static const char* const folders[] = {"", "sub/", "sub/deeper/", ""};
        std::string folder = std::string(ROOT) + "/" + folders[kind & WHERE];
        char number[8];
        std::snprintf(number, sizeof number, "%02zu", n);
        std::string name = std::string(number) + ((kind & WHERE) == 3 ? ".txt" : ".vte");
        if (kind & FOLDER) {
            folder += std::string(number) + "-folder.VTE/";
        }
        const bool ballot = (kind & WHERE) != 3;
        const std::string place = ballot && kind & PLACED ? place_of(bytes) : "";
        const bool placed = !place.empty() && !std::filesystem::exists(folder + place);
        if (placed) {
            folder += place.substr(0, place.find('/') + 1);
            name = place.substr(place.find('/') + 1);
        }
        std::filesystem::create_directories(folder);
        const std::string path = folder + name;
        if (kind & FIFO) {
            FUZZ_CHECK(mkfifo(path.c_str(), 0644) == 0);
        } else {
            put_file(path, bytes);
        }
        const bool fifo = kind & FIFO;
        if (ballot) {
            ballots.push_back({path, bytes, fifo, signer && signer->enrolled && placed && !fifo});
        }
        if (kind & LINK) {
            std::string link = folder + number + "-link.vte";
            FUZZ_CHECK(symlink(name.c_str(), link.c_str()) == 0);
            ballots.push_back({link, bytes, fifo, false, true});
        }
    }
    return ballots;
}

// A ballot file as its layout says: 288 bytes, a visit record when 72 more follow that begin
// with the magic, and the signature when 64 more follow; its last change as the file says. A
// link is none.
bool read_as_documented(const PLAN& p, BallotRead& read) {
    if (p.fifo || p.link || p.bytes.size() < BALLOT_BYTES) {
        return false;
    }
    std::memcpy(read.ballot.data(), p.bytes.data(), BALLOT_BYTES);
    read.record.reset();
    read.signature.reset();
    if (p.bytes.size() >= BALLOT_BYTES + sizeof(VISIT_RECORD) &&
        std::equal(VISIT_MAGIC, VISIT_MAGIC + sizeof VISIT_MAGIC, p.bytes.begin() + BALLOT_BYTES)) {
        VISIT_RECORD record;
        std::memcpy(&record, p.bytes.data() + BALLOT_BYTES, sizeof record);
        read.record = record;
        if (p.bytes.size() >= size_t(SIGNED_BALLOT_BYTES)) {
            read.signature.emplace();
            std::memcpy(read.signature->data(), p.bytes.data() + SIGNATURE_OFFSET, SIGNATURE_BYTES);
        }
    }
    struct stat st;
    read.changed = stat(p.path.c_str(), &st) == 0 ? int64_t(st.st_ctime) : 0;
    return true;
}

// A terminal's name as a record holds it: up to its first zero byte, at most the field.
bool recorded_name(const std::string& name) {
    return name.size() <= sizeof(VISIT_RECORD::terminal) && name.find('\0') == std::string::npos;
}

// Nothing that a terminal takes for a control: C0, DEL, C1 (U+0080 to U+009F).
bool printable(const std::string& s) {
    for (size_t at = 0; at < s.size(); ++at) {
        const auto c = static_cast<unsigned char>(s[at]);
        const auto next = at + 1 < s.size() ? static_cast<unsigned char>(s[at + 1]) : 0;
        if (c < 0x20 || c == 0x7f || (c == 0xc2 && next < 0xa0)) {
            return false;
        }
    }
    return true;
}

// The results' rows are the tally's terminals, each named escaped, as every format shows it.
void check_terminal_rows(const Tally& t, const Results& r) {
    std::set<std::string> names, rows;
    for (const auto& [name, n] : t.terminals) {
        names.insert(escaped(name));
    }
    for (const TerminalCount& row : r.terminals) {
        if (row.recorded) {
            FUZZ_CHECK_MSG(valid_utf8(row.name) && printable(row.name), row.name);
            rows.insert(row.name);
        }
    }
    FUZZ_CHECK(rows == names);
}

struct SETUP {
    int compos;
    TallyRules rules;
    std::optional<ListChecksum> list;
    std::optional<KEY_LIST> keys;
    std::optional<int64_t> counts_until;
    std::optional<ENROLMENT> enrolment;
};

Tally fresh_tally(const SETUP& s) {
    Tally t(s.compos, s.rules);
    t.list = s.list;
    if (s.counts_until) {
        // The close and its margin each half of it: the tally adds them up.
        const int64_t closes = *s.counts_until / 2;
        t.closing = Closing{closes, *s.counts_until - closes};
    }
    if (s.keys) {
        expect_keys(t, *s.keys);
    }
    if (s.enrolment) {
        enrol_terminals(t, *s.enrolment);
    }
    return t;
}

// The enrolment of the harness's enrolled terminals, one of them left out from a time when
// `leave` says so, as the tally reads it from its file.
ENROLMENT enrolment_of(FUZZ_INPUT& in, bool leave) {
    ENROLMENT written;
    for (int i = 0; i < ENROLLED_SIGNERS; ++i) {
        written.keys.emplace_back(signers[size_t(i)].terminal, signers[size_t(i)].key.public_key());
    }
    if (leave) {
        const char* terminal = signers[in.u8() % ENROLLED_SIGNERS].terminal;
        written.left_out[terminal] = int64_t(in.u32());
    }
    put_file("enrolled.txt", enrolment_text(written));
    ENROLMENT read;
    FUZZ_CHECK_MSG(read_enrolment("enrolled.txt", &read) == 0, data_error());
    FUZZ_CHECK(read.keys == written.keys && read.left_out == written.left_out);
    return read;
}

// Whether the plan's ballot may count as its terminal's: sealed, and not of a terminal left out
// when it was recorded or its file last changed.
bool counts_as_signed(const SETUP& s, const PLAN& p, const BallotRead& read) {
    if (!p.sealed || !s.enrolment) {
        return false;
    }
    const auto left = s.enrolment->left_out.find(record_terminal(*read.record));
    return left == s.enrolment->left_out.end() ||
           (read.record->time < left->second && read.changed < left->second);
}

Tally tally_of(const SETUP& s, const std::vector<const PLAN*>& order) {
    Tally t = fresh_tally(s);
    for (const PLAN* p : order) {
        BallotRead read;
        if (read_as_documented(*p, read)) {
            add_ballot(t, read, p->path);
        } else {
            skip_file(t, p->path, "unreadable");
        }
    }
    finish_tally(t);
    return t;
}

bool same_scores(const Tally& a, const Tally& b) {
    for (int c = 0; c < a.compos; ++c) {
        for (int e = 0; e <= MAX_ENTRY; ++e) {
            if (a.scores[c][e].points != b.scores[c][e].points ||
                a.scores[c][e].votes != b.scores[c][e].votes) {
                return false;
            }
        }
    }
    return a.ballots == b.ballots && a.files == b.files && a.voters == b.voters &&
           a.terminals == b.terminals && a.unrecorded == b.unrecorded &&
           a.keys_voted == b.keys_voted;
}

// Copies of one key's ballot at one time that differ: then which counts depends on the order.
bool order_matters(const std::vector<PLAN>& plans) {
    std::map<std::pair<KEY_HASH, int64_t>, Bytes> copies;
    for (const PLAN& p : plans) {
        BallotRead read;
        if (!read_as_documented(p, read) || !read.record) {
            continue;
        }
        KEY_HASH key;
        std::memcpy(key.data(), read.record->key_hash, key.size());
        Bytes whole(p.bytes.begin(), p.bytes.begin() + BALLOT_BYTES + sizeof(VISIT_RECORD));
        auto [it, fresh] = copies.emplace(std::make_pair(key, read.record->time), whole);
        if (!fresh && it->second != whole) {
            return true;
        }
    }
    return false;
}

// After a close, the tally is the tally of the visits recorded in time, as if the late ones were
// not there, and every late one is left out under its terminal.
void check_close(const Tally& walked, const SETUP& s, const std::vector<const PLAN*>& order) {
    std::vector<const PLAN*> in_time;
    uint64_t late = 0;
    for (const PLAN* p : order) {
        BallotRead read;
        bool after = read_as_documented(*p, read) && read.record && counts_as_signed(s, *p, read) &&
                     read.record->time > *s.counts_until;
        late += after;
        if (!after) {
            in_time.push_back(p);
        }
    }
    uint64_t left_out = 0;
    for (const auto& [name, n] : walked.left_out) {
        FUZZ_CHECK(recorded_name(name) && n > 0);
        left_out += n;
    }
    FUZZ_CHECK(left_out == late);
    SETUP open = s;
    open.counts_until.reset();
    Tally without = tally_of(open, in_time);
    without.files += late;
    FUZZ_CHECK(same_scores(walked, without));
}

// The figures add up, and no ballot counts more than the rules let it.
void check_figures(const Tally& t, const SETUP& s, size_t files) {
    FUZZ_CHECK(t.files == files && t.ballots <= t.files);
    uint64_t terminals = t.unrecorded;
    for (const auto& [name, n] : t.terminals) {
        terminals += n;
        FUZZ_CHECK(recorded_name(name));
    }
    FUZZ_CHECK(terminals == t.ballots);
    FUZZ_CHECK(t.keys_voted <= t.ballots - t.unrecorded);
    if (s.keys) {
        FUZZ_CHECK(t.unrecorded == 0 && t.ballots <= *t.keys_listed);
    }
    const uint64_t most = uint64_t(s.rules.points[0]) + s.rules.points[1] + s.rules.points[2];
    for (int c = 0; c < t.compos; ++c) {
        uint64_t points = 0, votes = 0;
        for (const EntryScore& e : t.scores[c]) {
            points += e.points;
            votes += e.votes;
            FUZZ_CHECK(e.votes <= t.voters[c]);
        }
        FUZZ_CHECK(t.scores[c][0].votes == 0);
        FUZZ_CHECK(t.voters[c] <= t.ballots && votes <= RANKS * t.voters[c] &&
                   points <= most * t.voters[c]);
    }
}

// Only the harness's signatures by enrolled keys, on ballots in their places, count: of every
// key with such a ballot (in time, of the list, listed) one, under the name of a terminal
// enrolled; without a competition list to hold them to, each such key counts.
void check_seals(const Tally& t, const SETUP& s, const std::vector<PLAN>& plans) {
    std::optional<std::set<KEY_HASH>> listed;
    if (s.keys) {
        const KEY_HASHER hash(*s.keys);
        listed.emplace();
        for (const std::string& key : s.keys->keys) {
            listed->insert(hash(key));
        }
    }
    std::map<std::string, std::set<KEY_HASH>> eligible; // by terminal_name
    std::set<KEY_HASH> keys;
    for (const PLAN& p : plans) {
        BallotRead read;
        if (!read_as_documented(p, read) || !read.record || !counts_as_signed(s, p, read) ||
            (s.list && !std::equal(s.list->begin(), s.list->end(), read.record->list_checksum)) ||
            (s.counts_until && read.record->time > *s.counts_until)) {
            continue;
        }
        KEY_HASH key;
        std::memcpy(key.data(), read.record->key_hash, key.size());
        if (!listed || listed->count(key)) {
            eligible[terminal_name(*read.record)].insert(key);
            keys.insert(key);
        }
    }
    uint64_t counted = 0;
    for (const auto& [name, n] : t.terminals) {
        FUZZ_CHECK_MSG(eligible.count(name) && n <= eligible.at(name).size(), name);
        counted += n;
    }
    FUZZ_CHECK(counted == t.ballots - t.unrecorded);
    FUZZ_CHECK(counted <= keys.size());
    if (!s.list) {
        FUZZ_CHECK(counted == keys.size());
    }
}

// The table's entries and the voted ones are listed, nothing else; the voted ones missing from
// the table are reported, each once.
void check_entries(const Tally& t, const Results& r, const EntryTable& table,
                   const std::vector<std::string>& names) {
    size_t unlisted = 0;
    for (int c = 0; c < t.compos; ++c) {
        std::set<int> want;
        for (int e = 1; e <= MAX_ENTRY; ++e) {
            bool listed = size_t(c) < table.size() && table[size_t(c)].count(e);
            if (t.scores[c][e].votes || listed) {
                want.insert(e);
            }
            unlisted += t.scores[c][e].votes && !listed;
        }
        std::set<int> got;
        for (const Placing& p : r.standings[size_t(c)].placings) {
            FUZZ_CHECK(got.insert(p.entry).second);
            auto info = size_t(c) < table.size() ? table[size_t(c)].find(p.entry)
                                                 : std::map<int, EntryInfo>::const_iterator();
            if (size_t(c) < table.size() && info != table[size_t(c)].end()) {
                FUZZ_CHECK(p.info == info->second);
            }
        }
        FUZZ_CHECK(got == want);
    }
    FUZZ_CHECK(unlisted_votes(t, names, table, "entries.csv").size() == unlisted);
}

} // namespace

void fuzz_prepare() {
    const struct {
        const char* terminal;
        uint8_t seed;
    } made[] = {{"hall-1", 1}, {"hall-1", 2}, {"Hall 2", 3}, {"Hall 2", 4}, {"bar", 5}};
    for (const auto& m : made) {
        const std::array<uint8_t, 32> seed = [&] {
            std::array<uint8_t, 32> bytes;
            bytes.fill(m.seed);
            return bytes;
        }();
        SIGNER signer{m.terminal, signers.size() < ENROLLED_SIGNERS, {}};
        FUZZ_CHECK(parse_signing_key("quelp-signing-key 1\nseed " + hex(seed.data(), seed.size()),
                                     &signer.key));
        signers.push_back(signer);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SCRATCH_FOLDER here;
    FUZZ_INPUT in(data, size);
    SETUP s;
    s.compos = in.u8() % (MAX_COMPOS + 1);
    const uint8_t flags = in.u8();
    s.rules.unique = flags & UNIQUE;
    for (uint32_t& p : s.rules.points) {
        p = in.u8();
    }
    const Bytes entries = flags & ENTRIES ? in.bytes(in.u16()) : Bytes();
    const Bytes keys = flags & KEYS ? in.bytes(in.u16()) : Bytes();
    if (flags & CLOSE) {
        s.counts_until = int64_t(in.u32());
    }
    if (flags & ENROL) {
        s.enrolment = enrolment_of(in, flags & LEAVE);
    }
    const std::vector<COMPO> compos = tally_compos(s.compos);
    const std::vector<uint8_t> list = encode_compos(COMPO_FILE, compos);
    if (flags & LIST) {
        s.list = list_checksum(list);
    }
    const std::vector<std::string> names = compo_names(compos, Charmap{TALLY_CHARS});
    EntryTable table;
    if (flags & ENTRIES) {
        put_file("entries.csv", entries);
        try {
            table = read_entries("entries.csv", names);
        } catch (const FormatError& e) {
            FUZZ_CHECK_MSG(std::string(e.what()).rfind("entries.csv:", 0) == 0, e.what());
            return 0;
        }
    }
    if (flags & KEYS) {
        put_file("keys.txt", keys);
        KEY_LIST key_list;
        if (read_key_list("keys.txt", &key_list) != 0) {
            FUZZ_CHECK_MSG(std::string(data_error()).rfind("keys.txt:", 0) == 0, data_error());
            return 0;
        }
        s.keys = key_list;
    }
    const std::vector<PLAN> plans = make_files(in);

    Tally walked = fresh_tally(s);
    tally_paths(walked, {ROOT});
    check_figures(walked, s, plans.size());
    check_seals(walked, s, plans);

    std::vector<const PLAN*> order;
    for_each_ballot_file({ROOT}, [&](const BallotFile& f) {
        auto p = std::find_if(plans.begin(), plans.end(),
                              [&](const PLAN& plan) { return plan.path == f.path; });
        FUZZ_CHECK_MSG(p != plans.end(), f.path + " is no ballot file");
        order.push_back(&*p);
    });
    FUZZ_CHECK(order.size() == plans.size());
    FUZZ_CHECK(same_scores(walked, tally_of(s, order)));
    if (!order_matters(plans)) {
        std::reverse(order.begin(), order.end());
        FUZZ_CHECK(same_scores(walked, tally_of(s, order)));
    }
    if (s.counts_until) {
        check_close(walked, s, order);
    }

    Results results = make_results(walked, names, table);
    check_places(results);
    check_terminal_rows(walked, results);
    check_entries(walked, results, table, names);
    check_formats(results, results_utf8(results));
    return 0;
}
