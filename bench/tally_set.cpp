// The benchmarks' ballot sets, made with the same format code that the kiosk writes with, and
// the open/read/close bound.
#include "bench/tally_set.h"

#include "formats/signed_ballot.h"
#include "formats/votekeys.h"
#include "tools/common/files.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tally_set {

namespace {

// (Built by append: GCC 12 warns falsely on "t" + std::to_string.)
std::string folder_name(int64_t index) {
    std::string name = "hall-";
    name += std::to_string(index);
    return name;
}

// Three different entries of 24, as a visitor votes.
void fill_compo(quelp::Ballot& ballot, int compo, std::mt19937& rng) {
    // The range takes in both ends. The generator comes in by reference from a fixed seed, so each
    // draw moves the one sequence on and a set gets the same votes on every run.
    std::uniform_int_distribution<int> entry(1, 24);
    int picked[3] = {};
    for (int r = 0; r < 3; ++r) {
        do {
            // Draws again while the entry repeats an earlier pick. The tests on r keep the loop
            // from comparing with places not drawn yet: the first pick always stands, the third is
            // held against both others.
            picked[r] = entry(rng);
        } while ((r > 0 && picked[r] == picked[0]) || (r > 1 && picked[r] == picked[1]));
        // An entry is stored as two decimal digits, tens in column 1 and units in column 2: 17
        // becomes 1 and 7, 5 becomes 0 and 5.
        ballot[ballot_offset(compo, r, 1)] = uint8_t(picked[r] / 10);
        ballot[ballot_offset(compo, r, 2)] = uint8_t(picked[r] % 10);
    }
}

void fill_ballot(quelp::Ballot& ballot, std::mt19937& rng) {
    for (int c = 0; c < COMPOS; ++c) {
        fill_compo(ballot, c, rng);
    }
}

// Key number i of the party: distinct for every i, since multiplying by a number prime to 31
// permutes the keys.
std::string party_key(int64_t i) {
    // sizeof counts the string's closing zero, which is no letter.
    const uint64_t letters = sizeof VOTEKEY_ALPHABET - 1;
    // The number is then written out in base 31, lowest digit first. Key 0 starts from 12345,
    // which gives the letters at 7, 26 and 12; key 1 starts from 20264.
    uint64_t n = uint64_t(i) * 7919 + 12345;
    std::string key;
    for (int d = 0; d < VOTEKEY_LENGTH; ++d) {
        key += VOTEKEY_ALPHABET[n % letters];
        n /= letters;
    }
    return key;
}

std::vector<uint8_t> list_bytes() {
    std::vector<COMPO> compos(COMPOS);
    for (int c = 0; c < COMPOS; ++c) {
        compos[size_t(c)].name[0] = uint8_t(c + 2); // glyph codes: "A", "B", ...
    }
    return quelp::encode_compos(COMPO_FILE, compos);
}

void write_text(const fs::path& path, const std::string& text) {
    quelp::write_file(path.string(), std::vector<uint8_t>(text.begin(), text.end()));
}

// Signed by its terminal, as the kiosk delivers it.
void write_kiosk_ballot(const fs::path& path, const quelp::Ballot& ballot,
                        const VISIT_RECORD& record, const SIGNING_KEY& key) {
    std::vector<uint8_t> bytes(ballot.begin(), ballot.end());
    const auto* r = reinterpret_cast<const uint8_t*>(&record);
    bytes.insert(bytes.end(), r, r + sizeof record);
    // Fills up with zeros to the full signed length before signing, since sign_ballot gets only a
    // pointer and works in this buffer.
    bytes.resize(SIGNED_BALLOT_BYTES);
    sign_ballot(key, bytes.data());
    quelp::write_file(path.string(), bytes);
}

// Every file under the folder, and the folders in it, in the listing's order.
uint64_t read_tree(int parent, const char* name) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY);
    // From here the stream owns the descriptor: closedir closes it, and the dirfd values below are
    // only borrowed.
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        return 0;
    }
    uint64_t sum = 0;
    char buf[SIGNED_BALLOT_BYTES];
    while (dirent* e = readdir(d)) {
        // Leaves out "." and "..", without which the recursion would go round in the same folder,
        // and with them every other dot file.
        if (e->d_name[0] == '.') {
            continue;
        }
        if (e->d_type == DT_DIR) {
            sum += read_tree(dirfd(d), e->d_name);
            continue;
        }
        int file = openat(dirfd(d), e->d_name, O_RDONLY);
        // One read per file, of at most a signed ballot's length. The count and one byte go into
        // the sum, so the result depends on what was read.
        sum += uint64_t(read(file, buf, sizeof buf)) + uint8_t(buf[7]);
        close(file);
    }
    closedir(d);
    return sum;
}

} // namespace

