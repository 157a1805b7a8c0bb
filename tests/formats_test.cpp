// The data files' one reader (regular files only, never blocking, a prefix at most) and the
// votekeys: normal form, key lists with their secret, the hash that names a key's ballot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/data_file.h"
#include "formats/votekeys.h"

namespace {

namespace fs = std::filesystem;

class Formats : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        char name[] = "/tmp/quelp-formats-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    std::string write(const char* name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }
};

TEST_F(Formats, ReadsAWholeFileOrItsFirstBytes) {
    std::string f = write("f", "0123456789");
    std::vector<uint8_t> bytes;
    ASSERT_EQ(read_data_file(f.c_str(), &bytes, 100), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    ASSERT_EQ(read_data_file(f.c_str(), &bytes, 4), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123");
}

// A FIFO would hang a reader that opened it plainly: it is refused at once.
TEST_F(Formats, RefusesWhatIsNoRegularFile) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    struct {
        std::string name, message;
    } cases[] = {
        {path("fifo"), ": is not a regular file"},
        {path("folder"), ": Is a directory"},
        {"/dev/null", ": is not a regular file"},
        {path("missing"), ": No such file or directory"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(read_data_file(c.name.c_str(), &bytes, 10), -1) << c.name;
        EXPECT_EQ(std::string(data_error()), c.name + c.message);
        EXPECT_EQ(open_data_file(c.name.c_str(), O_RDWR), -1) << c.name;
    }
    errno = 0;
    open_data_file(path("missing").c_str(), O_RDWR);
    EXPECT_EQ(errno, ENOENT) << "a caller can still tell a missing file";
}

TEST(Votekeys, NormalFormIgnoresCaseSpacesAndDashes) {
    EXPECT_EQ(normal_key("abcde-fghjk"), "ABCDEFGHJK");
    EXPECT_EQ(normal_key(" AB CDE -- fg hjk "), "ABCDEFGHJK");
    EXPECT_EQ(printed_key("ABCDEFGHJK"), "ABCDE-FGHJK");
    EXPECT_EQ(printed_key("ABC"), "ABC");
}

TEST(Votekeys, MadeKeysAreDistinctAndFromTheAlphabet) {
    KEY_LIST list = make_key_list(500);
    ASSERT_EQ(list.keys.size(), 500u);
    EXPECT_TRUE(list.has_secret);
    EXPECT_EQ(std::set<std::string>(list.keys.begin(), list.keys.end()).size(), 500u);
    std::set<char> used;
    for (const std::string& key : list.keys) {
        ASSERT_EQ(key.size(), size_t(VOTEKEY_LENGTH));
        used.insert(key.begin(), key.end());
    }
    for (char c : used) {
        EXPECT_NE(std::string(VOTEKEY_ALPHABET).find(c), std::string::npos) << c;
    }
    for (char look_alike : std::string("0O1IL")) {
        EXPECT_EQ(used.count(look_alike), 0u) << look_alike;
    }
    EXPECT_GT(used.size(), 25u) << "5000 draws use nearly every letter";
    EXPECT_NE(make_key_list(1).secret, list.secret);
}

TEST_F(Formats, KeyListsReadBackWithTheirSecret) {
    KEY_LIST made = make_key_list(3);
    write("keys.txt", key_list_text(made, "Party 2026"));
    KEY_LIST read;
    ASSERT_EQ(read_key_list(path("keys.txt").c_str(), &read), 0) << data_error();
    EXPECT_EQ(read.keys, made.keys);
    EXPECT_TRUE(read.has_secret);
    EXPECT_EQ(read.secret, made.secret);
    EXPECT_EQ(key_hash(read, read.keys[1]), key_hash(made, made.keys[1]));
}

// A party's own list: one key a line, any case, comments and blank lines.
TEST_F(Formats, APartysOwnListNeedsNoSecret) {
    write("own.txt", "# tickets of the party\n\nticket-0001\r\nTicket 0002\n  zz9  \n");
    KEY_LIST list;
    ASSERT_EQ(read_key_list(path("own.txt").c_str(), &list), 0) << data_error();
    EXPECT_EQ(list.keys, (std::vector<std::string>{"TICKET0001", "TICKET0002", "ZZ9"}));
    EXPECT_FALSE(list.has_secret);
    EXPECT_EQ(key_hash(list, "ticket 0001"), key_hash(list, "TICKET-0001"));
}

TEST_F(Formats, BadKeyListsNameTheLine) {
    struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"AAAA\n# x\naaaa\n", ":3: the key AAAA is listed twice"},
        {"# secret 12ab\n", ":1: a secret is 64 hex digits"},
        {"A\n---\n", ":2: a key of dashes alone"},
    };
    for (const auto& c : cases) {
        write("bad.txt", c.text);
        KEY_LIST list;
        EXPECT_EQ(read_key_list(path("bad.txt").c_str(), &list), -1) << c.text;
        EXPECT_EQ(std::string(data_error()), path("bad.txt") + c.message);
    }
}

// The name gives the key away to nobody without the secret, and the same key under
// another party's secret lands elsewhere.
TEST(Votekeys, BallotNamesAreKeyedHashes) {
    KEY_LIST a = make_key_list(2), b = a;
    b.secret[0] ^= 1;
    std::string name = ballot_name(key_hash(a, a.keys[0]));
    EXPECT_THAT(name, ::testing::MatchesRegex("[0-9a-f]{32}\\.vte"));
    EXPECT_EQ(name.find(a.keys[0]), std::string::npos);
    EXPECT_NE(key_hash(a, a.keys[0]), key_hash(a, a.keys[1]));
    EXPECT_NE(key_hash(a, a.keys[0]), key_hash(b, a.keys[0]));
}

TEST(Votekeys, ListChecksumsTellListsApart) {
    std::vector<uint8_t> list(4 + 24, 0);
    auto sum = list_checksum(list);
    EXPECT_EQ(list_checksum(list), sum);
    list[10] = 1;
    EXPECT_NE(list_checksum(list), sum);
}

} // namespace
