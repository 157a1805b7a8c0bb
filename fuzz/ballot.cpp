// Fuzz target: the ballot (quelp.vte) loaded with a full competition list, every competition's
// numbers drawn, one entry typed and saved: the entry written, every other byte kept, those
// past 288 included. The input: a flags byte (NO_FILE, CLOSED), the competition and the rank
// of the entry (each modulo their count), its three keys, then the ballot file.
#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "fuzz/harness.h"
#include "fuzz/terminal_scene.h"
#include "platform/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/runtime.h"

namespace {

struct ENTRY {
    int compo, rank;
    uint8_t keys[DIGITS];
    bool closed;
};

ENTRY entry;
bool missing;
Bytes original;

constexpr uint8_t NO_FILE = 1; // no ballot file: start-up creates it
constexpr uint8_t CLOSED = 2;  // the window is closed as the entry starts

// 32 names of two glyphs, none over a rank field.
Bytes full_list() {
    Bytes b(4 + MAX_COMPOS * sizeof(COMPO));
    int32_t count = MAX_COMPOS;
    std::memcpy(b.data(), &count, 4);
    for (int i = 0; i < MAX_COMPOS; ++i) {
        COMPO c{160 + (i % 3) * 50, 10 + (i / 3) * 20, {uint8_t(1 + i), uint8_t(39 - i)}};
        std::memcpy(b.data() + 4 + i * sizeof(COMPO), &c, sizeof c);
    }
    return b;
}

uint8_t digit_of(uint8_t key) {
    return key >= '0' && key <= '9' ? uint8_t(key - '0') : 0;
}

// The ballot as the file holds it: its first 288 bytes, zero where it is shorter.
Bytes ballot_of(const Bytes& file) {
    Bytes b(BALLOT_BYTES, 0);
    std::copy_n(file.begin(), std::min<size_t>(file.size(), BALLOT_BYTES), b.begin());
    return b;
}

#define CHECK_EMPTY(fault) FUZZ_CHECK_MSG((fault).empty(), fault)

void check_drawn() {
    const SNAPSHOT loaded = snapshot();
    for (int c = 0; c < MAX_COMPOS; ++c) {
        select_compo(c);
        CHECK_EMPTY(picture_fault_outside_fields(loaded));
        for (int r = 0; r < RANKS; ++r) {
            CHECK_EMPTY(field_fault(r, rlist[c][r]));
        }
    }
}

// The entry as vote takes it: the field clicked, three keys typed blind.
void type_entry() {
    select_compo(entry.compo);
    select_rank(entry.rank);
    if (entry.closed) {
        quit_request();
    }
    for (uint8_t key : entry.keys) {
        keyboard_push(key);
    }
    vote(entry.compo, entry.rank);
    FUZZ_CHECK(exit_program == int(entry.closed));
    restore_rank(entry.rank);
    act_rank = -1;
    signals_clear();
    keyboard_reset();
}

// The file after a save: the ballot in its first 288 bytes, the rest as it was.
void check_saved(const Bytes& ballot) {
    Bytes file = file_bytes(BALLOT_FILE);
    FUZZ_CHECK(file.size() == std::max<size_t>(original.size(), BALLOT_BYTES));
    FUZZ_CHECK(std::equal(ballot.begin(), ballot.end(), file.begin()));
    FUZZ_CHECK(
        original.size() <= BALLOT_BYTES ||
        std::equal(original.begin() + BALLOT_BYTES, original.end(), file.begin() + BALLOT_BYTES));
}

int load_vote_save(int) {
    terminal_reset();
    load_compos();
    capture_rank_originals();
    FUZZ_CHECK(componum == MAX_COMPOS);
    Bytes ballot = ballot_of(original);
    FUZZ_CHECK(std::memcmp(rlist, ballot.data(), BALLOT_BYTES) == 0);
    if (missing) {
        FUZZ_CHECK(file_bytes(BALLOT_FILE) == Bytes(BALLOT_BYTES, 0));
    }
    check_drawn();
    type_entry();
    if (!entry.closed) {
        for (int d = 0; d < DIGITS; ++d) {
            ballot[size_t(ballot_offset(entry.compo, entry.rank, d))] = digit_of(entry.keys[d]);
        }
        CHECK_EMPTY(field_fault(entry.rank, rlist[entry.compo][entry.rank]));
    }
    FUZZ_CHECK(std::memcmp(rlist, ballot.data(), BALLOT_BYTES) == 0);
    save_ballot();
    check_saved(ballot);
    close_ballot();
    check_saved(ballot);
    return 0;
}

} // namespace

void fuzz_prepare() {
    terminal_init();
    const SCRATCH_FOLDER here;
    put_file(COMPO_FILE, full_list());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SCRATCH_FOLDER here;
    FUZZ_INPUT in(data, size);
    uint8_t flags = in.u8();
    entry.compo = in.u8() % MAX_COMPOS;
    entry.rank = in.u8() % RANKS;
    entry.closed = flags & CLOSED;
    for (uint8_t& key : entry.keys) {
        key = in.u8();
    }
    missing = flags & NO_FILE;
    original = missing ? Bytes() : in.rest();
    remove_all(BALLOT_FILE);
    if (!missing) {
        put_file(BALLOT_FILE, original);
    }
    int status = -1;
    std::string error = stderr_of([&] { status = run_program(load_vote_save, 1); });
    FUZZ_CHECK_MSG(status == 0 && error.empty(), error);
    return 0;
}
