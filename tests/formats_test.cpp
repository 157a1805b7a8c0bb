// The data files' one reader (regular files only, never blocking, a prefix at most), the one
// durable writer (whole or not at all, its calls traced in their order), the votekeys (normal
// form, key lists with their secret, the hash that names a key's ballot), the hall's files
// (the terminals' status, voting-closed), the terminals' lists without keys and the terminals'
// signatures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "formats/data_file.h"
#include "formats/durable_file.h"
#include "formats/rules.h"
#include "formats/signed_ballot.h"
#include "formats/status.h"
#include "formats/terminal_list.h"
#include "formats/votekeys.h"
#include "tests/key_forms.h"

namespace {

namespace fs = std::filesystem;

// libsodium's least cost of a slow hash: one pass over 8 KiB; the cost changes nothing of what
// a key finds.
constexpr PWHASH_COST LEAST_COST{1, 8192};

// Gives each test a fresh folder of its own and removes it with all it holds, so tests can check
// for leftovers by listing the folder.
class Formats : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be an array and not a pointer
        // to a literal.
        char name[] = "/tmp/quelp-formats-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    std::string write(const char* name, const std::string& text) const {
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the path is returned. Binary mode keeps line ends and zero bytes as
        // given.
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }
};

TEST_F(Formats, ReadsAWholeFileOrItsFirstBytes) {
    std::string f = write("f", "0123456789");
    std::vector<uint8_t> bytes;
    ASSERT_EQ(read_data_file(f.c_str(), &bytes, 100), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    // The last argument is a limit, not a demand: a longer file is cut to it without an error. The
    // vector is replaced, so nothing of the ten bytes read before remains.
    ASSERT_EQ(read_data_file(f.c_str(), &bytes, 4), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123");
}

// A FIFO would hang a reader that opened it plainly: it is refused at once.
TEST_F(Formats, RefusesWhatIsNoRegularFile) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    // errno outlives the message, so that a caller can tell a missing file from the rest.
    struct {
        std::string name, message;
        int error;
    } cases[] = {
        {path("fifo"), ": is not a regular file", EINVAL},
        {path("folder"), ": Is a directory", EISDIR},
        {"/dev/null", ": is not a regular file", EINVAL},
        {path("missing"), ": No such file or directory", ENOENT},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes;
        // Cleared so that a value left by an earlier call cannot pass for the one expected.
        errno = 0;
        EXPECT_EQ(read_data_file(c.name.c_str(), &bytes, 10), -1) << c.name;
        // Checked ahead of the message, before any other call could change errno.
        EXPECT_EQ(errno, c.error) << c.name;
        EXPECT_EQ(std::string(data_error()), c.name + c.message);
        errno = 0;
        // The opener behind the reader refuses the same names with the same errno. /dev/null can
        // be opened for reading and writing, so its refusal comes from its kind and not from the
        // opening.
        EXPECT_EQ(open_data_file(c.name.c_str(), O_RDWR), -1) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
    }
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Reads through the reader under test, at most 1 MiB. A file that cannot be read records a failure
// and gives an empty text.
std::string contents(const std::string& file) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(read_data_file(file.c_str(), &bytes, 1 << 20), 0) << file;
    return std::string(bytes.begin(), bytes.end());
}

// A set, because a directory is listed in no fixed order. Names that begin with a dot are
// included, so a forgotten temporary shows up.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A bare name lies in the current folder, and a name directly under the root keeps the slash as
// its folder, where cutting at the last slash alone would leave an empty text.
TEST(DurableFile, FolderOfAPath) {
    struct {
        const char *path, *folder;
    } cases[] = {
        {"quelp.vte", "."},
        {"/quelp.vte", "/"},
        {"a/quelp.vte", "a"},
        {"/a/b/c.txt", "/a/b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
    }
}

TEST_F(Formats, DurableWriteCreatesAndReplacesLeavingNothingBeside) {
    std::string f = path("results.txt");
    // write_durable() returns 0 or the error number itself, unlike the reader, which returns -1
    // and leaves the number in errno.
    ASSERT_EQ(write_durable(f, bytes_of("first")), 0);
    EXPECT_EQ(contents(f), "first");
    // The mode is set by hand between the two writes, so that the second one has something to
    // carry over.
    ASSERT_EQ(chmod(f.c_str(), 0640), 0);
    ASSERT_EQ(write_durable(f, bytes_of("2nd")), 0);
    EXPECT_EQ(contents(f), "2nd") << "replaced whole, no tail of the longer file";
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a file replaced keeps its permissions";
    EXPECT_EQ(names_in(dir), std::set<std::string>{"results.txt"});
}

TEST_F(Formats, DurableWriteGoesThroughALinkAndOnlyToARegularFile) {
    std::string f = write("real.txt", "old");
    fs::create_symlink(f, dir / "link.txt");
    // The file behind the link is replaced and the link stays a link. Renaming over the link's own
    // name would have turned it into a plain file and left real.txt old.
    ASSERT_EQ(write_durable(path("link.txt"), bytes_of("new")), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(contents(f), "new");
    // A link to nothing is an error: the missing target is not created.
    fs::create_symlink(path("nowhere"), dir / "dangling");
    EXPECT_EQ(write_durable(path("dangling"), bytes_of("x")), ENOENT);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(write_durable(path("fifo"), bytes_of("x")), EINVAL);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo")) << "a FIFO is never replaced by a file";
    EXPECT_EQ(write_durable(dir.string(), bytes_of("x")), EISDIR);
}

// A folder's descriptor, closed at the end of the test.
class OpenFolder {
  public:
    explicit OpenFolder(const fs::path& folder)
        : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~OpenFolder() { close(fd_); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Inside a folder that others write, what lies at the name is replaced only when it is a file
// of the folder's own: a link is refused and so is what it leads to left alone, and nothing is
// left beside either.
TEST_F(Formats, DurableWriteInAFolderNeverGoesThroughALink) {
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "elsewhere");
    const std::string victim = write("elsewhere/victim", "keep");
    const OpenFolder in(dir / "in");
    struct {
        const char* what;
        std::function<void(const fs::path&)> plant;
        int error;
    } cases[] = {
        {"a link to a file", [&](const fs::path& at) { fs::create_symlink(victim, at); }, ELOOP},
        {"a link to nowhere",
         [&](const fs::path& at) { fs::create_symlink(dir / "elsewhere/new", at); }, ELOOP},
        {"a link to a folder",
         [&](const fs::path& at) { fs::create_directory_symlink(dir / "elsewhere", at); }, ELOOP},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }, EISDIR},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, EINVAL},
    };
    for (const auto& c : cases) {
        c.plant(dir / "in/target");
        const auto kind = fs::symlink_status(dir / "in/target").type();
        EXPECT_EQ(write_durable_in(in.fd(), "target", bytes_of("new")), c.error) << c.what;
        EXPECT_EQ(fs::symlink_status(dir / "in/target").type(), kind) << c.what;
        EXPECT_EQ(names_in(dir / "in"), std::set<std::string>{"target"}) << c.what;
        EXPECT_EQ(names_in(dir / "elsewhere"), std::set<std::string>{"victim"}) << c.what;
        EXPECT_EQ(contents(victim), "keep") << c.what;
        fs::remove(dir / "in/target");
    }
    ASSERT_EQ(write_durable_in(in.fd(), "target", bytes_of("first")), 0);
    ASSERT_EQ(chmod(path("in/target").c_str(), 0640), 0);
    ASSERT_EQ(write_durable_in(in.fd(), "target", bytes_of("2nd")), 0);
    EXPECT_EQ(contents(path("in/target")), "2nd");
    struct stat st;
    ASSERT_EQ(lstat(path("in/target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a file replaced keeps its permissions";
    EXPECT_EQ(names_in(dir / "in"), std::set<std::string>{"target"});
}

TEST_F(Formats, AReadInAFolderNeverGoesThroughALink) {
    fs::create_directory(dir / "in");
    write("in/file", "mine");
    fs::create_symlink(write("secret", "not mine"), dir / "in/link");
    const OpenFolder in(dir / "in");
    std::vector<uint8_t> bytes;
    ASSERT_EQ(read_data_file_in(in.fd(), "file", &bytes, 100), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "mine");
    bytes.clear();
    errno = 0;
    EXPECT_EQ(read_data_file_in(in.fd(), "link", &bytes, 100), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(std::string(data_error()), "link: a link, not followed");
    EXPECT_TRUE(bytes.empty());
    ASSERT_EQ(read_data_file(path("in/link").c_str(), &bytes, 100), 0) << "named, it is followed";
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "not mine");
}

// A write cut short (here by the file size limit, as a full disk would) leaves the old file
// whole and no temporary behind.
TEST_F(Formats, DurableWriteThatFailsLeavesTheOldFile) {
    std::string f = write("quelp.mat", "old contents");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The signal for crossing the limit ends the process by default. Ignored, the write fails with
    // EFBIG instead, which is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays, so that an ordinary user may raise the
    // soft limit again.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int error = write_durable(f, std::vector<uint8_t>(5000, 7));
    // Put back before anything is checked, so that the limit holds for nothing but the one write.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(contents(f), "old contents");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"quelp.mat"});
    EXPECT_EQ(write_durable(path("no/such/folder/f"), bytes_of("x")), ENOENT);
}

// The steps name the temporary where no walk looking for the target's kind of file finds it.
TEST_F(Formats, TheTemporaryIsHiddenBesideTheTarget) {
    std::string first, second;
    // write_beside() is the first step of a durable write and gives back the temporary's name;
    // rename_synced() is the second. Two writers of one target get different names and so cannot
    // mix their bytes.
    ASSERT_EQ(write_beside(path("quelp.vte"), bytes_of("ab"), &first), 0);
    ASSERT_EQ(write_beside(path("quelp.vte"), bytes_of("cd"), &second), 0);
    EXPECT_NE(first, second);
    // The temporary lies in the target's own folder, because a rename works only within one file
    // system. The leading dot and the other ending keep it out of a search for ballots.
    for (const std::string& name : {first, second}) {
        EXPECT_EQ(folder_of(name), dir.string());
        EXPECT_EQ(fs::path(name).filename().string()[0], '.');
        EXPECT_NE(name.substr(name.size() - 4), ".vte");
    }
    EXPECT_EQ(contents(second), "cd");
    // Only the second temporary becomes the target. The first stays in the folder until TearDown()
    // removes it.
    ASSERT_EQ(rename_synced(second, path("quelp.vte")), 0);
    EXPECT_EQ(contents(path("quelp.vte")), "cd");
    EXPECT_EQ(sync_folder(path("nowhere")), ENOENT);
}

// The terminal reads a count leniently, the tools take only what it reads as it stands.
TEST(Rules, CompetitionCountLenientToReadStrictToWrite) {
    // Reading clamps a count to 0 to 32, so 33 reads as 32 and -1 as 0. A count is valid exactly
    // where clamping leaves it unchanged.
    const struct {
        int64_t count;
        int32_t read;
        bool valid;
    } cases[] = {
        {0, 0, true},   {1, 1, true},           {32, 32, true},        {33, 32, false},
        {-1, 0, false}, {INT32_MAX, 32, false}, {INT32_MIN, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compos_to_read(int32_t(c.count)), c.read) << c.count;
        EXPECT_EQ(compo_count_valid(c.count), c.valid) << c.count;
    }
    // Asked with 64 bits, the width in which the tools' check takes its count.
    EXPECT_FALSE(compo_count_valid(int64_t(MAX_COMPOS) + 1));
}

// The first argument is the time of the visit coming in, the second that of the copy already kept.
TEST(Rules, OnlyALaterVisitReplacesACopy) {
    EXPECT_TRUE(replaces_copy(101, 100));
    EXPECT_FALSE(replaces_copy(100, 100)) << "a tie keeps the copy kept";
    EXPECT_FALSE(replaces_copy(99, 100));
}

TEST(Rules, EveryLightingNumberOfAMaterialIsFinite) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    MATERIAL good{{1, 2, 3}, 0, 0.5f, 1.0f, 0.25f, 8};
    EXPECT_TRUE(material_finite(good));
    for (float value : bad) {
        // A pointer to member picks one field at a time, and each round starts from the good
        // material, so a refusal can come only from the field just spoiled. A new lighting number
        // needs adding here.
        for (float MATERIAL::*field :
             {&MATERIAL::ambient, &MATERIAL::diffuse, &MATERIAL::specular}) {
            MATERIAL m = good;
            m.*field = value;
            EXPECT_FALSE(material_finite(m)) << value;
        }
    }
}

TEST(Rules, ABumpFontFitsTheSceneAndItsFile) {
    // The header's 8 bytes and two planes of 8000: 16008 in all.
    const size_t whole = sizeof(STRIP_HEADER) + 2 * 400 * 20;
    // An empty problem means the font is accepted. The largest glyph allowed is the whole scene,
    // 320 by 240, in a strip 12800 wide; one pixel more in either direction is refused. The big
    // sizes pass MAX_BUMP_FONT_BYTES, so that the length is not what stops them.
    const struct {
        int32_t width, height;
        size_t size;
        std::string problem;
    } cases[] = {
        {400, 20, whole, ""},
        {400, 20, whole - 1, "holds 16007 bytes, 400 x 20 needs 16008"},
        {41, 20, whole, "width 41 is not a positive multiple of 40"},
        {400, 0, whole, "height 0 is not positive"},
        {40 * 321, 20, MAX_BUMP_FONT_BYTES,
         "glyphs of 321 by 20 pixels do not fit the 320 by 240 scene"},
        {40 * 320, 240, MAX_BUMP_FONT_BYTES, ""},
        {400, 241, MAX_BUMP_FONT_BYTES,
         "glyphs of 10 by 241 pixels do not fit the 320 by 240 scene"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bump_font_problem(c.width, c.height, c.size), c.problem)
            << c.width << "x" << c.height;
    }
}

// Normal form is what keys are compared in: capitals, with spaces and dashes dropped wherever they
// stand. Printing splits ten letters into two groups of five and leaves the short ABC whole.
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
    // A set drops duplicates, so 500 entries mean that no key came twice.
    EXPECT_EQ(std::set<std::string>(list.keys.begin(), list.keys.end()).size(), 500u);
    std::set<char> used;
    for (const std::string& key : list.keys) {
        ASSERT_EQ(key.size(), size_t(VOTEKEY_LENGTH));
        used.insert(key.begin(), key.end());
    }
    for (char c : used) {
        EXPECT_NE(std::string(VOTEKEY_ALPHABET).find(c), std::string::npos) << c;
    }
    // Letters and digits easily taken for one another must not be in a made key.
    for (char look_alike : std::string("0O1IL")) {
        EXPECT_EQ(used.count(look_alike), 0u) << look_alike;
    }
    EXPECT_GT(used.size(), 25u) << "5000 draws use nearly every letter";
    // A secret is drawn afresh for each list, whatever number of keys it has.
    EXPECT_NE(make_key_list(1).secret, list.secret);
}

TEST_F(Formats, KeyListsReadBackWithTheirSecret) {
    KEY_LIST made = make_key_list(3);
    // The list goes through its text form and back, as it does when one program writes it and
    // another reads it.
    write("keys.txt", key_list_text(made, "Party 2026"));
    KEY_LIST read;
    ASSERT_EQ(read_key_list(path("keys.txt").c_str(), &read), 0) << data_error();
    EXPECT_EQ(read.keys, made.keys);
    EXPECT_TRUE(read.has_secret);
    EXPECT_EQ(read.secret, made.secret);
    // Equal hashes mean that a ballot named before the list was saved is still found after it is
    // read.
    EXPECT_EQ(key_hash(read, read.keys[1]), key_hash(made, made.keys[1]));
}

// A party's own list: one key a line, any case, comments and blank lines.
TEST_F(Formats, APartysOwnListNeedsNoSecret) {
    // Covers a comment, an empty line, a Windows line end, a space inside a key and spaces around
    // one. A party's keys may have any length, so ZZ9 is fine.
    write("own.txt", "# tickets of the party\n\nticket-0001\r\nTicket 0002\n  zz9  \n");
    KEY_LIST list;
    ASSERT_EQ(read_key_list(path("own.txt").c_str(), &list), 0) << data_error();
    EXPECT_EQ(list.keys, (std::vector<std::string>{"TICKET0001", "TICKET0002", "ZZ9"}));
    EXPECT_FALSE(list.has_secret);
    // key_hash() brings the key to normal form itself, and it works for a list that has no secret.
    EXPECT_EQ(key_hash(list, "ticket 0001"), key_hash(list, "TICKET-0001"));
}

TEST_F(Formats, BadKeyListsNameTheLine) {
    struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"AAAA\n# x\naaaa\n", ":3: the key AAAA is listed twice"},
        {"# secret 12ab\n", ":1: a secret is 64 hex digits"},
        {"A\n---\n", ":2: a key of dashes alone"},
        {std::string("A\n- \0 -\n", 8), ":2: a key of dashes alone"}, // a zero byte is no key
        // The first line that is wrong, whichever way.
        {"AAAA\naaaa\n# secret 12ab\n", ":2: the key AAAA is listed twice"},
        {"AAAA\n# secret 12ab\naaaa\n", ":2: a secret is 64 hex digits"},
    };
    for (const auto& c : cases) {
        write("bad.txt", c.text);
        KEY_LIST list;
        EXPECT_EQ(read_key_list(path("bad.txt").c_str(), &list), -1) << c.text;
        EXPECT_EQ(std::string(data_error()), path("bad.txt") + c.message);
    }
}

