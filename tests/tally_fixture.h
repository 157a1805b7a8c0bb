// What the tests of quelp-tally share: hand-made ballots, a fresh folder for every test with a
// competition list and character map in it, the tool run as its command line runs it, and a
// party of kiosk ballots signed by enrolled terminals.
#pragma once

#include "tools/quelp-tally/options.h"
#include "tools/quelp-tally/outputs.h"
#include "tools/quelp-tally/result_formats.h"
#include "tools/quelp-tally/results.h"
#include "tools/quelp-tally/tally.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "formats/signed_ballot.h"
#include "formats/status.h"
#include "formats/votekeys.h"
#include "tests/program_output.h"
#include "tools/common/files.h"

namespace fs = std::filesystem;
using namespace quelp;

using Votes = std::vector<std::array<int, 3>>; // per competition: first, second, third

inline Ballot make_ballot(const Votes& votes) {
    Ballot b{};
    for (size_t c = 0; c < votes.size(); ++c) {
        for (int r = 0; r < 3; ++r) {
            int n = votes[c][r];
            b[ballot_offset(int(c), r, 0)] = uint8_t(n / 100);
            b[ballot_offset(int(c), r, 1)] = uint8_t(n / 10 % 10);
            b[ballot_offset(int(c), r, 2)] = uint8_t(n % 10);
        }
    }
    return b;
}

inline std::map<int, uint64_t> points_of(const Tally& t, int compo) {
    std::map<int, uint64_t> out;
    for (int e = 0; e <= MAX_ENTRY; ++e) {
        if (t.scores[compo][e].points) {
            out[e] = t.scores[compo][e].points;
        }
    }
    return out;
}

inline const std::string CHARS = " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/";

class TallyFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process's own name too: another suite may run the same case at the same time.
        dir = fs::path(::testing::TempDir()) /
              ("tally_" + std::to_string(getpid()) + "_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        write_charmap(path("quelp.chr"), Charmap{CHARS});
        write_names({"DEMO", "MUSIC"});
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    void write_names(const std::vector<std::string>& names) {
        std::vector<COMPO> compos;
        Charmap map{CHARS};
        for (const auto& n : names) {
            COMPO c{};
            auto codes = map.encode(n);
            std::copy(codes.begin(), codes.end(), c.name);
            compos.push_back(c);
        }
        write_compos(path("quelp.cmp"), compos);
    }
    std::string put_ballot(const std::string& name, const Votes& votes) {
        fs::create_directories(fs::path(path(name)).parent_path());
        write_ballot(path(name), make_ballot(votes));
        return path(name);
    }
    void put_text(const std::string& name, const std::string& text) {
        write_file(path(name), std::vector<uint8_t>(text.begin(), text.end()));
    }
    std::string text_of(const std::string& name) const {
        auto bytes = read_file(path(name));
        return std::string(bytes.begin(), bytes.end());
    }
    // The whole tool on the command line `args`; compo list and charmap in the folder.
    int run(std::vector<std::string> args, std::string& out, std::string& err) {
        args.insert(args.begin(), {"-c", path("quelp.cmp")});
        if (!enrolled.empty()) {
            args.insert(args.begin(), {"--enrolled", enrolled});
        }
        std::ostringstream o, e;
        int status = run_tally(parse_options(args), o, e);
        out = o.str();
        err = e.str();
        return status;
    }

    fs::path dir;
    std::string enrolled; // given to every run as --enrolled when set
};

// Two competitions: a tie for first, a wrapped title, an entry the table lacks.
inline Results small_results() {
    Tally t(2);
    count_ballot(t, make_ballot({{4, 1, 12}, {3, 0, 0}}), "a.vte");
    count_ballot(t, make_ballot({{1, 4, 0}, {0, 0, 0}}), "b.vte");
    EntryTable table(2);
    table[0][1] = {"A Rather Long Demo Title That Goes On And On Past The Edge", "Some Group"};
    table[0][4] = {"Elevated; again", "Rgba \"TBC\""};
    table[1][3] = {"Tune", ""};
    auto r = make_results(t, {"DEMO", "MUSIC"}, table);
    r.title = "Party 2026";
    return r;
}

// A fault that hangs the reader ends the test program at once, through the alarm's default
// action, instead of stopping the whole test run.
struct HangGuard {
    HangGuard() { alarm(60); }
    ~HangGuard() { alarm(0); }
};

// The party's key list: a fixed secret, so that the ballots' names are the same on every run.
inline KEY_LIST party_keys() {
    KEY_LIST list;
    for (size_t i = 0; i < list.secret.size(); ++i) {
        list.secret[i] = uint8_t(i + 1);
    }
    list.has_secret = true;
    list.keys = {"AAAAABBBBB", "CCCCCDDDDD", "EEEEEFFFFF", "GGGGGHHHHH"};
    return list;
}

// What a kiosk writes after the ballot of `key`.
inline VISIT_RECORD visit_record(const KEY_LIST& list, const std::string& key,
                                 const std::string& terminal, int64_t time,
                                 const ListChecksum& checksum) {
    VISIT_RECORD record{};
    std::memcpy(record.magic, VISIT_MAGIC, sizeof record.magic);
    record.time = time;
    KEY_HASH hash = key_hash(list, key);
    std::memcpy(record.key_hash, hash.data(), hash.size());
    std::memcpy(record.list_checksum, checksum.data(), checksum.size());
    std::memcpy(record.terminal, terminal.data(),
                std::min(terminal.size(), sizeof record.terminal));
    return record;
}

