// The ballot store and the folder's worker: a visit's ballot made from the newest copy,
// deliveries whole or not at all, locks between terminals (on shares with and without hard
// links), what a killed kiosk left, and the worker's jobs, each in a process of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "formats/votekeys.h"
#include "kiosk/ballot_folder.h"
#include "kiosk/delivery.h"
#include "kiosk/disk.h"
#include "kiosk/locks.h"
#include "kiosk/share.h"
#include "kiosk/store.h"
#include "program_output.h"
#include "tests/kiosk_fixture.h"
#include "tests/refused_calls.h"

namespace {

using namespace kiosk_tests;

class Store : public Folder {
  protected:
    void SetUp() override {
        Folder::SetUp();
        fs::create_directories(root / "data");
        fs::create_directories(root / "folder");
        put_file(at("data/quelp.cmp"), "list one");
        store = BALLOT_PLACES{at("data"), at("folder"), at("spool"),       "hall-3",
                              "run-hall", "",           make_signing_key()};
        bar = store;
        bar.terminal = "bar-2";
        bar.instance = "run-bar";
        bar.spool = at("spool-bar");
        std::string why;
        ASSERT_TRUE(recover_spool(store, &why)) << why;
        ASSERT_TRUE(recover_spool(bar, &why)) << why;
        list.keys = {"ABCDEFGHJK"};
        hash = key_hash(list, "ABCDEFGHJK");
        name = ballot_name(hash);
        lock = at("folder/" + hex(hash.data(), hash.size()) + ".lock");
    }
    // A ballot whose first digit is digit, recorded at time.
    Bytes ballot(uint8_t digit, int64_t time) const {
        Bytes b(BALLOT_BYTES, 0);
        b[0] = digit;
        VISIT_RECORD r = make_record(hash, Bytes{'x'}, "elsewhere", time);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
        b.insert(b.end(), p, p + sizeof r);
        return b;
    }
    std::string visit_ballot() const { return visit_folder(store) + "/quelp.vte"; }
    // The copy of the key that counts: the newest of the folder's, as the tally takes it.
    Bytes newest_in_folder() const {
        std::vector<Bytes> copies;
        EXPECT_EQ(folder_copies(store, hash, &copies), 0);
        Bytes newest;
        for (const Bytes& c : copies) {
            if (newest.empty() || record_time(c) > record_time(newest)) {
                newest = c;
            }
        }
        return newest;
    }
    // Every file under the folder, its path from there.
    std::vector<std::string> folder_files() const {
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(root / "folder")) {
            if (e.is_regular_file()) {
                files.push_back(fs::relative(e.path(), root / "folder").string());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    BALLOT_PLACES store, bar;
    KEY_LIST list;
    KEY_HASH hash;
    std::string name, lock;
};

// A new key's ballot: 288 zero bytes, then the record of whose it is, which list, where, when.
TEST_F(Store, ANewKeysVisitRunsOnAFreshRecordedBallot) {
    VISIT v;
    std::string why;
    int64_t before = time(nullptr);
    ASSERT_TRUE(prepare_visit(store, hash, {}, time(nullptr), &v, &why)) << why;
    Bytes b = bytes_of(visit_ballot());
    ASSERT_EQ(b.size(), size_t(BALLOT_BYTES) + sizeof(VISIT_RECORD));
    EXPECT_EQ(Bytes(b.begin(), b.begin() + BALLOT_BYTES), Bytes(BALLOT_BYTES, 0));
    const VISIT_RECORD* r = visit_record(b);
    ASSERT_NE(r, nullptr);
    EXPECT_GE(r->time, before);
    EXPECT_LE(r->time, time(nullptr));
    EXPECT_EQ(0, std::memcmp(r->key_hash, hash.data(), 16));
    auto sum = list_checksum(Bytes{'l', 'i', 's', 't', ' ', 'o', 'n', 'e'});
    EXPECT_EQ(0, std::memcmp(r->list_checksum, sum.data(), 8));
    EXPECT_STREQ(r->terminal, "hall-3");
    EXPECT_FALSE(v.returning);
    // The visit reads its own copy of the list and the data set's other files through links.
    EXPECT_EQ(bytes_of(visit_folder(store) + "/quelp.cmp"), bytes_of(at("data/quelp.cmp")));
    EXPECT_EQ(fs::read_symlink(visit_folder(store) + "/quelp.gfx"), at("data/quelp.gfx"));
}

// A returning visitor gets the newest of the folder's copies (every terminal's) and the
// spool's, the spool's on a tie; no copies at all give a fresh ballot.
TEST_F(Store, AReturningVisitGetsTheNewestCopy) {
    const struct {
        std::vector<std::pair<int, int>> folder; // digit, time
        int spool_digit, spool_time;
        int expected;
    } cases[] = {
        {{{1, 100}}, 2, 50, 1},
        {{{1, 50}}, 2, 100, 2},
        {{{1, 70}}, 2, 70, 2},
        {{{1, 100}}, -1, 0, 1},
        {{}, 2, 10, 2},
        {{}, -1, 0, 0},
        {{{1, 100}, {3, 300}}, 2, 200, 3},
        {{{3, 300}, {1, 100}}, -1, 0, 3},
    };
    for (const auto& c : cases) {
        fs::remove(at("spool/" + name));
        std::vector<Bytes> copies;
        for (auto [digit, time] : c.folder) {
            copies.push_back(ballot(uint8_t(digit), time));
        }
        if (c.spool_digit >= 0) {
            put_bytes(at("spool/" + name), ballot(uint8_t(c.spool_digit), c.spool_time));
        }
        VISIT v;
        std::string why;
        ASSERT_TRUE(prepare_visit(store, hash, copies, time(nullptr), &v, &why)) << why;
        Bytes b = bytes_of(visit_ballot());
        EXPECT_EQ(b[0], c.expected) << c.spool_time;
        EXPECT_EQ(v.returning, c.expected != 0);
        EXPECT_STREQ(visit_record(b)->terminal, "hall-3"); // recorded afresh
        fs::remove(visit_ballot());
    }
}

// A returning visit is recorded after the copy it starts from, however far ahead of this
// terminal's clock the terminal that made that copy was; its end is never before its start,
// whatever this terminal's clock did meanwhile.
TEST_F(Store, AVisitIsRecordedAfterItsCopyWhateverTheClocks) {
    const int64_t now = 1766650000;
    const struct {
        const char* what;
        int64_t copy; // 0: a new key
        int64_t start, end, started, ended;
    } cases[] = {
        {"a new key", 0, now, now + 60, now, now + 60},
        {"an older copy", now - 600, now, now + 60, now, now + 60},
        {"a copy made an hour ahead", now + 3600, now, now + 60, now + 3601, now + 3601},
        {"the clock set back an hour", now - 600, now, now - 3600, now, now},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> copies;
        if (c.copy != 0) {
            copies.push_back(ballot(1, c.copy));
        }
        VISIT v;
        std::string why;
        ASSERT_TRUE(prepare_visit(store, hash, copies, c.start, &v, &why)) << why;
        EXPECT_EQ(v.started, c.started) << c.what;
        EXPECT_EQ(record_time(bytes_of(visit_ballot())), c.started) << c.what;
        ASSERT_EQ(finish_visit(store, v, c.end), 0) << c.what;
        EXPECT_EQ(record_time(bytes_of(at("spool/" + name))), c.ended) << c.what;
        fs::remove(at("spool/" + name));
    }
}

// The folder's copies of a key: each terminal's own folder; other keys, temporaries, locks, a
// ballot beside the folders, and links planted in a folder's or a copy's place are none of them.
TEST_F(Store, TheFolderHoldsEveryTerminalsCopy) {
    fs::create_directories(root / "folder/hall-3");
    fs::create_directories(root / "folder/bar-2");
    fs::create_directories(root / "elsewhere");
    put_bytes(at("folder/hall-3/" + name), ballot(1, 100));
    put_bytes(at("folder/bar-2/" + name), ballot(2, 200));
    put_bytes(at("folder/" + name), ballot(3, 50));
    put_bytes(at("folder/bar-2/." + name + ".tmp"), ballot(4, 900));
    put_bytes(at("folder/bar-2/" + ballot_name(key_hash(list, "KMNPQRSTUV"))), ballot(5, 900));
    put_bytes(at("elsewhere/" + name), ballot(6, 900));
    fs::create_directory_symlink(root / "elsewhere", root / "folder/planted");
    fs::create_directories(root / "folder/linked");
    fs::create_symlink(root / "elsewhere" / name, root / "folder/linked" / name);
    put_file(lock, "bar-2\n");
    std::vector<Bytes> copies;
    ASSERT_EQ(folder_copies(store, hash, &copies), 0);
    std::vector<int> digits;
    for (const Bytes& c : copies) {
        digits.push_back(c[0]);
    }
    EXPECT_THAT(digits, ::testing::UnorderedElementsAre(1, 2));
    EXPECT_EQ(newest_in_folder()[0], 2);
    fs::rename(root / "folder", root / "away");
    EXPECT_EQ(folder_copies(store, hash, &copies), ENOENT);
}

// After the visit: the record's time is the end's, the terminal's 288 bytes as it left them,
// the ballot in the spool, then delivered whole into the terminal's own folder.
TEST_F(Store, AFinishedVisitIsDeliveredWhole) {
    VISIT v;
    std::string why;
    ASSERT_TRUE(prepare_visit(store, hash, {}, time(nullptr), &v, &why)) << why;
    Bytes b = bytes_of(visit_ballot());
    b[5] = 7; // the terminal's entry, in place
    put_bytes(visit_ballot(), b);
    EXPECT_EQ(finish_visit(store, v, time(nullptr)), 0);
    EXPECT_FALSE(fs::exists(visit_ballot()));
    Bytes spooled = bytes_of(at("spool/" + name));
    // The terminal's bytes and the record's magic as they were; its time the end's, which may be
    // a second past the start's.
    const size_t before_time = VISIT_RECORD_OFFSET + offsetof(VISIT_RECORD, time);
    EXPECT_EQ(Bytes(spooled.begin(), spooled.begin() + before_time),
              Bytes(b.begin(), b.begin() + before_time));
    EXPECT_GE(record_time(spooled), record_time(b));
    // Signed by this terminal's key, the record's final time included, by no other key.
    ASSERT_EQ(spooled.size(), size_t(SIGNED_BALLOT_BYTES));
    EXPECT_TRUE(signature_good(spooled.data(), store.signer.public_key()));
    EXPECT_FALSE(signature_good(spooled.data(), make_signing_key().public_key()));
    DELIVERY_ROUND round = deliver_waiting(store);
    EXPECT_EQ(round.delivered, 1);
    EXPECT_EQ(round.waiting, 0);
    EXPECT_EQ(bytes_of(at("folder/hall-3/" + name)), spooled);
    EXPECT_THAT(names_ending(at("spool"), ".vte"), ::testing::IsEmpty());
    EXPECT_EQ(folder_files(), std::vector<std::string>{"hall-3/" + name});
}

// A ballot that cannot be signed (its record cut off) is said, and kept all the same.
TEST_F(Store, ABallotThatCannotBeSignedIsSaidAndKept) {
    VISIT v;
    std::string why;
    ASSERT_TRUE(prepare_visit(store, hash, {}, time(nullptr), &v, &why)) << why;
    Bytes b = bytes_of(visit_ballot());
    b.resize(BALLOT_BYTES + 20);
    put_bytes(visit_ballot(), b);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(finish_visit(store, v, time(nullptr)), 0);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("the ballot was not signed"));
    Bytes spooled = bytes_of(at("spool/" + name));
    EXPECT_LT(spooled.size(), size_t(SIGNED_BALLOT_BYTES));
    EXPECT_EQ(Bytes(spooled.begin(), spooled.begin() + BALLOT_BYTES),
              Bytes(b.begin(), b.begin() + BALLOT_BYTES));
}

// A visit ballot the spool cannot take stays where it is, said, for the next start.
TEST_F(Store, AFinishThatCannotMoveTheBallotKeepsIt) {
    VISIT v;
    std::string why;
    ASSERT_TRUE(prepare_visit(store, hash, {}, time(nullptr), &v, &why)) << why;
    fs::create_directories(at("spool/" + name + "/in-the-way"));
    ::testing::internal::CaptureStderr();
    EXPECT_NE(finish_visit(store, v, time(nullptr)), 0);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("the ballot stays in the visit folder"));
    EXPECT_TRUE(fs::exists(visit_ballot()));
}

// A folder that cannot take ballots (gone, a file in its place) keeps them in the spool, and
// nothing half written in the folder; once it is back they all arrive. Another terminal's
// copy, newer or older, is never touched: the newest of them counts.
TEST_F(Store, BallotsWaitForTheFolderAndNeverReplaceAnotherTerminalsCopy) {
    put_bytes(at("spool/" + name), ballot(4, 200));
    KEY_HASH other = key_hash(list, "KMNPQRSTUV");
    put_bytes(at("spool/" + ballot_name(other)), ballot(5, 200));
    fs::rename(root / "folder", root / "away");
    DELIVERY_ROUND round = deliver_waiting(store);
    EXPECT_EQ(round.waiting, 2);
    EXPECT_EQ(round.error, ENOENT);
    put_file(at("folder"), "a file where the folder was");
    EXPECT_EQ(deliver_waiting(store).error, ENOTDIR);
    fs::remove(at("folder"));
    fs::rename(root / "away", root / "folder");
    fs::create_directories(root / "folder/bar-2");
    put_bytes(at("folder/bar-2/" + name), ballot(9, 300));
    round = deliver_waiting(store);
    EXPECT_EQ(round.waiting, 0);
    EXPECT_EQ(round.delivered, 2);
    EXPECT_EQ(bytes_of(at("folder/bar-2/" + name))[0], 9);
    EXPECT_EQ(bytes_of(at("folder/hall-3/" + name))[0], 4);
    EXPECT_EQ(bytes_of(at("folder/hall-3/" + ballot_name(other)))[0], 5);
    EXPECT_EQ(newest_in_folder()[0], 9);
    EXPECT_THAT(names_ending(at("spool"), ".vte"), ::testing::IsEmpty());
}

// Two terminals of one name (cloned from one image) deliver into one folder: an older copy
// never replaces the newer one there, and leaves the spool all the same; a newer one does.
TEST_F(Store, ATerminalOfTheSameNameNeverReplacesANewerCopy) {
    BALLOT_PLACES twin = store;
    twin.instance = "run-twin";
    twin.spool = at("spool-twin");
    std::string why;
    ASSERT_TRUE(recover_spool(twin, &why)) << why;
    put_bytes(at("spool-twin/" + name), ballot(2, 200));
    ASSERT_EQ(deliver_waiting(twin).delivered, 1);
    put_bytes(at("spool/" + name), ballot(1, 100));
    ::testing::internal::CaptureStderr();
    DELIVERY_ROUND round = deliver_waiting(store);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("the folder holds a newer copy"));
    EXPECT_EQ(round.delivered, 1);
    EXPECT_EQ(round.waiting, 0);
    EXPECT_EQ(bytes_of(at("folder/hall-3/" + name))[0], 2);
    EXPECT_FALSE(fs::exists(at("spool/" + name)));
    EXPECT_EQ(folder_files(), std::vector<std::string>{"hall-3/" + name});
    put_bytes(at("spool/" + name), ballot(3, 300));
    ASSERT_EQ(deliver_waiting(store).delivered, 1);
    EXPECT_EQ(bytes_of(at("folder/hall-3/" + name))[0], 3);
}