void make_kiosk_set(const std::string& dir, int64_t ballots) {
    fs::create_directories(dir);
    const std::vector<uint8_t> list = list_bytes();
    quelp::write_file((fs::path(dir) / COMPO_FILE).string(), list);
    write_text(fs::path(dir) / CHARMAP_FILE, " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    // Taken over the same bytes that went to the compo file, so the records' checksum matches the
    // list on disk.
    const auto checksum = list_checksum(list);
    KEY_LIST keys;
    keys.has_secret = true;
    for (size_t i = 0; i < keys.secret.size(); ++i) {
        // A fixed secret, 1, 4, 7 and so on, set before the first key_hash call, which takes the
        // whole key list.
        keys.secret[i] = uint8_t(3 * i + 1);
    }
    std::mt19937 rng(21);
    quelp::Ballot ballot{};
    ENROLMENT enrolment;
    std::vector<SIGNING_KEY> signers;
    auto signer = [&](int64_t terminal) -> const SIGNING_KEY& {
        // Makes keys up to the terminal asked for, enrolling each under its folder's name; the
        // index is the size less one because the key is already in. The reference returned holds
        // only until the next key is added, as the vector may move.
        while (int64_t(signers.size()) <= terminal) {
            signers.push_back(make_signing_key());
            enrolment.keys.emplace_back(folder_name(int64_t(signers.size()) - 1),
                                        signers.back().public_key());
        }
        return signers[size_t(terminal)];
    };
    for (int64_t i = 0; i < ballots; ++i) {
        keys.keys.push_back(party_key(i));
        fs::path folder = fs::path(dir) / folder_name(i / PER_FOLDER);
        if (i % PER_FOLDER == 0) {
            // The folder may be there already, made for an earlier visit below; create_directory
            // then does nothing and reports no error.
            fs::create_directory(folder);
        }
        VISIT_RECORD record{};
        std::memcpy(record.magic, VISIT_MAGIC, sizeof record.magic);
        record.time = 1766000000 + i;
        const KEY_HASH hash = key_hash(keys, keys.keys.back());
        std::memcpy(record.key_hash, hash.data(), hash.size());
        std::memcpy(record.list_checksum, checksum.data(), checksum.size());
        std::snprintf(record.terminal, sizeof record.terminal, "%s",
                      folder_name(i / PER_FOLDER).c_str());
        fill_ballot(ballot, rng);
        write_kiosk_ballot(folder / ballot_name(hash), ballot, record, signer(i / PER_FOLDER));
        // Ballots 999, 1999 and so on get a second file, except when that is the last ballot:
        // 100,000 ballots bring 99 extra files. Both files take their name from the same hash, so
        // they must lie in different folders.
        if (i % 1000 == 999 && i + 1 < ballots) {
            // An earlier visit of the same key, delivered by the next terminal.
            record.time -= 600;
            fill_ballot(ballot, rng);
            fs::path next = fs::path(dir) / folder_name(i / PER_FOLDER + 1);
            fs::create_directories(next);
            // snprintf writes only the name and one zero, and the whole record goes into the
            // signed file, so the rest is cleared first.
            std::memset(record.terminal, 0, sizeof record.terminal);
            std::snprintf(record.terminal, sizeof record.terminal, "%s",
                          folder_name(i / PER_FOLDER + 1).c_str());
            write_kiosk_ballot(next / ballot_name(hash), ballot, record,
                               signer(i / PER_FOLDER + 1));
        }
    }
    // Written after the loop, because terminals are enrolled only as their first ballot is signed.
    write_text(fs::path(dir) / "enrolled.txt", enrolment_text(enrolment));
    write_text(fs::path(dir) / "keys.txt", key_list_text(keys, "bench"));
    // Keeps the first tenth of the keys, 10,000 of 100,000; the full list must be written before
    // this cut.
    keys.keys.resize(keys.keys.size() / 10);
    write_text(fs::path(dir) / "keys-tenth.txt", key_list_text(keys, "bench"));
}

void make_plain_set(const std::string& dir, int64_t ballots) {
    fs::create_directories(dir);
    std::mt19937 rng(8);
    quelp::Ballot ballot{};
    for (int64_t i = 0; i < ballots; ++i) {
        fs::path folder = fs::path(dir) / folder_name(i / PER_FOLDER);
        if (i % PER_FOLDER == 0) {
            fs::create_directory(folder);
        }
        // Ballots 1, 501, 1001 and so on keep the votes of the ballot before them, so the set
        // holds pairs of equal ballots under different file names.
        if (i % 500 != 1) {
            fill_ballot(ballot, rng);
        }
        quelp::write_ballot((folder / (std::to_string(i) + ".vte")).string(), ballot);
    }
}

std::vector<std::string> folders_of(const std::string& dir, int64_t ballots) {
    std::vector<std::string> folders;
    // The division rounds down, so a last folder that is only partly filled is not listed.
    for (int64_t i = 0; i < ballots / PER_FOLDER; ++i) {
        folders.push_back((fs::path(dir) / folder_name(i)).string());
    }
    return folders;
}

uint64_t read_raw(const std::vector<std::string>& folders) {
    uint64_t sum = 0;
    for (const auto& folder : folders) {
        // AT_FDCWD lets a relative folder name count from the current directory; a folder that
        // cannot be opened adds 0.
        sum += read_tree(AT_FDCWD, folder.c_str());
    }
    return sum;
}

} // namespace tally_set