// A slip misread either way finds its key, and the key found is the list's own, so that its
// ballot keeps the name that lists of today gave it.
const char* const LOOK_ALIKE_KEYS[] = {"S5Z2B8G6UV", "ABCDEFGHJK", "TICKET0001", "AB5DE", "ABSDE"};
const struct {
    const char *typed, *found;
} LOOK_ALIKES_TYPED[] = {
    {"s5z2b-8g6uv", "S5Z2B8G6UV"},
    {"5SZ2B-8G6UV", "S5Z2B8G6UV"},
    {"552Z8-B6GVU", "S5Z2B8G6UV"},
    {"SSZZB-BGGUU", "S5Z2B8G6UV"},
    {"ticket-OOOI", "TICKET0001"},
    {"T1CKETO00L", "TICKET0001"},
    {"abcde fghjk", "ABCDEFGHJK"},
    {"AB5DE", "AB5DE"}, // two keys read alike: each typed as it is listed still counts
    {"ABSDE", "ABSDE"},
    {"A8SDE", ""}, // and a look-alike of both is neither
    {"ABCDEFGHJ", ""},
    {"XBCDEFGHJK", ""},
    {"", ""},
};

TEST(Votekeys, LookAlikesTypedEitherWayFindTheListedKey) {
    KEY_LIST list;
    list.keys.assign(std::begin(LOOK_ALIKE_KEYS), std::end(LOOK_ALIKE_KEYS));
    for (const auto& c : LOOK_ALIKES_TYPED) {
        EXPECT_EQ(listed_key(list, c.typed), c.found) << c.typed;
    }
    EXPECT_EQ(key_look("s5-Z2 b8 G6 uv 0O 1IL"), key_look("SSZZBBGGUUOOIII"));
    EXPECT_NE(key_look("S"), key_look("Z"));
    EXPECT_EQ(key_hash(list, listed_key(list, "552Z8B6GVU")), key_hash(list, "S5Z2B8G6UV"));
}