class TallyKeys : public TallyFiles {
  protected:
    void SetUp() override {
        TallyFiles::SetUp();
        write_names({"DEMO", "MUSIC", "GAME"});
        write_file(path("keys.txt"), bytes_of(key_list_text(party_keys(), "Party")));
        enrolled = path("enrolled.txt");
        for (const char* terminal : {"hall-1", "hall-2", "hall-3", "hall-4"}) {
            enrol(terminal);
        }
        put_text("e.csv", "competition,entry,title,author\n"
                          "DEMO,1,One,A\nDEMO,4,Four,D\nMUSIC,3,Three,C\nMUSIC,5,Five,E\n"
                          "GAME,1,Game One,G\nGAME,2,Game Two,H\n");
    }
    static std::vector<uint8_t> bytes_of(const std::string& text) {
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    ListChecksum this_list() const { return list_checksum(read_file(path("quelp.cmp"))); }
    // One terminal more enrolled, with a key of its own that put_visit signs with.
    void enrol(const std::string& terminal) {
        signers[terminal] = make_signing_key();
        enrolment.keys.emplace_back(terminal, signers[terminal].public_key());
        write_file(enrolled, bytes_of(enrolment_text(enrolment)));
    }
    // The key's ballot as a kiosk delivers it under `folder`, signed by its terminal's key, in
    // that terminal's own folder there; the path.
    std::string put_visit(const std::string& folder, const std::string& key, const Votes& votes,
                          const std::string& terminal, int64_t time,
                          std::optional<ListChecksum> checksum = std::nullopt) {
        KEY_LIST list = party_keys();
        VISIT_RECORD record =
            visit_record(list, key, terminal, time, checksum ? *checksum : this_list());
        Ballot ballot = make_ballot(votes);
        std::vector<uint8_t> bytes(SIGNED_BALLOT_BYTES);
        std::memcpy(bytes.data(), ballot.data(), BALLOT_BYTES);
        std::memcpy(bytes.data() + VISIT_RECORD_OFFSET, &record, sizeof record);
        sign_ballot(signers.count(terminal) ? signers[terminal] : make_signing_key(), bytes.data());
        std::string name = visit_path(folder, key, terminal);
        fs::create_directories(fs::path(name).parent_path());
        write_file(name, bytes);
        return name;
    }
    // One party's ballots: two keys counted, one copy newer than another, an older one met
    // last, a ballot made with another list, a key not on the list, a plain terminal's ballot.
    void put_party() {
        put_visit("b/1", "AAAAA-BBBBB", {{4, 1, 2}, {3, 0, 0}}, "hall-1", 100);
        put_visit("b/2", "ccccc ddddd", {{4, 2, 0}, {3, 0, 0}}, "hall-1", 150);
        put_visit("b/3", "AAAAABBBBB", {{1, 4, 0}}, "hall-2", 200);
        put_visit("b/4", "EEEEEFFFFF", {{1, 0, 0}}, "hall-2", 120, ListChecksum{1, 2, 3});
        put_visit("b/5", "ZZZZZZZZZZ", {{2, 0, 0}}, "hall-2", 130);
        put_ballot("b/6/quelp.vte", {{1, 0, 0}});
        put_visit("b/7", "AAAAABBBBB", {{5, 0, 0}}, "hall-3", 50);
    }
    std::string visit_path(const std::string& folder, const std::string& key,
                           const std::string& terminal) const {
        return path(folder + "/" + terminal_tag(terminal) + "/" +
                    ballot_name(key_hash(party_keys(), key)));
    }
    std::map<std::string, SIGNING_KEY> signers; // the enrolled terminals'
    ENROLMENT enrolment;
};

// Opens of the files in one folder, as inotify tells them: what a round read there.
class FolderOpens {
  public:
    explicit FolderOpens(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0) << folder;
    }
    ~FolderOpens() { close(fd_); }
    FolderOpens(const FolderOpens&) = delete;
    FolderOpens& operator=(const FolderOpens&) = delete;

    // Files opened since the last call; the folder's own opening for its listing is no read,
    // nor the file the tally makes to learn the folder's clock.
    int files_opened() {
        int opened = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                opened += event->len > 0 && !(event->mask & IN_ISDIR) &&
                          !std::string_view(event->name).starts_with(CLOCK_PROBE);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return opened;
    }

  private:
    int fd_;
};

// Writes `votes` over the ballot at `file` in place, the same size, and sets its mtime back:
// only its ctime tells.
inline void rewrite_in_place(const std::string& file, const Votes& votes) {
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const Ballot ballot = make_ballot(votes);
    int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, ballot.data(), ballot.size(), 0), ssize_t(ballot.size()));
    close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Puts a new file with `votes` in the ballot's place by a rename, with the old one's mtime.
inline void replace_by_rename(const std::string& file, const Votes& votes) {
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const std::string temporary = file + ".new";
    write_ballot(temporary, make_ballot(votes));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, temporary.c_str(), times, 0), 0);
    fs::rename(temporary, file);
}