// What anyone who reaches the share may plant: links in place of this terminal's folder (to the
// spool, to another terminal's folder), of a delivered copy, of a lock's temporary or of a lock
// (to a file of secrets). Each is refused or replaced as a name, never followed: no file it
// leads to changes or is read, and the ballot waits in the spool, whole.
TEST_F(Store, NothingIsWrittenOrReadThroughALinkInTheFolder) {
    const std::string secret = at("secret");
    put_file(secret, "root:$6$hash:19000\n");
    const Bytes spooled = ballot(7, 100);
    auto refused_delivery = [&](const fs::path& link_to, const char* what) {
        fs::remove_all(root / "folder/hall-3");
        fs::create_directory_symlink(link_to, root / "folder/hall-3");
        put_bytes(at("spool/" + name), spooled);
        DELIVERY_ROUND round = deliver_waiting(store);
        EXPECT_EQ(round.error, ELOOP) << what;
        EXPECT_EQ(round.refused, at("folder/hall-3")) << what;
        EXPECT_EQ(round.waiting, 1) << what;
        EXPECT_EQ(bytes_of(at("spool/" + name)), spooled) << what << ": the ballot waits, whole";
        fs::remove(root / "folder/hall-3");
    };
    refused_delivery(root / "spool", "the spool");
    EXPECT_THAT(names_ending(at("spool"), ""), ::testing::UnorderedElementsAre("visit", name));
    fs::create_directories(root / "folder/bar-2");
    refused_delivery(root / "folder/bar-2", "another terminal's folder");
    EXPECT_THAT(names_ending(at("folder/bar-2"), ""), ::testing::IsEmpty());

    // A link in the copy's place is replaced by the copy; the file it led to is left alone.
    fs::create_directories(root / "folder/hall-3");
    fs::create_symlink(secret, root / "folder/hall-3" / name);
    ASSERT_EQ(deliver_waiting(store).delivered, 1);
    EXPECT_FALSE(fs::is_symlink(root / "folder/hall-3" / name));
    EXPECT_EQ(bytes_of(at("folder/hall-3/" + name)), spooled);
    EXPECT_EQ(bytes_of(secret), Bytes({'r', 'o', 'o', 't', ':', '$', '6', '$', 'h', 'a', 's', 'h',
                                       ':', '1', '9', '0', '0', '0', '\n'}));

    // A link in the lock's temporary's place: the lock is taken, the file untouched.
    const std::string hex_hash = hex(hash.data(), hash.size());
    fs::create_symlink(secret, at("folder/." + hex_hash + ".lock.hall-3.tmp"));
    std::string holder;
    EXPECT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::TAKEN);
    EXPECT_EQ(bytes_of(lock), Bytes({'h', 'a', 'l', 'l', '-', '3', '\n', 'r', 'u', 'n', '-', 'h',
                                     'a', 'l', 'l', '\n'}));
    EXPECT_EQ(release_lock(store, hash), 0);
    // A link in the lock's place: no holder read from the file it leads to.
    fs::create_symlink(secret, lock);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::UNREACHABLE);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr(lock + ": a link, not a lock: not read"));
    EXPECT_THAT(holder, ::testing::Not(::testing::HasSubstr("root")));
    EXPECT_EQ(bytes_of(secret).size(), 19u);
}

