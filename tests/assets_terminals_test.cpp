// quelp-assets for the terminals: terminal-list gives them a key list without keys, enrol takes
// their signing keys from their statuses into the organisers' enrolment, and leave-out cuts a
// stolen terminal's ballots from a time on, as the tally then counts them.
#include <cstring>
#include <ctime>
#include <sstream>

#include "formats/data_file.h"
#include "formats/signed_ballot.h"
#include "formats/status.h"
#include "formats/terminal_list.h"
#include "formats/votekeys.h"
#include "tests/assets_fixture.h"
#include "tests/key_forms.h"
#include "tools/quelp-tally/options.h"

using namespace quelp;
using testing::HasSubstr;

namespace {

std::string short_key(const PUBLIC_KEY& key) {
    const std::string h = hex(key.data(), key.size());
    return h.substr(0, 8) + "..." + h.substr(h.size() - 8);
}

// Seconds since 1970 of a time of day in UTC, which the tests' TZ is.
int64_t utc(int year, int month, int day, int hour, int minute) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return int64_t(timegm(&t));
}

std::string utc_text(int64_t time, const char* format) {
    const time_t at = time_t(time);
    struct tm t;
    gmtime_r(&at, &t);
    char text[32];
    std::strftime(text, sizeof text, format, &t);
    return text;
}

class TerminalsTest : public AssetsTest {
  protected:
    void SetUp() override {
        AssetsTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        ballots = t("ballots");
        fs::create_directories(ballots);
    }
    // A kiosk's status in the ballot folder, naming the key it signs with when it has one.
    void put_status(const std::string& terminal, std::optional<PUBLIC_KEY> signs) {
        TERMINAL_STATUS status;
        status.terminal = terminal;
        status.version = "quelp-kiosk 9.9";
        status.signs = signs;
        status.list = list_checksum(read_file(d("quelp.cmp")));
        ASSERT_EQ(write_status(ballots, terminal_tag(terminal), status), 0);
    }
    ENROLMENT enrolment() const {
        ENROLMENT e;
        EXPECT_EQ(read_enrolment(t("enrolled.txt").c_str(), &e), 0) << data_error();
        return e;
    }
    std::string ballots;
};

} // namespace

