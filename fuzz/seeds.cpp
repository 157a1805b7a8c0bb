// Makes the fuzz targets' seed corpora at build time, one folder a target: the demo set's data
// files and sources behind each target's own leading bytes, and small hand-made inputs where
// the demo set has none (records of a kiosk, broken lists, scripts).
// Usage: fuzz_seeds DEMO_DIR ASSETS_DIR OUT_DIR
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/signed_ballot.h"
#include "formats/terminal_list.h"
#include "formats/votekeys.h"
#include "fuzz/tally_compos.h"
#include "tools/common/files.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace quelp;

namespace {

// Set once by main before the first seed is written; both seed overloads write below it, one
// folder per target.
fs::path out_dir;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, not an
// error.
Bytes load(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Makes the target's folder if needed and replaces a seed of the same name, so names must be
// unique within a target. The stream is a temporary, so the file is closed when the statement
// ends.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::create_directories(out_dir / target);
    std::ofstream(out_dir / target / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// String literals land here. The copy goes by the string's length, so a zero byte inside, such as
// the one that leads a terminal_files seed, is kept.
void seed(const std::string& target, const std::string& name, const std::string& text) {
    seed(target, name, Bytes(text.begin(), text.end()));
}

// The left side is taken by value: a chain of + grows one temporary, and named operands such as
// the ballots a, b and c of the tally seeds stay as they are for reuse.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Keeps the low 8 bits of each value.
Bytes u8(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) {
        b.push_back(uint8_t(v));
    }
    return b;
}

// Low byte first: 319 (0x013F) becomes 0x3F, 0x01. Bits above the sixteenth are dropped.
Bytes u16(unsigned v) {
    return u8({int(v & 0xff), int(v >> 8 & 0xff)});
}

// Copies the value in the machine's own byte order, which agrees with u16 on a little-endian
// machine.
Bytes i32(int32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// A 16-bit length and then the bytes. The content must stay below 65536 bytes, or the length wraps
// while all the bytes still follow.
Bytes blob(const Bytes& b) {
    return u16(unsigned(b.size())) + b;
}

// Bare bytes with neither length nor terminator; where the reader needs a length, wrap it in blob.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Votes per competition: first, second and third place.
Ballot ballot_of(const std::vector<std::array<int, 3>>& votes) {
    // Starts all zero, so competitions beyond the given votes have no digits set.
    Ballot b{};
    for (size_t c = 0; c < votes.size(); ++c) {
        for (int r = 0; r < 3; ++r) {
            for (int d = 0; d < 3; ++d) {
                static const int scale[] = {100, 10, 1};
                // Each vote is three decimal digits, highest first, stored as values 0 to 9 and
                // not as characters: 20 becomes 0, 2, 0 and 999 becomes 9, 9, 9.
                b[size_t(ballot_offset(int(c), r, d))] = uint8_t(votes[c][r] / scale[d] % 10);
            }
        }
    }
    return b;
}

// The count is written as given and never compared with the records, which lets a seed claim more
// or fewer than it holds. Records are copied as they lie in memory, so a change to the layout of
// COMPO changes the seeds too.
Bytes compo_list(const std::vector<COMPO>& compos, int32_t count) {
    Bytes b = i32(count);
    for (const COMPO& c : compos) {
        const auto* p = reinterpret_cast<const uint8_t*>(&c);
        b.insert(b.end(), p, p + sizeof c);
    }
    return b;
}

// Codes fill the name from the front and the rest stays zero. There must be no more codes than the
// name has room for.
COMPO compo(int32_t x, int32_t y, std::initializer_list<int> codes) {
    COMPO c{x, y, {}};
    size_t k = 0;
    for (int code : codes) {
        c.name[k++] = uint8_t(code);
    }
    return c;
}

void compo_list_seeds(const fs::path& demo) {
    seed("compo_list", "demo.cmp", load(demo / "quelp.cmp"));
    seed("compo_list", "none.cmp", i32(0));
    // The inner list brings its own count of 0, so the file reads -1, four zero bytes, then the
    // record.
    seed("compo_list", "negative.cmp", i32(-1) + compo_list({compo(0, 0, {1})}, 0));
    std::vector<COMPO> full;
    for (int i = 0; i < MAX_COMPOS; ++i) {
        // Both running codes stay within 1 to 39: i = 0 gives 1 and 39, i = 38 gives 39 and 1, and
        // i = 39 starts over.
        full.push_back(compo(i * 9, (i % 8) * 30, {1 + i % 39, 39 - i % 39, 5}));
    }
    // The counts here are literals while the number of records follows MAX_COMPOS, so they match
    // only while that is 32. The next seed puts 33 before the same records, and the one after
    // claims 3 but holds 2.
    seed("compo_list", "full.cmp", compo_list(full, 32));
    seed("compo_list", "more.cmp", compo_list(full, 33));
    seed("compo_list", "short.cmp", compo_list({full[0], full[1]}, 3));
    // Places around and beyond the borders, one so near INT32_MAX that adding a width above 2
    // overflows, codes above 39, and a name of sixteen codes.
    seed("compo_list", "edges.cmp",
         compo_list({compo(300, 237, {7, 7, 7, 7}), compo(-30, -2, {8, 8, 8, 8, 8}),
                     compo(INT32_MAX - 2, INT32_MIN, {9, 9}), compo(82, 152, {6, 6}),
                     compo(10, 10, {1, 40, 255, 128, 2}),
                     compo(0, 100, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3})},
                    6));
}

// The entry's flags, competition, rank and keys, then the ballot file.
Bytes ballot_input(int flags, int compo, int rank, const std::string& keys, const Bytes& file) {
    // The keys carry no length, so the file's start depends on their number: every seed here gives
    // three, which puts the file at byte 6.
    return u8({flags, compo, rank}) + text(keys) + file;
}

// Builds the record a kiosk adds behind a ballot. It does not check that the key is in the list,
// so records of unlisted keys can be made. The terminal name is cut to its field and padded with
// zeros; one that fills the field has no terminating zero.
Bytes visit_record(const KEY_LIST& list, const std::string& key, int64_t time,
                   const std::array<uint8_t, 8>& checksum, const std::string& terminal) {
    VISIT_RECORD r{};
    std::memcpy(r.magic, VISIT_MAGIC, sizeof r.magic);
    r.time = time;
    KEY_HASH hash = key_hash(list, key);
    std::memcpy(r.key_hash, hash.data(), sizeof r.key_hash);
    std::memcpy(r.list_checksum, checksum.data(), sizeof r.list_checksum);
    std::memcpy(r.terminal, terminal.data(), std::min(terminal.size(), sizeof r.terminal));
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    return Bytes(p, p + sizeof r);
}

Bytes bytes_of(const Ballot& b) {
    return Bytes(b.begin(), b.end());
}

void ballot_seeds(const fs::path& demo) {
    const Bytes fresh = load(demo / "quelp.vte");
    seed("ballot", "demo", ballot_input(0, 1, 2, "123", fresh));
    seed("ballot", "missing", ballot_input(1, 0, 0, "9x8", {}));
    const Bytes voted = bytes_of(ballot_of({{1, 2, 3}, {4, 0, 0}, {10, 20, 30}, {999, 100, 1}}));
    seed("ballot", "closed", ballot_input(2, 3, 1, "456", voted));
    KEY_LIST list;
    // The key text is split in two because a hex escape swallows all hex digits after it: in one
    // literal, the 05 would become part of the escape instead of two key presses.
    seed("ballot", "kiosk",
         ballot_input(0, 31, 2,
                      "\x1b"
                      "05",
                      voted + visit_record(list, "ABCDEFGHJK", 1700000000, {}, "hall")));
    seed("ballot", "short", ballot_input(0, 20, 0, "777", Bytes(100, 3)));
    // 0xA5 is 165, which is no decimal digit, and the file is 20 bytes longer than a ballot.
    Bytes foreign(BALLOT_BYTES + 20, 0xA5);
    seed("ballot", "foreign", ballot_input(0, 7, 1, "012", foreign));
}

// The name's place and glyph codes, then the font file.
Bytes font_input(int32_t x, int32_t y, std::initializer_list<int> codes, const Bytes& file) {
    // Padding or cutting the name to NAME_BYTES keeps the font file at a fixed offset, after two
    // 32-bit numbers and the name.
    Bytes name = u8(codes);
    name.resize(NAME_BYTES);
    return i32(x) + i32(y) + name + file;
}

// Width and height, then the planes one after another: strip(40, 3, 2) is 8 + 2 * 120 = 248 bytes.
Bytes strip(int32_t w, int32_t h, int planes) {
    Bytes b = i32(w) + i32(h);
    for (int p = 0; p < planes; ++p) {
        for (int32_t i = 0; i < w * h; ++i) {
            // The first plane repeats 1, 2, 3 and so has no zero; later planes repeat 0, 2, 4, 1,
            // 3.
            b.push_back(uint8_t(p ? (i * 7) % 5 : 1 + i % 3));
        }
    }
    return b;
}

void font_seeds(const fs::path& demo) {
    const Bytes bft = load(demo / "quelp.bft");
    seed("bump_font", "demo", font_input(100, 50, {16, 1, 3, 13, 15}, bft));
    seed("bump_font", "edge", font_input(-5, 230, {1, 2, 3, 39, 40, 200, 7}, bft));
    seed("bump_font", "small", font_input(0, 0, {1, 39}, strip(40, 3, 2)));
    // A header that promises 400 by 15 cells with no plane behind it.
    seed("bump_font", "header", font_input(0, 0, {1}, i32(400) + i32(15)));
    const Bytes ft = load(demo / "quelp.ft");
    // The number of digits is not written, so each call must give nine to keep the place, the last
    // byte and the font where the reader looks for them.
    auto digits = [](std::initializer_list<int> d, int32_t x, int32_t y, int what) {
        return u8(d) + i32(x) + i32(y) + u8({what});
    };
    seed("digit_font", "demo", digits({1, 2, 3, 4, 5, 6, 7, 8, 9}, 150, 100, 5) + ft);
    seed("digit_font", "foreign", digits({12, 0, 255, 9, 9, 9, 0, 0, 0}, -3, 230, 10) + ft);
    seed("digit_font", "wide", digits({8, 8, 8, 1, 2, 3, 4, 5, 6}, 314, -4, 8) + strip(310, 30, 1));
    seed("digit_font", "narrow", digits({0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, 0) + strip(10, 1, 1));
}

void scene_seeds(const fs::path& demo) {
    // The scene target cuts the material file off at MATLIST_BYTES, so quelp.mat must have exactly
    // that length for the scene to start in the right place.
    const Bytes mat = load(demo / "quelp.mat"), gfx = load(demo / "quelp.gfx");
    seed("scene", "demo", u16(160) + u8({60, 250, 250, 0}) + mat + gfx);
    Bytes flat = gfx;
    // Zeroes the heights, which follow the first plane. Without slopes check_relief demands a
    // level relief everywhere, so check_frame's test of a flat cell under the light applies
    // wherever the pointer is.
    std::fill(flat.begin() + SCREEN_PIXELS, flat.end(), 0);
    seed("scene", "flat", u16(319) + u8({239, 0, 0, 255}) + mat + flat);
    // Only the first plane is kept, so loadable() is false and the target takes its check_refused
    // path, which expects the scene file to be named.
    seed("scene", "short",
         u16(0) + u8({0, 1, 2, 3}) + mat + Bytes(gfx.begin(), gfx.begin() + SCREEN_PIXELS));
}

void script_seeds() {
    seed("input_script", "visit",
         "# a visit\n"
         "200 move 163 61\n"
         "400 press left\n"
         "500 release left\n"
         "700 move 110 160\n"
         "900 press left\n"
         "1000 release left\n"
         "1200 text 123\n"
         "1500 key esc\n"
         "1600 quit\n");
    std::string keys;
    for (const char* k :
         {"esc",   "enter", "backspace", "tab",  "space", "up",     "down",   "left",
          "right", "home",  "end",       "pgup", "pgdn",  "insert", "delete", "f1",
          "f5",    "f10",   "f11",       "f12",  "315",   "511",    "1"}) {
        keys += "10 key " + std::string(k) + "\n";
    }
    seed("input_script", "keys", keys);
    // 65699 is 65536 + 163, so cut to 16 bits it would be the valid column 163; the last time does
    // not fit in 32 bits.
    seed("input_script", "outside",
         "0 move -5 -7\n0 move 65699 61\n3 press right\n3 press middle\n"
         "4 release right\n5 text  two  spaces \n9000000000000 quit\n");
    seed("input_script", "bad", "0 key esc\n  # note\n10 jump\n");
}

void tally_seeds() {
    // The target's first byte: these many of its competitions, the list the records name.
    const int compos = 10;
    // Made from the same number of competitions as each seed's first byte, so records with this
    // checksum name the list the target builds; records given {} carry zeros instead.
    const auto checksum = list_checksum(encode_compos("quelp.cmp", tally_compos(compos)));
    const std::string entries = "competition,entry,title,author\n"
                                "1,1,Big Demo,Group A\n"
                                "1,2,\"Small, demo\",B\n"
                                "compo 2,7,\"Tune \"\"X\"\"\",\n"
                                "3,#010,A very long title that goes on and on and on for more than "
                                "the line can hold,Sävelmä Ääni\n";
    KEY_LIST keys;
    keys.keys = {"ABCDEFGHJK", "MNPQRSTUVW", "XYZ2345678"};
    keys.has_secret = true;
    for (size_t i = 0; i < keys.secret.size(); ++i) {
        // A fixed pattern keeps the secret the same on every run; products above 255 wrap, so i =
        // 7 gives 259, stored as 3.
        keys.secret[i] = uint8_t(i * 37);
    }
    const std::string key_text = key_list_text(keys, "Party");
    // An unsigned file: its kind, then its length and bytes.
    auto file = [](int kind, const Bytes& bytes) { return u8({kind}) + blob(bytes); };
    // Three ballots that differ in competition 1; b names entry 2 there for both first and third
    // place.
    const Bytes a = bytes_of(ballot_of({{1, 2, 3}, {7, 0, 0}, {10, 0, 0}}));
    const Bytes b = bytes_of(ballot_of({{2, 1, 2}, {0, 7, 8}}));
    const Bytes c = bytes_of(ballot_of({{3, 2, 1}, {8, 7, 0}, {10, 11, 12}}));
    // After the five leading bytes comes the text that the flags announce: the entries with flag 4
    // here, the key list with flag 2 in the keyed seed. The files follow, among them the same
    // ballot twice, an empty file and one of five bytes.
    Bytes plain = u8({compos, 4 | 8, 3, 2, 1}) + blob(text(entries)) + file(0, a) + file(1, b) +
                  file(2, a) + file(16, c) + file(4, {}) + file(8, b) + file(3, c) +
                  file(0, text("short"));
    seed("tally", "plain", plain);
    // Signed by the harness's terminal of the number after the kind (0 and 1 hall-1, 2 Hall 2,
    // enrolled; 3 Hall 2 with a key never enrolled, 4 bar), in its place unless told.
    auto by = [](int signer, int kind, const Bytes& bytes, bool placed = true) {
        // The kind must stay below 32 to leave these two bits free: by(2, 1, b) starts with 1 + 32
        // + 64 = 97 and then 2; unplaced, kind 8 gives 40.
        return u8({kind | 32 | (placed ? 64 : 0), signer}) + blob(bytes);
    };
    // Key 0 votes at two terminals, key 1 several times at the same second, and one key is not
    // listed. The unsigned files carry terminal names with markup characters and with bytes that
    // are not UTF-8, and the last has no record at all.
    Bytes keyed = u8({compos, 2 | 8 | 32, 3, 2, 1}) + blob(text(key_text)) +
                  by(0, 0, a + visit_record(keys, keys.keys[0], 100, checksum, "hall-1")) +
                  by(2, 1, b + visit_record(keys, keys.keys[0], 200, checksum, "Hall 2")) +
                  by(1, 0, c + visit_record(keys, keys.keys[1], 50, checksum, "hall-1")) +
                  by(0, 2, c + visit_record(keys, keys.keys[2], 50, {}, "hall-1")) +
                  by(2, 0, a + visit_record(KEY_LIST{}, "NOTLISTED1", 70, checksum, "Hall 2")) +
                  by(3, 1, c + visit_record(keys, keys.keys[1], 60, checksum, "Hall 2")) +
                  by(4, 0, c + visit_record(keys, keys.keys[2], 80, checksum, "bar")) +
                  by(0, 8, a + visit_record(keys, keys.keys[2], 90, checksum, "hall-1"), false) +
                  file(0, c + visit_record(keys, keys.keys[1], 60, checksum, "kiosk \xc3\xa4")) +
                  file(1, c + visit_record(keys, keys.keys[1], 60, checksum, "<b>\"&")) +
                  file(2, c + visit_record(keys, keys.keys[1], 60, checksum, "\xff\x91\x9d\xf0")) +
                  file(0, b);
    seed("tally", "keyed", keyed);
    // One key with the same time at two terminals, then two identical ballots without records.
    Bytes open = u8({compos, 1, 5, 3, 1}) +
                 file(0, a + visit_record(KEY_LIST{}, "ABCDEFGHJK", 1, checksum, "one")) +
                 file(0, a + visit_record(KEY_LIST{}, "ABCDEFGHJK", 1, checksum, "two")) +
                 file(0, a) + file(0, a);
    seed("tally", "unique", open);
    // Closed at 150 (flag 16, then its 32-bit time): key 0's copy at 200 and key 2's at 300
    // are left out, key 0's copy at 100 counts.
    Bytes closed = u8({compos, 2 | 8 | 16 | 32, 3, 2, 1}) + blob(text(key_text)) +
                   u8({150, 0, 0, 0}) +
                   by(0, 0, a + visit_record(keys, keys.keys[0], 100, checksum, "hall-1")) +
                   by(2, 1, b + visit_record(keys, keys.keys[0], 200, checksum, "Hall 2")) +
                   by(1, 0, c + visit_record(keys, keys.keys[1], 150, checksum, "hall-1")) +
                   by(2, 2, c + visit_record(keys, keys.keys[2], 300, checksum, "Hall 2"));
    seed("tally", "closed", closed);
    // hall-1 left out from 2097 (flag 64, then the terminal's number and the 32-bit time), so
    // that the files, made now, changed before: its copy recorded before counts, its newer one
    // recorded after does not; Hall 2's counts.
    const uint32_t from = 0xF0000000;
    // The cast keeps the bits, so the time is stored as 00 00 00 F0 though the signed value is
    // negative. In the records it widens from unsigned, so from + 1 stays the positive 4026531841.
    Bytes left =
        u8({compos, 8 | 32 | 64, 3, 2, 1}) + u8({0}) + i32(int32_t(from)) +
        by(0, 0, a + visit_record(KEY_LIST{}, "ABCDEFGHJK", 100, checksum, "hall-1")) +
        by(1, 1, b + visit_record(KEY_LIST{}, "ABCDEFGHJK", from + 1, checksum, "hall-1")) +
        by(2, 0, c + visit_record(KEY_LIST{}, "MNPQRSTUVW", from + 2, checksum, "Hall 2"));
    seed("tally", "left-out", left);
    // hall-1 left out from 2001: its copy recorded before then is a file made since, and does
    // not count either.
    Bytes delivered =
        u8({compos, 8 | 32 | 64, 3, 2, 1}) + u8({1}) + i32(1000000000) +
        by(0, 0, a + visit_record(KEY_LIST{}, "ABCDEFGHJK", 100, checksum, "hall-1")) +
        by(2, 0, c + visit_record(KEY_LIST{}, "MNPQRSTUVW", 200, checksum, "Hall 2"));
    seed("tally", "delivered-since", delivered);

    const std::string chars = TALLY_CHARS + "\n";
    seed("tally_entries", "demo", chars + entries);
    seed("tally_entries", "crlf",
         "ABC\r\ncompetition,entry,title,author\r\n1,3,\"two\r\nlines\",x\r\n");
    // The byte order mark comes after the first line, where the entries begin. The literal ends
    // behind it because the C of Competition is a hex digit and would join the escape.
    seed("tally_entries", "utf8",
         "\xc3\xa4\xc3\xb6 \xe2\x82\xac\n\xEF\xBB\xBF"
         "Competition,Entry,Title,Author\n"
         "1,0001,\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac,\n");
    std::string wide;
    // Thirty rounds of two characters give 60 characters in 180 bytes.
    for (int i = 0; i < 30; ++i) {
        wide += "\xe3\x83\x87\xe3\x83\xa2"; // a title without spaces, in katakana
    }
    seed("tally_entries", "wide", chars + "competition,entry,title,author\n2,5," + wide + ",x\n");
    seed("key_list", "made", key_list_text(make_key_list(5), "Party"));
    seed("key_list", "typed",
         "# tickets\n  abcde-fghjk  \nAB CD EF\n\n#secret is not a secret line\n");
    seed("key_list", "twice", "ABCDE\nabcde\n");
    // A terminal's list of the cheapest cost, and an enrolment, behind the byte that picks them.
    const KEY_LIST five = make_key_list(5);
    // The zero byte is made by count, since a literal "\0" would convert to an empty string and
    // lose it.
    seed("terminal_files", "list",
         std::string(1, '\0') +
             terminal_list_text(make_terminal_list(five, PWHASH_COST{1, 8192}, 1)));
    ENROLMENT enrolment;
    enrolment.keys = {{"hall-1", make_signing_key().public_key()},
                      {"Hall 2", make_signing_key().public_key()}};
    enrolment.left_out["Hall 2"] = 1700000000;
    seed("terminal_files", "enrolled", std::string(1, '\1') + enrolment_text(enrolment));
}

void source_seeds(const fs::path& assets) {
    seed("assets_compos", "compos.txt", load(assets / "compos.txt"));
    seed("assets_compos", "placed.txt",
         "PC DEMO @ 10 20\nWILD\n  MUSIC   @ -320 480  # far\n4K INTRO\n");
    seed("assets_materials", "materials.txt", load(assets / "materials.txt"));
    // Number forms a parser may meet: 1e2 is 100, 0x1p-3 is 0.125, and .5 and 5. lack a digit on
    // one side.
    seed("assets_materials", "edges.txt",
         "0 0 0 0 0 0 0 0\n255 255 255 255 100 0.5 1e2 10000\n"
         "7 1 2 3 0x1p-3 .5 5. 0\n");
    seed("assets_layout", "layout.txt", load(assets / "layout.txt"));
    seed("assets_layout", "edges.txt",
         "surface 0 0\nframe 255 100 -100\n"
         "panel 1 -10000 10000 1 10000 100 0.5 10000 smooth\n"
         "panel 4 10 -10 10000 1 -100 100 0 grain\n"
         "text 2 0 0 200 right -0.5 A B  C\nrivet 3 5 5 50\n"
         "names 0 0 1 1 240\nnamefont 1 255\ndigitfont 255 1\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fuzz_seeds DEMO_DIR ASSETS_DIR OUT_DIR\n");
        return 2;
    }
    const fs::path demo = argv[1], assets = argv[2];
    out_dir = argv[3];
    // Empties the output first so that seeds no longer made here do not linger. OUT_DIR must
    // therefore be a folder of its own, as everything in it is deleted.
    fs::remove_all(out_dir);
    compo_list_seeds(demo);
    ballot_seeds(demo);
    font_seeds(demo);
    scene_seeds(demo);
    script_seeds();
    tally_seeds();
    source_seeds(assets);
    return 0;
}