// Were two made keys to share a look, a slip in either would match both and be turned away. As
// many looks as keys rules that out.
TEST(Votekeys, MadeKeysNeverReadAlike) {
    KEY_LIST list = make_key_list(3000);
    std::set<std::string> looks;
    for (const std::string& key : list.keys) {
        looks.insert(key_look(key));
    }
    EXPECT_EQ(looks.size(), list.keys.size());
}

// The title that votekeys --title writes, read back for the kiosk's screens; lists of today
// carry it already in their first line.
TEST_F(Formats, TheListsTitleReadsBack) {
    const struct {
        std::string text, title;
    } cases[] = {
        {key_list_text(make_key_list(1), "Evoke 2027: the compos"), "Evoke 2027: the compos"},
        {key_list_text(make_key_list(1), ""), ""},
        {"# votekeys for Revision: one key a line; case, spaces and dashes do not count\nA\n",
         "Revision"},
        {"A\n# votekeys for Late: one key a line\n", ""},
        {"# tickets of the party\nA\n", ""},
    };
    for (const auto& c : cases) {
        write("keys.txt", c.text);
        KEY_LIST list;
        ASSERT_EQ(read_key_list(path("keys.txt").c_str(), &list), 0) << data_error();
        EXPECT_EQ(list.title, c.title) << c.text;
    }
}