// The spool's visit folder is the kiosk's own: a link in its place is refused at the start.
TEST_F(Store, AVisitFolderThatIsALinkIsRefused) {
    fs::remove_all(visit_folder(store));
    fs::create_directories(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", visit_folder(store));
    std::string why;
    EXPECT_FALSE(recover_spool(store, &why));
    EXPECT_EQ(why, visit_folder(store) + ": a link, not followed");
}

// The store in memory where the machine has a memory file system: the many fsyncs of a test
// that delivers some thousand times cost nothing there.
class MemoryStore : public Store {
  protected:
    fs::path base() const override {
        return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : Store::base();
    }
};

// Two terminals deliver copies of one key, their steps interleaved in every order: at every
// point each ballot file in the folder is whole, the copy that counts never goes back to an
// older one, and at the end it is the newer visit's, both copies kept, nothing else left.
TEST_F(MemoryStore, InterleavedDeliveriesNeverLoseTheNewerCopy) {
    for (bool hall_newer : {true, false}) {
        Bytes ours = ballot(1, hall_newer ? 200 : 100), theirs = ballot(2, hall_newer ? 100 : 200);
        Bytes newer = hall_newer ? ours : theirs;
        constexpr int STEPS = 6;
        // Each order: a mask of 2 * STEPS bits with STEPS set, a set bit a step of hall-3's.
        for (unsigned order = 0; order < 1u << (2 * STEPS); order++) {
            if (__builtin_popcount(order) != STEPS) {
                continue;
            }
            fs::remove_all(root / "folder");
            fs::create_directories(root / "folder");
            put_bytes(at("spool/" + name), ours);
            put_bytes(at("spool-bar/" + name), theirs);
            DELIVERY d[2] = {delivery_of(store, name), delivery_of(bar, name)};
            int64_t counted = 0;
            for (int step = 0; step < 2 * STEPS; step++) {
                bool done;
                ASSERT_EQ(delivery_step(d[(order >> step) & 1 ? 0 : 1], &done), 0);
                for (const std::string& f : folder_files()) {
                    if (f.ends_with(".vte")) {
                        ASSERT_EQ(bytes_of(at("folder/" + f)).size(), ours.size()) << f;
                    }
                }
                Bytes now = newest_in_folder();
                ASSERT_GE(record_time(now), counted) << "order " << order << " step " << step;
                counted = record_time(now);
            }
            ASSERT_EQ(newest_in_folder(), newer) << "order " << order;
            ASSERT_EQ(folder_files(),
                      (std::vector<std::string>{"bar-2/" + name, "hall-3/" + name}));
            ASSERT_FALSE(fs::exists(at("spool/" + name)));
            ASSERT_FALSE(fs::exists(at("spool-bar/" + name)));
        }
    }
}

// The folders a lock is taken in: one with hard links, and shares without them, whose link()
// fails as the FUSE client of SMB has it (EPERM) or as others say it (EOPNOTSUPP).
class Locks : public Store, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        Store::SetUp();
        if (GetParam() != 0) {
            no_links = std::make_unique<REFUSED_CALLS>(
                std::initializer_list<FILE_CALL>{FILE_CALL::LINK}, GetParam());
        }
    }
    void TearDown() override {
        no_links.reset();
        Store::TearDown();
    }
    std::unique_ptr<REFUSED_CALLS> no_links;
};