// The terminals' list finds every key of the clear list, typed as on the slip or in another
// case, as the hash that names its ballot, and no key of another list; it holds no key in any
// form, nor the party's secret, and only its owner reads it.
TEST_F(TerminalsTest, TerminalListFindsEveryKeyAndHoldsNone) {
    ASSERT_EQ(run({"votekeys", "6", t("keys.txt"), "--title", "Revision"}).status, 0);
    ToolRun r = run({"terminal-list", t("keys.txt"), t("terminal-keys.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("6 keys in " + t("terminal-keys.txt")));
    EXPECT_THAT(r.out, HasSubstr("keep " + t("keys.txt") + " on this machine"));
    EXPECT_EQ(fs::status(t("terminal-keys.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    KEY_LIST clear;
    ASSERT_EQ(read_key_list(t("keys.txt").c_str(), &clear), 0);
    TERMINAL_LIST list;
    ASSERT_EQ(read_terminal_list(t("terminal-keys.txt").c_str(), &list), 0) << data_error();
    EXPECT_EQ(list.title, "Revision");
    const std::string text = text_of(t("terminal-keys.txt"));
    EXPECT_EQ(key_in(text, clear), "");
    EXPECT_NE(key_in(text_of(t("keys.txt")), clear), "") << "no key found where every key is";
    EXPECT_EQ(lower_case(text).find(hex(clear.secret.data(), clear.secret.size())),
              std::string::npos);
    for (const std::string& key : clear.keys) {
        for (const std::string& typed : {printed_key(key), lower_case(printed_key(key))}) {
            const std::optional<KEY_HASH> found = terminal_key(list, typed);
            ASSERT_TRUE(found) << typed;
            EXPECT_EQ(*found, key_hash(clear, key)) << typed;
        }
    }
    EXPECT_FALSE(terminal_key(list, make_key_list(1).keys[0]));
}

// The clear list is the only copy of the keys: no terminal's list replaces it, or any other
// clear list; a terminal's list made before is made anew, with a salt of its own.
TEST_F(TerminalsTest, TerminalListNeverReplacesAClearList) {
    ASSERT_EQ(run({"votekeys", "2", t("keys.txt")}).status, 0);
    ASSERT_EQ(run({"votekeys", "2", t("other.txt")}).status, 0);
    put_text(t("empty.txt"), "# no keys yet\n");
    const std::string keys = text_of(t("keys.txt")), other = text_of(t("other.txt"));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"terminal-list", t("keys.txt"), t("keys.txt")},
         1,
         t("keys.txt") + ": a key list in clear; the terminal's list never replaces one"},
        {{"terminal-list", t("keys.txt"), t("other.txt")},
         1,
         t("other.txt") + ": a key list in clear; the terminal's list never replaces one"},
        {{"terminal-list", t("empty.txt"), t("out.txt")}, 1, t("empty.txt") + ": no keys in it"},
        {{"terminal-list", t("missing.txt"), t("out.txt")}, 1, t("missing.txt")},
        {{"terminal-list", t("keys.txt")}, 2, "the terminal's list to write"},
    };
    for (const auto& c : cases) {
        ToolRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(text_of(t("keys.txt")), keys);
        EXPECT_EQ(text_of(t("other.txt")), other);
        EXPECT_FALSE(fs::exists(t("out.txt"))) << c.message;
    }
    ASSERT_EQ(run({"terminal-list", t("keys.txt"), t("terminal.txt")}).status, 0);
    const std::string first = text_of(t("terminal.txt"));
    ASSERT_EQ(run({"terminal-list", t("keys.txt"), t("terminal.txt")}).status, 0);
    EXPECT_NE(text_of(t("terminal.txt")), first);
    TERMINAL_LIST list;
    ASSERT_EQ(read_terminal_list(t("terminal.txt").c_str(), &list), 0) << data_error();
    EXPECT_EQ(list.keys, 2u);
}

// Each terminal's key from its status, said with its first and last digits; a status without a
// key, one that is no status and a link in the statuses' folder are said or passed over. Run
// again, nothing is enrolled twice; a terminal's new key (one set up anew) is only said, until
// --again names it.
TEST_F(TerminalsTest, EnrolTakesEachTerminalsKeyFromItsStatus) {
    const PUBLIC_KEY one = make_signing_key().public_key(), two = make_signing_key().public_key();
    put_status("hall-1", one);
    put_status("Hall 2", two);
    put_status("old", std::nullopt);
    put_status(std::string(40, 'x'), make_signing_key().public_key()); // planted: no kiosk's
    const std::string terminals = ballots + "/" + TERMINALS_FOLDER;
    put_text(terminals + "/junk" + STATUS_SUFFIX, "no status at all\n");
    TERMINAL_STATUS planted;
    planted.terminal = "planted";
    planted.signs = make_signing_key().public_key();
    put_text(t("planted.status"), status_text(planted));
    fs::create_symlink(t("planted.status"), terminals + "/planted" + STATUS_SUFFIX);

    ToolRun r = run({"enrol", ballots, t("enrolled.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("hall-1: enrolled, key " + short_key(one) + "\n"));
    EXPECT_THAT(r.out, HasSubstr("Hall 2: enrolled, key " + short_key(two) + "\n"));
    EXPECT_THAT(r.out, HasSubstr("old: names no signing key"));
    EXPECT_THAT(r.out, HasSubstr(terminals + "/junk" + STATUS_SUFFIX + ": not read ("));
    EXPECT_THAT(r.out, testing::Not(HasSubstr("planted")));
    EXPECT_THAT(r.out, HasSubstr(": names a terminal no kiosk can be (1 to 31 bytes without "
                                 "control characters): not enrolled\n"));
    const std::vector<std::pair<std::string, PUBLIC_KEY>> both{{"Hall 2", two}, {"hall-1", one}};
    auto keys_of = [](const ENROLMENT& e) {
        auto keys = e.keys;
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    EXPECT_EQ(keys_of(enrolment()), both);

    r = run({"enrol", ballots, t("enrolled.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("hall-1: enrolled already, key " + short_key(one)));
    EXPECT_EQ(keys_of(enrolment()), both);

    const PUBLIC_KEY anew = make_signing_key().public_key();
    put_status("Hall 2", anew);
    r = run({"enrol", ballots, t("enrolled.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Hall 2: shows the new key " + short_key(anew) +
                                 " beside the one enrolled; not enrolled (a terminal set up anew: "
                                 "--again Hall 2 enrols it)"));
    EXPECT_EQ(keys_of(enrolment()), both);
    r = run({"enrol", ballots, t("enrolled.txt"), "--again", "Hall 2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Hall 2: enrolled, key " + short_key(anew)));
    EXPECT_EQ(enrolled_keys(enrolment(), "Hall 2"), (std::vector<PUBLIC_KEY>{two, anew}));
    EXPECT_EQ(enrolled_keys(enrolment(), "hall-1"), std::vector<PUBLIC_KEY>{one});
}

// A folder where no kiosk ran and an enrolment that is none end the command, the file as it was.
TEST_F(TerminalsTest, EnrolWritesNothingFromNothing) {
    ToolRun r = run({"enrol", ballots, t("enrolled.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(ballots + ": no terminal's status in terminals/: start the "
                                           "kiosks first"));
    r = run({"enrol", t("nowhere"), t("enrolled.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(t("nowhere") + "/terminals: No such file or directory"));
    EXPECT_FALSE(fs::exists(t("enrolled.txt")));
    put_status("hall-1", make_signing_key().public_key());
    put_text(t("enrolled.txt"), "quelp-enrolled 1\nterminal 12 hall-1\n");
    r = run({"enrol", ballots, t("enrolled.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(t("enrolled.txt") + ":2: a terminal's key is 64 hex digits"));
    EXPECT_EQ(text_of(t("enrolled.txt")), "quelp-enrolled 1\nterminal 12 hall-1\n");
}

// WHEN as a date and time, as a time of day (the last one up to now) or now; a time that is no
// time, and a terminal not enrolled, leave the enrolment as it was.
TEST_F(TerminalsTest, LeaveOutTakesTheTimeATerminalWentMissing) {
    put_status("hall-1", make_signing_key().public_key());
    ASSERT_EQ(run({"enrol", ballots, t("enrolled.txt")}).status, 0);
    const int64_t now = int64_t(time(nullptr));
    const int64_t hour_ago = (now - 3600) / 60 * 60, hour_on = (now + 3600) / 60 * 60;
    const struct {
        std::vector<std::string> when;
        int64_t from;
    } times[] = {
        {{"2099-06-01 12:00"}, utc(2099, 6, 1, 12, 0)},
        {{utc_text(hour_ago, "%H:%M")}, hour_ago},
        {{utc_text(hour_on, "%H:%M")}, hour_on - 86400}, // later today: yesterday's
    };
    for (const auto& c : times) {
        std::vector<std::string> args{"leave-out", t("enrolled.txt"), "hall-1"};
        args.insert(args.end(), c.when.begin(), c.when.end());
        ToolRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("hall-1: its ballots recorded or delivered from " +
                                     utc_text(c.from, "%Y-%m-%d %H:%M") + " on do not count"));
        EXPECT_EQ(enrolment().left_out, (std::map<std::string, int64_t>{{"hall-1", c.from}}))
            << c.when[0];
    }
    ASSERT_EQ(run({"leave-out", t("enrolled.txt"), "hall-1"}).status, 0);
    const int64_t from = enrolment().left_out.at("hall-1");
    EXPECT_GE(from, now);
    EXPECT_LE(from, int64_t(time(nullptr)));

    const std::string kept = text_of(t("enrolled.txt"));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } wrong[] = {
        {{"hall-1", "25:00"},
         2,
         "leave-out needs now, HH:MM or \"YYYY-MM-DD HH:MM\", not \"25:00\""},
        {{"hall-1", "noon"}, 2, "not \"noon\""},
        {{"hall-1", "9:3x"}, 2, "not \"9:3x\""},
        {{"hall-1", "2024-02-30 10:00"},
         2,
         "leave-out: 2024-02-30 10:00 is no day of the calendar"},
        {{"hall-9", "now"}, 1, t("enrolled.txt") + ": no terminal hall-9 enrolled"},
    };
    for (const auto& c : wrong) {
        std::vector<std::string> args{"leave-out", t("enrolled.txt")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun r = run(args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(text_of(t("enrolled.txt")), kept) << c.message;
    }
}

// The organisers' steps, and the tally after them: the terminals enrolled from their statuses,
// one left out from a time on. Its ballots recorded before that time still count, those recorded
// from then on do not, and neither does one recorded before but delivered after the other's cut,
// as a thief who holds a terminal's key would date it.
TEST_F(TerminalsTest, ATerminalLeftOutCountsOnlyItsBallotsBeforeItsTime) {
    ASSERT_EQ(run({"votekeys", "3", t("keys.txt")}).status, 0);
    KEY_LIST keys;
    ASSERT_EQ(read_key_list(t("keys.txt").c_str(), &keys), 0);
    const std::map<std::string, SIGNING_KEY> signers{{"hall-1", make_signing_key()},
                                                     {"hall-2", make_signing_key()}};
    for (const auto& [terminal, key] : signers) {
        put_status(terminal, key.public_key());
    }
    ASSERT_EQ(run({"enrol", ballots, t("enrolled.txt")}).status, 0);
    const ListChecksum checksum = list_checksum(read_file(d("quelp.cmp")));
    // The key's ballot, entry `entry` first in the first competition, as the terminal delivers it.
    auto deliver = [&](const std::string& terminal, int key, int entry, int64_t time) {
        std::vector<uint8_t> bytes(SIGNED_BALLOT_BYTES);
        bytes[size_t(ballot_offset(0, 0, 2))] = uint8_t(entry);
        VISIT_RECORD record{};
        std::memcpy(record.magic, VISIT_MAGIC, sizeof record.magic);
        record.time = time;
        const KEY_HASH hash = key_hash(keys, keys.keys[size_t(key)]);
        std::memcpy(record.key_hash, hash.data(), hash.size());
        std::memcpy(record.list_checksum, checksum.data(), checksum.size());
        std::memcpy(record.terminal, terminal.data(), terminal.size());
        std::memcpy(bytes.data() + VISIT_RECORD_OFFSET, &record, sizeof record);
        sign_ballot(signers.at(terminal), bytes.data());
        const std::string folder = ballots + "/" + terminal_tag(terminal);
        fs::create_directories(folder);
        write_file(folder + "/" + ballot_name(hash), bytes);
        return folder + "/" + ballot_name(hash);
    };
    const int64_t cut = utc(2099, 6, 1, 12, 0), now = int64_t(time(nullptr));
    deliver("hall-2", 0, 1, cut - 60);
    const std::string after = deliver("hall-2", 1, 2, cut);
    const std::string back_dated = deliver("hall-1", 2, 3, now - 7200);
    ASSERT_EQ(run({"leave-out", t("enrolled.txt"), "hall-2", "2099-06-01 12:00"}).status, 0);
    auto tally = [&](std::string* err) {
        std::ostringstream out, errors;
        EXPECT_EQ(run_tally(parse_options({"-c", d("quelp.cmp"), "--keys", t("keys.txt"),
                                           "--enrolled", t("enrolled.txt"), "-f", "csv", ballots}),
                            out, errors),
                  0);
        *err = errors.str();
        return out.str();
    };
    std::string err;
    std::string out = tally(&err);
    EXPECT_THAT(out, HasSubstr("\nballots;;2\n"));
    EXPECT_THAT(out, HasSubstr("\nterminal;hall-1;1\nterminal;hall-2;1\n"));
    EXPECT_EQ(err, after + ": of terminal hall-2, left out from 2099-06-01 12:00: recorded or "
                           "delivered since, not counted\n");

    // hall-1 gone an hour ago: its ballot dated two hours ago was delivered since.
    const std::string hour_ago = utc_text(now - 3600, "%Y-%m-%d %H:%M");
    ASSERT_EQ(run({"leave-out", t("enrolled.txt"), "hall-1", hour_ago}).status, 0);
    out = tally(&err);
    EXPECT_THAT(out, HasSubstr("\nballots;;1\n"));
    EXPECT_THAT(out, HasSubstr("\nterminal;hall-2;1\n"));
    EXPECT_THAT(err, HasSubstr(back_dated + ": of terminal hall-1, left out from "));
    EXPECT_THAT(err, HasSubstr(after + ": of terminal hall-2, left out from "));
}