// The name gives the key away to nobody without the secret, and the same key under
// another party's secret lands elsewhere.
TEST(Votekeys, BallotNamesAreKeyedHashes) {
    // b starts as a full copy of a, and then one bit of its secret is turned, so a difference
    // between the two can come from the secret alone.
    KEY_LIST a = make_key_list(2), b = a;
    b.secret[0] ^= 1;
    std::string name = ballot_name(key_hash(a, a.keys[0]));
    // The pattern has to match the whole name: 16 bytes of hash as 32 small hex digits, then the
    // ending.
    EXPECT_THAT(name, ::testing::MatchesRegex("[0-9a-f]{32}\\.vte"));
    EXPECT_EQ(name.find(a.keys[0]), std::string::npos);
    EXPECT_NE(key_hash(a, a.keys[0]), key_hash(a, a.keys[1]));
    EXPECT_NE(key_hash(a, a.keys[0]), key_hash(b, a.keys[0]));
}

// Known answers, worked out apart from the code (BLAKE2b of RFC 7693, 16 bytes out, keyed):
// every ballot and key list made so far depends on these staying as they are.
TEST(Votekeys, KeyHashAndListChecksumKnownAnswers) {
    KEY_LIST list;
    // The secret is 32 bytes, here 0 to 31 in order, the same as the 64 hex digits a list file
    // carries.
    for (int i = 0; i < 32; ++i) {
        list.secret[size_t(i)] = uint8_t(i);
    }
    list.has_secret = true;
    EXPECT_EQ(ballot_name(key_hash(list, "abcde-fghjk")), "9cd7ada1509101cc7000d9649c41dea8.vte");
    // The same key in normal form under a list with nothing set: the answer differs from the one
    // above only through the secret.
    EXPECT_EQ(ballot_name(key_hash(KEY_LIST{}, "ABCDEFGHJK")),
              "b3a7ef6770c6be3b1a6bd82531a9e762.vte");
    std::vector<uint8_t> one_compo(4 + 24, 0);
    one_compo[0] = 1;
    auto sum = list_checksum(one_compo);
    // The checksum has 8 bytes, so 16 hex digits.
    EXPECT_EQ(hex(sum.data(), sum.size()), "d5175469d4f270dc");
}

// The same bytes must give the same sum each time, and a single changed byte another one.
TEST(Votekeys, ListChecksumsTellListsApart) {
    std::vector<uint8_t> list(4 + 24, 0);
    auto sum = list_checksum(list);
    EXPECT_EQ(list_checksum(list), sum);
    list[10] = 1;
    EXPECT_NE(list_checksum(list), sum);
}

TERMINAL_STATUS sample_status() {
    TERMINAL_STATUS s;
    s.terminal = "hall-1";
    s.version = "1.0.0 (git 1234abc)";
    s.list = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    s.data = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    s.waiting = 3;
    s.last_visit = 1766650000;
    s.shows = TERMINAL_SHOWS::VOTE_SAVED;
    s.since = 1766640000;
    s.written = 1766650123;
    s.closes = 1766660000;
    s.instance = "0123456789abcdef";
    s.clock = -7;
    s.name_clash = true;
    return s;
}

const char SAMPLE_STATUS_TEXT[] = "quelp-status 1\n"
                                  "terminal hall-1\n"
                                  "version 1.0.0 (git 1234abc)\n"
                                  "list 0123456789abcdef\n"
                                  "data fedcba9876543210\n"
                                  "waiting 3\n"
                                  "last_visit 1766650000\n"
                                  "shows vote-saved\n"
                                  "since 1766640000\n"
                                  "written 1766650123\n"
                                  "closes 1766660000\n"
                                  "instance 0123456789abcdef\n"
                                  "clock -7\n"
                                  "name_clash yes\n";

void expect_same(const TERMINAL_STATUS& a, const TERMINAL_STATUS& b) {
    EXPECT_EQ(a.terminal, b.terminal);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.list, b.list);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.waiting, b.waiting);
    EXPECT_EQ(a.last_visit, b.last_visit);
    EXPECT_EQ(a.shows, b.shows);
    EXPECT_EQ(a.since, b.since);
    EXPECT_EQ(a.written, b.written);
    EXPECT_EQ(a.closes, b.closes);
    EXPECT_EQ(a.instance, b.instance);
    EXPECT_EQ(a.clock, b.clock);
    EXPECT_EQ(a.name_clash, b.name_clash);
}

// The text is the contract between the kiosk and the tally, line for line.
TEST(Status, TextIsTheAgreedLayoutAndReadsBack) {
    EXPECT_EQ(status_text(sample_status()), SAMPLE_STATUS_TEXT);
    TERMINAL_STATUS read;
    std::string why;
    ASSERT_TRUE(parse_status(SAMPLE_STATUS_TEXT, &read, &why)) << why;
    expect_same(read, sample_status());
    TERMINAL_STATUS open = sample_status();
    // With no closing time the line is left out altogether. read still holds the time from the
    // first parse, so the comparison also shows that parsing clears it.
    open.closes.reset();
    open.shows = TERMINAL_SHOWS::STOPPED;
    ASSERT_TRUE(parse_status(status_text(open), &read, &why)) << why;
    expect_same(read, open);
    EXPECT_EQ(status_text(open).find("closes"), std::string::npos);
}

TEST(Status, EveryValueStaysOnItsLine) {
    TERMINAL_STATUS s = sample_status();
    // Written as it stands, this version would put a second waiting line into the text. Line
    // breaks and carriage returns become spaces, so waiting still reads 3.
    s.version = "1.0\nwaiting 99";
    s.terminal = "a\rb";
    TERMINAL_STATUS read;
    std::string why;
    ASSERT_TRUE(parse_status(status_text(s), &read, &why)) << why;
    EXPECT_EQ(read.version, "1.0 waiting 99");
    EXPECT_EQ(read.terminal, "a b");
    EXPECT_EQ(read.waiting, 3);
}

TEST(Status, UnknownKeysArePassedOver) {
    // A text from a newer terminal may carry more keys. They and the empty line are skipped
    // without touching the known fields.
    std::string text = std::string(SAMPLE_STATUS_TEXT) + "uptime_ms 5\n\nfuture key with spaces\n";
    TERMINAL_STATUS read;
    std::string why;
    ASSERT_TRUE(parse_status(text, &read, &why)) << why;
    expect_same(read, sample_status());
}