INSTANTIATE_TEST_SUITE_P(Folders, Locks, ::testing::Values(0, EPERM, EOPNOTSUPP));

// One key, two terminals: the second is told who holds it; the holder's end frees it; a
// terminal's own lock is its own, its run before's too, but not that of another terminal of the
// same name; a stale one is taken over; an unreachable folder has none.
// A lock is whole: it names its terminal and run, and nothing is left beside it.
TEST_P(Locks, KeepAKeyAtOneTerminal) {
    auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    std::string holder;
    ASSERT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::TAKEN);
    EXPECT_EQ(bytes_of(lock), text("hall-3\nrun-hall\n"));
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::BUSY);
    EXPECT_EQ(holder, "hall-3");
    EXPECT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::TAKEN);
    EXPECT_EQ(release_lock(bar, hash), 0); // not bar's to release
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::BUSY);
    EXPECT_EQ(release_lock(store, hash), 0);
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::TAKEN);
    EXPECT_EQ(folder_files(), std::vector<std::string>{fs::path(lock).filename().string()});

    // Kept fresh while its visit runs, its time renewed; not refreshed for a while, it is stale.
    auto aged = [&](int64_t seconds) {
        struct utimbuf old {};
        old.actime = old.modtime = time(nullptr) - seconds;
        ASSERT_EQ(utime(lock.c_str(), &old), 0);
    };
    aged(LOCK_STALE_SECONDS - 30);
    EXPECT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::BUSY);
    EXPECT_EQ(refresh_lock(store, hash), ENOENT) << "not hall-3's to refresh";
    EXPECT_EQ(refresh_lock(bar, hash), 0);
    EXPECT_GE(fs::last_write_time(lock), fs::file_time_type::clock::now() - std::chrono::seconds(5))
        << "the refresh renewed the lock's time";
    aged(LOCK_STALE_SECONDS - 5);
    EXPECT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::BUSY) << "fresh still";
    aged(LOCK_STALE_SECONDS + 10);
    EXPECT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::TAKEN);
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::BUSY);
    EXPECT_EQ(holder, "hall-3");
    EXPECT_EQ(folder_files(), std::vector<std::string>{fs::path(lock).filename().string()});

    // A terminal cloned from the same image runs under the same name, another run: the lock is
    // not its own. A kiosk of this terminal started again takes its run before's as its own.
    BALLOT_PLACES twin = store, again = store;
    twin.instance = "run-twin";
    again.instance = "run-again";
    again.previous = "run-hall";
    EXPECT_EQ(take_lock(twin, hash, &holder), LOCK_ANSWER::BUSY);
    EXPECT_EQ(holder, "hall-3");
    EXPECT_EQ(release_lock(twin, hash), 0);
    EXPECT_TRUE(fs::exists(lock)) << "not the twin's to release";
    EXPECT_EQ(release_own_locks(twin, {fs::path(lock).filename().string()}), 0);
    EXPECT_TRUE(fs::exists(lock)) << "nor to remove as its own at its start";
    EXPECT_EQ(take_lock(again, hash, &holder), LOCK_ANSWER::TAKEN);
    EXPECT_EQ(bytes_of(lock), text("hall-3\nrun-again\n")) << "this run's now";
    EXPECT_EQ(release_own_locks(again, {fs::path(lock).filename().string()}), 0);
    EXPECT_FALSE(fs::exists(lock));

    fs::rename(root / "folder", root / "away");
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::UNREACHABLE);
}

// A full folder leaves no lock at all, never an empty one that names no terminal.
TEST_F(Store, ALockThatCannotBeWrittenIsAbsent) {
    std::string holder;
    {
        FileSizeLimit full(0);
        EXPECT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::UNREACHABLE);
    }
    EXPECT_THAT(folder_files(), ::testing::IsEmpty());
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::TAKEN);
}

// What a kiosk killed in the middle leaves: its visit's ballot joins the spool, its
// half-written files and its own locks go; other terminals' locks and files stay.
TEST_F(Store, StartingAgainPutsRightWhatAKilledKioskLeft) {
    VISIT v;
    std::string why, holder;
    ASSERT_EQ(take_lock(store, hash, &holder), LOCK_ANSWER::TAKEN);
    ASSERT_TRUE(prepare_visit(store, hash, {}, time(nullptr), &v, &why)) << why;
    Bytes b = bytes_of(visit_ballot());
    b[1] = 3;
    put_bytes(visit_ballot(), b);
    put_file(at("spool/half.tmp"), "half");
    fs::create_directories(root / "folder/hall-3");
    fs::create_directories(root / "folder/bar-2");
    put_file(at("folder/hall-3/." + name + ".tmp"), "half");
    put_file(at("folder/.x.lock." + terminal_tag("hall-3") + ".tmp"), "half");
    put_file(at("folder/bar-2/." + name + ".tmp"), "bar's, being written");
    put_file(at("folder/other.lock"), "bar-2\n");
    ASSERT_TRUE(recover_spool(store, &why)) << why;
    recover_folder(store);
    // The visit's ballot as it was left, now signed by this terminal.
    Bytes spooled = bytes_of(at("spool/" + name));
    ASSERT_EQ(spooled.size(), size_t(SIGNED_BALLOT_BYTES));
    EXPECT_EQ(Bytes(spooled.begin(), spooled.begin() + SIGNATURE_OFFSET), b);
    EXPECT_TRUE(signature_good(spooled.data(), store.signer.public_key()));
    EXPECT_FALSE(fs::exists(visit_ballot()));
    EXPECT_THAT(names_ending(at("spool"), ".tmp"), ::testing::IsEmpty());
    EXPECT_EQ(folder_files(), (std::vector<std::string>{"bar-2/." + name + ".tmp", "other.lock"}));
}