// Each case replaces one line of the sample (or adds one) and says why the text is refused.
TEST(Status, BadTextsSayWhy) {
    struct {
        const char *line, *replacement, *why;
    } cases[] = {
        {"quelp-status 1", "quelp-status 2", "line 1: \"quelp-status 1\" expected"},
        {"waiting 3", "waiting -3", "line 6: waiting: \"-3\" cannot be read"},
        {"waiting 3", "waiting 3 ", "line 6: waiting: \"3 \" cannot be read"},
        {"list 0123456789abcdef", "list 0123", "line 4: list: \"0123\" cannot be read"},
        {"data fedcba9876543210", "data fedcba987654321g",
         "line 5: data: \"fedcba987654321g\" cannot be read"},
        {"shows vote-saved", "shows dancing", "line 8: shows: \"dancing\" cannot be read"},
        {"written 1766650123", "written", "line 10: written: \"\" cannot be read"},
        {"since 1766640000", "", "no since"},
        {"closes 1766660000", "closes soon", "line 11: closes: \"soon\" cannot be read"},
        {"terminal hall-1", "terminal hall-1\nterminal hall-2", "line 3: terminal a second time"},
        {"clock -7", "clock --7", "line 13: clock: \"--7\" cannot be read"},
        {"name_clash yes", "name_clash 1", "line 14: name_clash: \"1\" cannot be read"},
    };
    for (const auto& c : cases) {
        std::string text = SAMPLE_STATUS_TEXT;
        size_t at = text.find(std::string(c.line) + "\n");
        ASSERT_NE(at, std::string::npos) << c.line;
        text.replace(at, std::strlen(c.line) + 1,
                     *c.replacement ? std::string(c.replacement) + "\n" : "");
        TERMINAL_STATUS read;
        std::string why;
        EXPECT_FALSE(parse_status(text, &read, &why)) << text;
        EXPECT_EQ(why, c.why) << text;
    }
}

// Judged by the file's time on the folder's clock alone: what the terminal wrote of its own
// clock (written) counts for nothing, however far off it is.
TEST(Status, LiveUntilTwentySecondsOldStoppedWhenItSaysSo) {
    TERMINAL_STATUS s = sample_status();
    const int64_t modified = 1766650000;
    struct {
        TERMINAL_SHOWS shows;
        int64_t age;
        TERMINAL_STATE state;
    } cases[] = {
        {TERMINAL_SHOWS::VISIT, 0, TERMINAL_STATE::LIVE},
        {TERMINAL_SHOWS::VISIT, -3, TERMINAL_STATE::LIVE}, // the reader's clock a moment behind
        {TERMINAL_SHOWS::KEY_SCREEN, 20, TERMINAL_STATE::LIVE},
        {TERMINAL_SHOWS::KEY_SCREEN, 21, TERMINAL_STATE::LATE},
        {TERMINAL_SHOWS::CLOSED, 3600, TERMINAL_STATE::LATE},
        {TERMINAL_SHOWS::STOPPED, 0, TERMINAL_STATE::STOPPED},
        {TERMINAL_SHOWS::STOPPED, 3600, TERMINAL_STATE::STOPPED},
    };
    for (int64_t skew : {int64_t(0), int64_t(600), int64_t(-3600)}) {
        s.written = modified + skew;
        for (const auto& c : cases) {
            s.shows = c.shows;
            EXPECT_EQ(terminal_state(s, modified, modified + c.age), c.state)
                << c.age << " s old, the terminal's clock " << skew << " s off";
        }
    }
    EXPECT_FALSE(dated_ahead(modified + CLOCK_SKEW_SECONDS, modified));
    EXPECT_TRUE(dated_ahead(modified + CLOCK_SKEW_SECONDS + 1, modified));
}

TEST_F(Formats, StatusIsWrittenWholeIntoTerminals) {
    std::string folder = dir.string();
    TERMINAL_STATUS s = sample_status();
    // The folder terminals does not exist yet, so the first write has to create it; the second
    // replaces the file.
    ASSERT_EQ(write_status(folder, "hall-1", s), 0);
    s.waiting = 0;
    ASSERT_EQ(write_status(folder, "hall-1", s), 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "terminals")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"hall-1.status"}) << "nothing left beside it";
    EXPECT_EQ(status_path(folder, "hall-1"), folder + "/terminals/hall-1.status");
    TERMINAL_STATUS read;
    std::string why;
    ASSERT_EQ(read_status(status_path(folder, "hall-1"), &read, &why), 0) << why;
    expect_same(read, s);
    // A terminal that never wrote gives ENOENT and a text that cannot be read gives EINVAL, so the
    // caller can tell them apart.
    EXPECT_EQ(read_status(status_path(folder, "hall-2"), &read, &why), ENOENT);
    // The first line alone is a proper start, so the complaint is about the first key that is
    // missing.
    write("terminals/bad.status", "quelp-status 1\n");
    EXPECT_EQ(read_status(status_path(folder, "bad"), &read, &why), EINVAL);
    EXPECT_EQ(why, status_path(folder, "bad") + ": no terminal");
}

TEST_F(Formats, StatusWriteFailsWhereTheFolderCannotTakeIt) {
    write("file", "x");
    // A regular file stands where the folder should be. In the next case the folder itself is
    // missing: only terminals is made on demand, never the folder above it.
    EXPECT_EQ(write_status(path("file"), "hall-1", sample_status()), ENOTDIR);
    EXPECT_EQ(write_status(path("missing"), "hall-1", sample_status()), ENOENT);
}

TEST_F(Formats, VotingClosesAndReopensThroughTheFolder) {
    std::string folder = dir.string();
    // Starts with a value, so that the check below proves that a missing file resets it and does
    // not merely leave it alone.
    std::optional<int64_t> closes = 5;
    ASSERT_EQ(read_closed(folder, &closes), 0);
    EXPECT_EQ(closes, std::nullopt) << "no file: open";
    ASSERT_EQ(write_closed(folder, 1766660000), 0);
    // The folder was empty until now, so the first entry listed is the only one.
    EXPECT_EQ(fs::directory_iterator(dir)->path().filename(), "voting-closed");
    ASSERT_EQ(read_closed(folder, &closes), 0);
    EXPECT_EQ(closes, 1766660000);
    ASSERT_EQ(remove_closed(folder), 0);
    ASSERT_EQ(read_closed(folder, &closes), 0);
    EXPECT_EQ(closes, std::nullopt);
    EXPECT_EQ(remove_closed(folder), 0) << "reopening an open folder";
    write("voting-closed", "closes tomorrow\n");
    // A file that cannot be read is an error and not an open vote: only a missing file means open.
    EXPECT_EQ(read_closed(folder, &closes), EINVAL);
}