TEST_F(Store, AVisitBallotOlderThanTheSpoolsCopyGivesWay) {
    fs::create_directories(visit_folder(store));
    put_bytes(visit_ballot(), ballot(1, 100));
    put_bytes(at("spool/" + name), ballot(2, 200));
    rescue_visit_ballot(store);
    EXPECT_EQ(bytes_of(at("spool/" + name))[0], 2);
    EXPECT_FALSE(fs::exists(visit_ballot()));
}

// Polls cond for up to 30 seconds of a loaded machine.
bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 600; i++) {
        if (cond()) {
            return true;
        }
        usleep(50000);
    }
    return cond();
}

// The lock outage: the folder out of reach across a visit's end keeps the ballot in the spool
// and the lock in the folder; once the folder is back, the lock goes within a moment and the
// key votes at another terminal, on the first visit's ballot.
TEST_F(Store, ALockLeftByAnOutageGoesWhenTheFolderIsBack) {
    BALLOT_FOLDER folder(store, "quelp-kiosk 9.9", time(nullptr));
    VISIT_START start = folder.begin_visit(hash);
    ASSERT_TRUE(start.answered);
    ASSERT_EQ(start.lock, LOCK_ANSWER::TAKEN);
    VISIT v;
    v.locked = true;
    std::string why;
    ASSERT_TRUE(prepare_visit(store, hash, start.copies, time(nullptr), &v, &why)) << why;
    Bytes b = bytes_of(visit_ballot());
    b[0] = 8;
    put_bytes(visit_ballot(), b);
    fs::rename(root / "folder", root / "away");
    put_file(at("folder"), "the share is down");
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(finish_visit(store, v, time(nullptr)), 0);
    folder.end_visit(v);
    // Its step, then the delivery and the lock's removal it posts.
    EXPECT_TRUE(folder.wait(SHARE_BOUND_MS * 30));
    EXPECT_TRUE(folder.wait(SHARE_BOUND_MS * 30));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("the ballot folder cannot be written"));
    EXPECT_TRUE(fs::exists(at("spool/" + name)));
    EXPECT_TRUE(fs::exists(at("away/" + fs::path(lock).filename().string())));
    fs::remove(at("folder"));
    fs::rename(root / "away", root / "folder");
    EXPECT_TRUE(eventually([&] { return !fs::exists(lock); })) << "the lock stayed";
    BALLOT_FOLDER other(bar, "quelp-kiosk 9.9", time(nullptr));
    VISIT_START again = other.begin_visit(hash);
    EXPECT_EQ(again.lock, LOCK_ANSWER::TAKEN);
    EXPECT_TRUE(eventually([&] { return !fs::exists(at("spool/" + name)); }));
    EXPECT_EQ(newest_in_folder()[0], 8);
}

// A folder that hangs: a visit's start waits for it no longer than the bound and goes on
// without lock; the kiosk's end does not wait; once the folder answers, the lock that the late
// start took for nobody is removed.
TEST_F(Store, AHungFolderHoldsUpTheWorkerOnly) {
    std::string answers = at("the folder answers");
    auto folder = std::make_unique<BALLOT_FOLDER>(store, "quelp-kiosk 9.9", time(nullptr));
    {
        HELD_CALLS hung({FILE_CALL::LINK}, answers); // the lock's link(), in the job's process
        VISIT_START start = folder->begin_visit(hash);
        EXPECT_FALSE(start.answered);
        EXPECT_EQ(start.lock, LOCK_ANSWER::UNREACHABLE);
        EXPECT_FALSE(folder->close());
    }
    put_file(answers, "");
    // The worker goes on by itself: the hung call, the late start, then what they posted.
    EXPECT_TRUE(folder->wait(30000));
    EXPECT_TRUE(folder->wait(30000));
    std::string holder;
    EXPECT_EQ(take_lock(bar, hash, &holder), LOCK_ANSWER::TAKEN)
        << "the late start's lock stayed, held by " << holder;
    EXPECT_EQ(folder_files(), std::vector<std::string>{fs::path(lock).filename().string()});
}