// What anyone who reaches the ballot folder may plant there: a status or voting-closed that
// leads to another file (the spool's ballot, a system file), terminals/ leading to another
// folder. Every write is refused and changes nothing; every read refuses too, though what the
// link leads to would read well.
TEST_F(Formats, TheHallsFilesAreNeverWrittenOrReadThroughALink) {
    fs::create_directories(dir / "ballots/terminals");
    fs::create_directory(dir / "elsewhere");
    const std::string folder = path("ballots");
    const std::string status = write("elsewhere/victim.status", status_text(sample_status()));
    const std::string closed = write("elsewhere/victim", closed_text(1766660000));
    fs::create_symlink(status, dir / "ballots/terminals/hall-v.status");
    fs::create_symlink(closed, dir / "ballots/voting-closed");
    EXPECT_EQ(write_status(folder, "hall-v", sample_status()), ELOOP);
    EXPECT_EQ(write_closed(folder, 5), ELOOP);
    TERMINAL_STATUS read;
    std::string why;
    EXPECT_EQ(read_status(status_path(folder, "hall-v"), &read, &why), ELOOP);
    EXPECT_EQ(why, status_path(folder, "hall-v") + ": a link, not followed");
    std::optional<int64_t> closes;
    EXPECT_EQ(read_closed(folder, &closes), ELOOP);

    fs::remove_all(dir / "ballots/terminals");
    fs::create_directory_symlink(dir / "elsewhere", dir / "ballots/terminals");
    EXPECT_EQ(write_status(folder, "victim", sample_status()), ELOOP);
    EXPECT_EQ(write_status(folder, "new", sample_status()), ELOOP);

    EXPECT_EQ(contents(status), status_text(sample_status()));
    EXPECT_EQ(contents(closed), closed_text(1766660000));
    EXPECT_EQ(names_in(dir / "elsewhere"), (std::set<std::string>{"victim", "victim.status"}));
    EXPECT_EQ(names_in(dir / "ballots"), (std::set<std::string>{"terminals", "voting-closed"}));
    EXPECT_TRUE(fs::is_symlink(dir / "ballots/terminals"));
    EXPECT_TRUE(fs::is_symlink(dir / "ballots/voting-closed"));
}

// A file call that succeeded, as a child process traced with ptrace made it: the file written
// or synced, or the name renamed and its new one.
struct FILE_CALL {
    std::string call; // "write", "fsync" or "rename"
    std::string path;
    std::string to;
};

std::string link_text(const std::string& link) {
    char text[PATH_MAX];
    ssize_t n = readlink(link.c_str(), text, sizeof text);
    return n < 0 ? "" : std::string(text, size_t(n));
}

std::string fd_path(pid_t pid, int64_t fd) {
    return link_text("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
}

// The zero-ended string at `at` in the stopped child's memory.
std::string child_text(pid_t pid, uint64_t at) {
    std::string text;
    for (;;) {
        errno = 0;
        long word =
            ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(at + text.size()), nullptr);
        if (errno != 0) {
            return text;
        }
        for (size_t i = 0; i < sizeof word; ++i) {
            char c = reinterpret_cast<const char*>(&word)[i];
            if (c == '\0') {
                return text;
            }
            text += c;
        }
    }
}

// The name `at` of the stopped child's memory, relative to its folder descriptor `folder_fd`.
std::string child_path(pid_t pid, int64_t folder_fd, uint64_t at) {
    std::string name = child_text(pid, at);
    if (name.starts_with("/")) {
        return name;
    }
    return (int(folder_fd) == AT_FDCWD ? link_text("/proc/" + std::to_string(pid) + "/cwd")
                                       : fd_path(pid, folder_fd)) +
           "/" + name;
}

std::optional<FILE_CALL> file_call(pid_t pid, const __ptrace_syscall_info& info) {
    const auto& a = info.entry.args;
    switch (info.entry.nr) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
        return FILE_CALL{"write", fd_path(pid, int64_t(a[0])), ""};
    case SYS_fsync:
    case SYS_fdatasync:
        return FILE_CALL{"fsync", fd_path(pid, int64_t(a[0])), ""};
#ifdef SYS_rename
    case SYS_rename:
        return FILE_CALL{"rename", child_path(pid, AT_FDCWD, a[0]),
                         child_path(pid, AT_FDCWD, a[1])};
#endif
    case SYS_renameat:
    case SYS_renameat2:
        return FILE_CALL{"rename", child_path(pid, int64_t(a[0]), a[1]),
                         child_path(pid, int64_t(a[2]), a[3])};
    default:
        return std::nullopt;
    }
}

struct FILE_TRACE {
    std::string refused; // why no process can be traced here; empty when traced
    std::vector<FILE_CALL> calls;
    int result = -1; // what work returned, -1 when it never ended
};

// work() run in a child process of its own, each of its system calls stopped and looked at.
FILE_TRACE trace_file_calls(const std::function<int()>& work) {
    FILE_TRACE trace;
    pid_t pid = fork();
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(255);
        }
        raise(SIGSTOP);
        _exit(std::clamp(work(), 0, 254)); // an errno
    }
    int status = 0;
    if (pid < 0) {
        return trace;
    }
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        trace.refused = "ptrace refused (PTRACE_TRACEME)";
        return trace;
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void*>(uintptr_t(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)));
    std::optional<FILE_CALL> entered;
    int signal = 0;
    while (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(intptr_t(signal))) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        signal = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status); // the child's own, delivered as it would be untraced
            continue;
        }
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <=
            0) {
            trace.refused = "no PTRACE_GET_SYSCALL_INFO in this kernel";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return trace;
        }
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            entered = file_call(pid, info);
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
            if (entered && !info.exit.is_error) {
                trace.calls.push_back(*entered);
            }
            entered.reset();
        }
    }
    trace.result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return trace;
}

// The calls on target, its temporary (a hidden name in its folder) and its folder, each named
// for what it is; any other file by its path. A run of writes is one step.
std::vector<std::string> steps_of(const std::vector<FILE_CALL>& calls, const std::string& target) {
    const std::string folder = folder_of(target);
    auto name = [&](const std::string& path) {
        bool hidden = folder_of(path) == folder && fs::path(path).filename().string()[0] == '.';
        return path == target ? "target" : path == folder ? "folder" : hidden ? "temporary" : path;
    };
    std::vector<std::string> steps;
    for (const FILE_CALL& c : calls) {
        std::string step = c.call + " " + name(c.path) + (c.to.empty() ? "" : " to " + name(c.to));
        if (steps.empty() || steps.back() != step || c.call != "write") {
            steps.push_back(step);
        }
    }
    return steps;
}

// Each file the durable writer replaces, traced: the bytes reach the disk under the temporary's
// name before it takes the target's, and the folder is synced after, so that a power cut
// leaves the old file or the new one whole.
TEST_F(Formats, TheDurableWriterSyncsTheTemporaryBeforeItsRenameAndTheFolderAfter) {
    const fs::path d = fs::canonical(dir);
    write("old.txt", "old contents");
    fs::create_directory(d / "real");
    std::ofstream(d / "real" / "real.txt") << "old";
    fs::create_symlink(d / "real" / "real.txt", d / "link.txt");
    struct Case {
        const char* what;
        std::function<int()> write;
        fs::path target;
    };
    const Case cases[] = {
        {"a new file", [&] { return write_durable(d / "new.txt", bytes_of("new")); }, "new.txt"},
        {"a file replaced", [&] { return write_durable(d / "old.txt", bytes_of("new")); },
         "old.txt"},
        {"a link's file", [&] { return write_durable(d / "link.txt", bytes_of("new")); },
         "real/real.txt"},
        {"a terminal's status", [&] { return write_status(d, "hall-1", sample_status()); },
         "terminals/hall-1.status"},
        {"voting-closed", [&] { return write_closed(d, 1766660000); }, "voting-closed"},
    };
    const std::vector<std::string> steps = {"write temporary", "fsync temporary",
                                            "rename temporary to target", "fsync folder"};
    for (const Case& c : cases) {
        FILE_TRACE trace = trace_file_calls(c.write);
        if (!trace.refused.empty()) {
            GTEST_SKIP() << trace.refused;
        }
        EXPECT_EQ(trace.result, 0) << c.what;
        EXPECT_EQ(steps_of(trace.calls, d / c.target), steps) << c.what;
    }
    EXPECT_EQ(contents(path("old.txt")), "new") << "the traced writes were made";
}