// A job's answer goes back field by field; one that is cut short gives no field it lacks.
TEST(ShareAnswers, ComeBackFieldByField) {
    std::string answer;
    put_number(&answer, -42);
    ::put_bytes(&answer, std::string("a\0b", 3));
    ::put_bytes(&answer, "");
    std::string_view at = answer;
    int64_t n;
    std::string bytes;
    ASSERT_TRUE(take_number(&at, &n));
    EXPECT_EQ(n, -42);
    ASSERT_TRUE(take_bytes(&at, &bytes));
    EXPECT_EQ(bytes, std::string("a\0b", 3));
    ASSERT_TRUE(take_bytes(&at, &bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_FALSE(take_number(&at, &n));
    std::string_view cut = std::string_view(answer).substr(0, 12);
    ASSERT_TRUE(take_number(&cut, &n));
    EXPECT_FALSE(take_bytes(&cut, &bytes)) << "a length without its bytes";
    EXPECT_EQ(cut.size(), 4u) << "a field not taken is left";
}

// Jobs run in processes of their own, in order, their answers back on the worker's thread; a
// job whose process dies answers nothing.
TEST(Share, JobsRunApartAndAnswerInOrder) {
    SHARE share;
    std::vector<std::string> answers; // touched on the worker's thread only, then read here
    for (const char* word : {"one", "two", "three"}) {
        share.post_job(
            [word] { return std::to_string(getpid()) + " " + word; },
            [&](std::optional<std::string> a) { answers.push_back(a.value_or("none")); });
    }
    share.post_job(
        []() -> std::string { _exit(3); },
        [&](std::optional<std::string> a) { answers.push_back(a ? "an answer" : "none"); });
    ASSERT_TRUE(share.wait(30000));
    ASSERT_EQ(answers.size(), 4u);
    for (int i = 0; i < 3; i++) {
        EXPECT_NE(answers[i].substr(0, answers[i].find(' ')), std::to_string(getpid()));
    }
    EXPECT_THAT(answers[0], ::testing::EndsWith(" one"));
    EXPECT_THAT(answers[1], ::testing::EndsWith(" two"));
    EXPECT_THAT(answers[2], ::testing::EndsWith(" three"));
    EXPECT_EQ(answers[3], "none");
}

// Jobs forked while another thread of the kiosk allocates all the time (the screens and the
// visits do) each answer: the fork leaves the child no lock held by a thread it has not.
TEST(Share, JobsForkedWhileAnotherThreadAllocatesAllAnswer) {
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        std::vector<std::string> held(64);
        for (size_t i = 0; !stop; i++) {
            held[i % held.size()] = std::string(16 + (i * 7919) % 40000, 'x');
        }
    });
    int answered = 0;
    SHARE share;
    for (int i = 0; i < 300; i++) {
        share.post_job(
            [i] {
                std::vector<std::string> made;
                for (int n = 0; n < 50; n++) {
                    made.emplace_back(size_t(16 + (i * 131 + n * 977) % 40000), 'y');
                }
                return std::to_string(made.size());
            },
            [&](std::optional<std::string> a) { answered += a == "50"; });
    }
    bool done = share.wait(120000);
    stop = true;
    busy.join();
    ASSERT_TRUE(done) << "a job's process never answered";
    EXPECT_EQ(answered, 300);
}

// A job whose process never answers (a share that hangs, a lock the fork left held) is ended
// at the bound, and so is one whose process was stopped, which never acts on an alarm of its
// own: each counts as unanswered, and the worker goes on with the next.
TEST(Share, AJobThatNeverAnswersEndsAtTheBound) {
    const struct {
        const char* what;
        void (*wait)();
    } cases[] = {
        {"paused", [] { pause(); }},
        {"stopped", [] { raise(SIGSTOP); }},
    };
    for (const auto& c : cases) {
#ifdef QUELP_SANITIZE
        if (std::string(c.what) == "stopped") {
            continue; // a job's process shares the worker's memory here, and the worker waits
        }
#endif
        SHARE share(1);
        std::vector<std::string> answers;
        share.post_job(
            [wait = c.wait]() -> std::string {
                wait();
                return "woke";
            },
            [&](std::optional<std::string> a) { answers.push_back(a.value_or("none")); });
        share.post_job(
            [] { return std::string("next"); },
            [&](std::optional<std::string> a) { answers.push_back(a.value_or("none")); });
        ::testing::internal::CaptureStderr();
        bool done = share.wait(30000);
        std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(done) << c.what;
        EXPECT_EQ(answers, (std::vector<std::string>{"none", "next"})) << c.what;
        EXPECT_THAT(said, ::testing::HasSubstr("gave no answer in 1 s")) << c.what;
    }
}

} // namespace