TEST(Status, ClosedTextsBothWays) {
    EXPECT_EQ(closed_text(1766660000), "closes 1766660000\n");
    struct {
        const char* text;
        std::optional<int64_t> closes;
    } cases[] = {
        {"closes 1766660000\n", 1766660000},
        {"closes 1766660000", 1766660000},
        {"closes 946684800\n", EARLIEST_CLOSE},
        {"closes 253402300799\n", LATEST_CLOSE},
        {"closes 946684799\n", std::nullopt}, // 1999: no party's close, nor 0
        {"closes 0\n", std::nullopt},
        {"closes 253402300800\n", std::nullopt},
        {"closes 9223372036854775807\n", std::nullopt},
        {"closes 99999999999999999999\n", std::nullopt},
        {"closes -1\n", std::nullopt},
        {"closes\n", std::nullopt},
        {"closes 12x\n", std::nullopt},
        {"opens 12\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_closed(c.text), c.closes) << c.text;
    }
}

// Voting is closed from the very second of the close, while a visit still counts up to and
// including CLOSE_MARGIN_SECONDS after it. With no closing time neither limit applies, however
// late it is.
TEST(Status, AVisitCountsUntilTheMarginAfterTheClose) {
    const int64_t close = 1766660000;
    struct {
        std::optional<int64_t> closes;
        int64_t time;
        bool closed, counts;
    } cases[] = {
        {std::nullopt, close * 2, false, true},
        {close, close - 1, false, true},
        {close, close, true, true},
        {close, close + CLOSE_MARGIN_SECONDS, true, true},
        {close, close + CLOSE_MARGIN_SECONDS + 1, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(voting_closed(c.closes, c.time), c.closed) << c.time;
        EXPECT_EQ(visit_counts(c.closes, c.time), c.counts) << c.time;
    }
}

// The files in their order, one after another: a missing file is empty, and moving bytes from
// one file into another changes nothing, while swapping two files' bytes does.
TEST_F(Formats, DataChecksumIsOfTheFilesInTheirOrder) {
    // With none of the files there, this is the sum of no bytes at all, and a missing file is not
    // an error.
    auto sum = data_checksum(dir.string());
    write("quelp.gfx", "scene");
    write("quelp.mat", "materials");
    write("injust2.s3m", "music");
    write("quelp.cmp", "the list counts not");
    auto sum_of_three = data_checksum(dir.string());
    EXPECT_NE(sum_of_three, sum);
    fs::remove(dir / "quelp.cmp");
    // Removing quelp.cmp leaves the sum as it was, so that file has no part in it.
    EXPECT_EQ(data_checksum(dir.string()), sum_of_three);
    fs::remove(dir / "quelp.mat");
    fs::remove(dir / "injust2.s3m");
    // The same bytes in the same order, now all in the first file with the other two missing:
    // scene, materials and music run together exactly as before.
    write("quelp.gfx", "scenematerialsmusic");
    EXPECT_EQ(data_checksum(dir.string()), sum_of_three);
    // The first file now gives music and the last scenematerials. These are the same bytes in
    // another order, so the sum has to change.
    write("quelp.gfx", "music");
    write("injust2.s3m", "scenematerials");
    EXPECT_NE(data_checksum(dir.string()), sum_of_three);
}

// The terminal's list finds for every key typed what the clear list finds, look-alikes and
// keys that read alike included, read back from its text as well as made.
TEST_F(Formats, TheTerminalsListFindsWhatTheClearListFinds) {
    KEY_LIST list;
    list.keys.assign(std::begin(LOOK_ALIKE_KEYS), std::end(LOOK_ALIKE_KEYS));
    list.title = "Party";
    const TERMINAL_LIST made = make_terminal_list(list, LEAST_COST, 2);
    TERMINAL_LIST read;
    ASSERT_EQ(read_terminal_list(write("terminal.txt", terminal_list_text(made)).c_str(), &read), 0)
        << data_error();
    EXPECT_EQ(read.title, "Party");
    EXPECT_EQ(read.keys, list.keys.size());
    EXPECT_EQ(read.key_length, 10);
    for (const TERMINAL_LIST* terminal : {&made, const_cast<const TERMINAL_LIST*>(&read)}) {
        for (const auto& c : LOOK_ALIKES_TYPED) {
            std::optional<KEY_HASH> found = terminal_key(*terminal, c.typed);
            if (*c.found) {
                EXPECT_EQ(found, key_hash(list, c.found)) << c.typed;
            } else {
                EXPECT_EQ(found, std::nullopt) << c.typed;
            }
        }
    }
}

// No key in the text, in any form, and a salt of its own for every list: two lists of the same
// keys share no line.
TEST(Votekeys, TheTerminalsListHoldsNoKeyAndASaltOfItsOwn) {
    KEY_LIST list = make_key_list(40);
    const std::string a = terminal_list_text(make_terminal_list(list, LEAST_COST));
    const std::string b = terminal_list_text(make_terminal_list(list, LEAST_COST));
    EXPECT_EQ(key_in(a, list), "");
    EXPECT_EQ(lower_case(a).find(hex(list.secret.data(), list.secret.size())), std::string::npos);
    std::set<std::string> lines_a;
    for (size_t at = a.find("argon2id"); at < a.size(); at = a.find('\n', at) + 1) {
        lines_a.insert(a.substr(at, a.find('\n', at) - at));
    }
    for (size_t at = b.find("argon2id"); at < b.size(); at = b.find('\n', at) + 1) {
        EXPECT_EQ(lines_a.count(b.substr(at, b.find('\n', at) - at)), 0u);
    }
}

// A clear list given for a terminal's is refused with the command that makes one; a broken
// terminal's list names its line.
TEST_F(Formats, ATerminalsListIsReadStrictly) {
    TERMINAL_LIST list;
    const std::string clear = write("keys.txt", "ABCDE-FGHJK\n");
    EXPECT_EQ(read_terminal_list(clear.c_str(), &list), -1);
    EXPECT_THAT(data_error(), ::testing::HasSubstr("a key list in clear"));
    EXPECT_THAT(data_error(), ::testing::HasSubstr("quelp-assets terminal-list " + clear));
    KEY_LIST keys;
    keys.keys = {"ABCDEFGHJK"};
    const std::string good = terminal_list_text(make_terminal_list(keys, LEAST_COST));
    const size_t entry = good.rfind('\n', good.size() - 2) + 1;
    const struct {
        std::string text, error;
    } cases[] = {
        {"", "no terminal's key list"},
        {good.substr(0, good.find("argon2id")), "no argon2id line"},
        {good + "00112233 abcd\n", ":8: an entry is"},
        {good.substr(0, entry) + "x" + good.substr(entry + 1), ":7: an entry is"},
        {good.substr(0, good.find("length")) + "length 0\n", ":4: length"},
        {good.substr(0, good.find("argon2id")) + "argon2id 0 8192 " + std::string(32, '0') + "\n",
         ":6: argon2id PASSES MEMORY SALT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_terminal_list(write("t.txt", c.text).c_str(), &list), -1) << c.text;
        EXPECT_THAT(data_error(), ::testing::HasSubstr(c.error)) << c.text;
    }
}

// A signature covers every byte of the ballot and its record: any one changed, or another
// key's signature, fails.
TEST(SignedBallot, EveryByteIsSigned) {
    const SIGNING_KEY key = make_signing_key(), other = make_signing_key();
    uint8_t bytes[SIGNED_BALLOT_BYTES];
    for (int i = 0; i < SIGNATURE_OFFSET; ++i) {
        bytes[i] = uint8_t(i * 7);
    }
    sign_ballot(key, bytes);
    EXPECT_TRUE(signature_good(bytes, key.public_key()));
    EXPECT_FALSE(signature_good(bytes, other.public_key()));
    for (int i = 0; i < SIGNED_BALLOT_BYTES; ++i) {
        bytes[i] ^= 1;
        EXPECT_FALSE(signature_good(bytes, key.public_key())) << i;
        bytes[i] ^= 1;
    }
}

// The key is made once, for its owner alone, and the same key is read at every later start.
TEST_F(Formats, ATerminalsKeyIsMadeOnceAndKept) {
    const std::string at = path("signing.key");
    SIGNING_KEY first, again;
    bool made = false;
    ASSERT_EQ(terminal_signing_key(at, &first, &made), 0) << data_error();
    EXPECT_TRUE(made);
    EXPECT_EQ(fs::status(at).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(at + ".tmp"));
    ASSERT_EQ(terminal_signing_key(at, &again, &made), 0) << data_error();
    EXPECT_FALSE(made);
    EXPECT_EQ(again.secret, first.secret);
    write("signing.key", "quelp-signing-key 1\nseed 00\n");
    EXPECT_EQ(terminal_signing_key(at, &again, &made), -1);
    EXPECT_THAT(data_error(), ::testing::HasSubstr("no signing key of a terminal"));
}

// A kiosk's ballot lies in its terminal's folder under its key's name; anywhere else it is a
// copy.
TEST(SignedBallot, ItsPlaceIsItsTerminalsFolderAndItsKeysName) {
    VISIT_RECORD record{};
    std::memcpy(record.terminal, "hall 1", 6);
    KEY_HASH hash{};
    hash[0] = 0xAB;
    std::memcpy(record.key_hash, hash.data(), hash.size());
    const std::string name = ballot_name(hash);
    // A plain name is its own tag; one that had to change keeps a hash of itself, so that no
    // two names share a folder.
    EXPECT_EQ(terminal_tag("hall-1.b_2"), "hall-1.b_2");
    EXPECT_THAT(terminal_tag("hall 1"), ::testing::MatchesRegex("hall_1-[0-9a-f]{8}"));
    EXPECT_THAT(terminal_tag("Hall-1"), ::testing::MatchesRegex("hall-1-[0-9a-f]{8}"));
    EXPECT_THAT(terminal_tag(".hidden"), ::testing::MatchesRegex("_\\.hidden-[0-9a-f]{8}"));
    EXPECT_NE(terminal_tag("hall 1"), terminal_tag("hall_1"));
    EXPECT_NE(terminal_tag("hall 1"), terminal_tag("Hall_1"));
    const std::string tag = terminal_tag("hall 1");
    const struct {
        std::string path;
        bool placed;
    } cases[] = {
        {"ballots/" + tag + "/" + name, true},
        {"/srv/b/" + tag + "/" + name, true},
        {tag + "/" + name, true},
        {"ballots/hall_1/" + name, false},
        {"ballots/" + terminal_tag("hall 2") + "/" + name, false},
        {"ballots/" + tag + "/x/" + name, false},
        {"ballots/" + tag + "/" + name + ".vte", false},
        {"ballots/" + tag + "/copy-" + name, false},
        {name, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(in_its_place(c.path, record), c.placed) << c.path;
    }
}

TEST_F(Formats, TheEnrolmentReadsBackAndNamesABadLine) {
    ENROLMENT e;
    e.keys = {{"hall-1", make_signing_key().public_key()},
              {"hall 2", make_signing_key().public_key()},
              {"hall-1", make_signing_key().public_key()}};
    e.left_out["hall 2"] = 1700000000;
    ENROLMENT read;
    ASSERT_EQ(read_enrolment(write("e.txt", enrolment_text(e)).c_str(), &read), 0) << data_error();
    EXPECT_EQ(read.keys, e.keys);
    EXPECT_EQ(read.left_out, e.left_out);
    EXPECT_EQ(enrolled_keys(read, "hall-1"),
              (std::vector<PUBLIC_KEY>{e.keys[0].second, e.keys[2].second}));
    EXPECT_TRUE(enrolled_keys(read, "hall-3").empty());
    const std::string head = "quelp-enrolled 1\n";
    const struct {
        std::string text, error;
    } cases[] = {
        {"", "e.txt:1: no enrolment"},
        {"terminal 00 hall\n", "e.txt:1: no enrolment"},
        {head + "terminal 00 hall\n", "e.txt:2: a terminal's key is 64 hex digits"},
        {head + "# c\nterminal " + std::string(64, '0') + "\n", "e.txt:3: \"terminal HEX NAME\""},
        {head + "left-out -5 hall\n", "e.txt:2: left out from a time"},
        {head + "stolen hall\n", "e.txt:2: \"terminal HEX NAME\""},
        // Only names a kiosk may carry, so that every name reads back as it was written.
        {head + "terminal " + std::string(64, '0') + " hall\r\r\n",
         "e.txt:2: a terminal's name is 1 to 31 bytes without control characters"},
        {head + "left-out 5 hall\x7f\n", "e.txt:2: a terminal's name is 1 to 31"},
        {head + "left-out 5 " + std::string(32, 'n') + "\n",
         "e.txt:2: a terminal's name is 1 to 31"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_enrolment(write("e.txt", c.text).c_str(), &read), -1) << c.text;
        EXPECT_THAT(data_error(), ::testing::HasSubstr(c.error)) << c.text;
    }
}

TEST(Status, TheSigningKeyReadsBack) {
    TERMINAL_STATUS s = sample_status(), read;
    s.signs = make_signing_key().public_key();
    std::string why;
    ASSERT_TRUE(parse_status(status_text(s), &read, &why)) << why;
    EXPECT_EQ(read.signs, s.signs);
    EXPECT_THAT(status_text(s), ::testing::HasSubstr("signs " + hex(s.signs->data(), 32) + "\n"));
}

} // namespace
