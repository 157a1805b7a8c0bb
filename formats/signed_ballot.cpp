// Terminals' signing keys, ballots signed and checked (libsodium's crypto_sign), the place a
// terminal's ballot lies in, and the enrolment file.
#include "formats/signed_ballot.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/data_file.h"
#include "formats/durable_file.h"
#include "formats/votekeys.h"

namespace {

// Both files must begin with their own magic as the whole first line, so a key file is never read
// as an enrolment or the other way round.
constexpr char KEY_MAGIC[] = "quelp-signing-key 1";
constexpr char ENROLMENT_MAGIC[] = "quelp-enrolled 1";
constexpr size_t MAX_ENROLMENT_BYTES = 1 << 20;

// The libsodium calls below take bare pointers without a size, so a length that differed from
// these arrays would read or write past their ends.
static_assert(crypto_sign_SECRETKEYBYTES == sizeof(SIGNING_KEY::secret));
static_assert(crypto_sign_PUBLICKEYBYTES == sizeof(PUBLIC_KEY));
static_assert(crypto_sign_BYTES == SIGNATURE_BYTES);

bool sodium_ready() {
    // sodium_init() returns 1 when the library is already initialised and -1 on failure, hence >=
    // 0. The static runs it once, however many functions here ask.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Exactly 2 * size hex digits.
template <size_t N> bool parse_hex(std::string_view text, std::array<uint8_t, N>* bytes) {
    size_t length = 0;
    const char* end = nullptr;
    // sodium_hex2bin stops quietly at the first character that is no hex digit when it is given an
    // end pointer, so success alone proves nothing: the end and the length must both show that the
    // whole text was used.
    return text.size() == 2 * N &&
           sodium_hex2bin(bytes->data(), N, text.data(), text.size(), nullptr, &length, &end) ==
               0 &&
           end == text.data() + text.size() && length == N;
}

// Each line without its line end, with its number, until visit returns false.
template <class VISIT> void each_line(std::string_view text, VISIT visit) {
    int number = 1;
    // A final '\n' starts no further line, so "a\nb" and "a\nb\n" both give two visits, and an
    // empty text gives none.
    for (size_t at = 0; at < text.size(); ++number) {
        size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!visit(line, number)) {
            return;
        }
    }
}

SIGNING_KEY key_of_seed(const std::array<uint8_t, 32>& seed) {
    SIGNING_KEY key;
    PUBLIC_KEY public_key;
    sodium_ready();
    // The seed alone determines the pair, which is why a key file needs to hold nothing else. The
    // separate public key is dropped, as the secret key carries a copy.
    crypto_sign_seed_keypair(public_key.data(), key.secret.data(), seed.data());
    return key;
}

// Written whole under path.tmp, readable by its owner alone, then renamed into place.
int write_key_file(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return errno;
    }
    // The mode given to open() counts only for a file it creates; a leftover temporary would keep
    // its old permissions, so they are set before any secret byte is written.
    int error = fchmod(fd, 0600) != 0 ? errno : 0;
    if (error == 0) {
        error = write_all(fd, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, 0);
    }
    // Synced before the rename, or a power cut could leave the final name on a file whose bytes
    // never reached the disk.
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0) {
        error = rename_synced(temporary, path);
    }
    if (error != 0) {
        unlink(temporary.c_str());
    }
    return error;
}

} // namespace

PUBLIC_KEY SIGNING_KEY::public_key() const {
    PUBLIC_KEY key;
    // libsodium's Ed25519 secret key is the 32-byte seed followed by the 32-byte public key.
    std::memcpy(key.data(), secret.data() + 32, key.size());
    return key;
}

SIGNING_KEY make_signing_key() {
    std::array<uint8_t, 32> seed;
    sodium_ready();
    randombytes_buf(seed.data(), seed.size());
    SIGNING_KEY key = key_of_seed(seed);
    // Unlike a plain memset, this wipe is not optimised away. The seed lives on in the first half
    // of key.secret.
    sodium_memzero(seed.data(), seed.size());
    return key;
}

std::string signing_key_text(const SIGNING_KEY& key) {
    return std::string(KEY_MAGIC) + "\nseed " + hex(key.secret.data(), 32) + "\n";
}

bool parse_signing_key(std::string_view text, SIGNING_KEY* key) {
    bool magic = false, seeded = false;
    each_line(text, [&](std::string_view line, int number) {
        std::array<uint8_t, 32> seed;
        if (number == 1) {
            magic = line == KEY_MAGIC;
        } else if (magic && line.substr(0, 5) == "seed " && parse_hex(line.substr(5), &seed)) {
            *key = key_of_seed(seed);
            seeded = true;
        }
        return magic && !seeded;
    });
    return seeded;
}

int terminal_signing_key(const std::string& path, SIGNING_KEY* key, bool* made) {
    *made = false;
    std::vector<uint8_t> bytes;
    if (read_data_file(path.c_str(), &bytes, 4096) == 0) {
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // A file that is there but does not parse is reported, never overwritten: a new key would
        // have to be enrolled again.
        return parse_signing_key(text, key)
                   ? 0
                   : data_failure(path.c_str(), "no signing key of a terminal; remove it, and the "
                                                "next start makes a new one to enrol");
    }
    // Only a missing file leads to a new key. For any other failure read_data_file has already set
    // data_error().
    if (errno != ENOENT) {
        return -1;
    }
    *key = make_signing_key();
    if (int error = write_key_file(path, signing_key_text(*key))) {
        return data_failure(path.c_str(), std::strerror(error));
    }
    *made = true;
    return 0;
}

void sign_ballot(const SIGNING_KEY& key, uint8_t* bytes) {
    sodium_ready();
    // Signs bytes 0 to 359, the 288 of the ballot and the 72 of the record, and puts the 64-byte
    // signature right behind them. The buffer must hold 424 bytes, and the record must be final,
    // as a later change to either part breaks the signature.
    crypto_sign_detached(bytes + SIGNATURE_OFFSET, nullptr, bytes, SIGNATURE_OFFSET,
                         key.secret.data());
}

bool signature_good(const uint8_t* bytes, const PUBLIC_KEY& key) {
    sodium_ready();
    return crypto_sign_verify_detached(bytes + SIGNATURE_OFFSET, bytes, SIGNATURE_OFFSET,
                                       key.data()) == 0;
}

// Turns a terminal's name into a folder name: "hall-0" stays as it is, while "Hall 1" becomes
// "hall_1-" and 8 hex digits. Each byte of a multi-byte UTF-8 character gives its own '_'.
std::string terminal_tag(const std::string& terminal) {
    std::string tag;
    for (char c : terminal) {
        bool plain =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        tag += plain ? c : c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : '_';
    }
    // The tag is thus never empty, hidden, "." or "..".
    if (tag.empty() || tag[0] == '.') {
        tag.insert(tag.begin(), '_');
    }
    // Different names can fold to the same text, as "Hall-1" and "HALL-1" do; the hash of the
    // unfolded name tells them apart.
    if (tag != terminal) {
        uint8_t sum[crypto_generichash_BYTES_MIN];
        sodium_ready();
        crypto_generichash(sum, sizeof sum, reinterpret_cast<const uint8_t*>(terminal.data()),
                           terminal.size(), nullptr, 0);
        tag += "-" + hex(sum, 4);
    }
    return tag;
}

std::string record_terminal(const VISIT_RECORD& record) {
    // A name that fills the field has no zero byte behind it, so the length is bounded by the
    // field.
    return std::string(record.terminal, strnlen(record.terminal, sizeof record.terminal));
}

// Ties a ballot to its path: the file name must come from the record's key hash and the folder's
// from its terminal, so a correctly signed ballot copied elsewhere does not pass.
bool in_its_place(const std::string& path, const VISIT_RECORD& record) {
    KEY_HASH hash;
    std::memcpy(hash.data(), record.key_hash, hash.size());
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
    if (name != ballot_name(hash)) {
        return false;
    }
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const size_t parent = folder.rfind('/');
    std::string last = parent == std::string::npos ? folder : folder.substr(parent + 1);
    if (last.empty() || last == "." || last == "..") {
        // A folder given as "." or "..": its own name says where it is.
        char* real = realpath(folder.empty() ? "/" : folder.c_str(), nullptr);
        const std::string resolved = real ? real : "";
        free(real);
        // If realpath failed, rfind gives npos, npos + 1 wraps to 0 and last stays empty, which
        // equals no tag.
        last = resolved.substr(resolved.rfind('/') + 1);
    }
    return last == terminal_tag(record_terminal(record));
}

bool terminal_name_ok(const std::string& name) {
    // Unsigned, because as signed chars the UTF-8 bytes from 0x80 up would be negative and count
    // as control characters.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return !name.empty() && name.size() < sizeof(VISIT_RECORD::terminal);
}

std::string enrolment_text(const ENROLMENT& enrolment) {
    std::string out =
        std::string(ENROLMENT_MAGIC) +
        "\n# the terminals whose signed ballots count, and those left out from a time "
        "on\n";
    // The name comes last on its line because it may contain spaces.
    for (const auto& [terminal, key] : enrolment.keys) {
        out += "terminal " + hex(key.data(), key.size()) + " " + terminal + "\n";
    }
    for (const auto& [terminal, from] : enrolment.left_out) {
        out += "left-out " + std::to_string(from) + " " + terminal + "\n";
    }
    return out;
}

namespace {

// "WORD VALUE NAME": the value and the name, which takes the rest of the line.
bool split_entry(std::string_view line, std::string_view word, std::string_view* value,
                 std::string* name) {
    if (line.substr(0, word.size() + 1) != std::string(word) + " ") {
        return false;
    }
    line.remove_prefix(word.size() + 1);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || space + 1 == line.size()) {
        return false;
    }
    *value = line.substr(0, space);
    *name = std::string(line.substr(space + 1));
    return true;
}

bool parse_seconds(std::string_view text, int64_t* seconds) {
    // Eighteen digits stay below 10^18, which fits an int64_t, so the sum below cannot overflow.
    if (text.empty() || text.size() > 18) {
        return false;
    }
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    *seconds = value;
    return true;
}

// One line of the enrolment; the reason it is wrong, or empty.
std::string enrolment_line(std::string_view line, ENROLMENT* enrolment) {
    std::string_view value;
    std::string name;
    PUBLIC_KEY key;
    int64_t from = 0;
    if (line.empty() || line[0] == '#') {
        return "";
    }
    const bool terminal = split_entry(line, "terminal", &value, &name);
    if (!terminal && !split_entry(line, "left-out", &value, &name)) {
        return "\"terminal HEX NAME\" or \"left-out SECONDS NAME\" expected";
    }
    if (!terminal_name_ok(name)) {
        return "a terminal's name is 1 to 31 bytes without control characters";
    }
    if (terminal) {
        if (!parse_hex(value, &key)) {
            return "a terminal's key is 64 hex digits";
        }
        // A name may appear with several keys, and all are kept; for a repeated left-out line the
        // last time wins.
        enrolment->keys.emplace_back(name, key);
    } else {
        if (!parse_seconds(value, &from)) {
            return "left out from a time in seconds since 1970";
        }
        enrolment->left_out[name] = from;
    }
    return "";
}

} // namespace

int read_enrolment(const char* fname, ENROLMENT* enrolment) {
    std::vector<uint8_t> bytes;
    if (read_data_file(fname, &bytes, MAX_ENROLMENT_BYTES) != 0) {
        return -1;
    }
    *enrolment = ENROLMENT{};
    std::string why;
    int wrong = 0;
    each_line(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
              [&](std::string_view line, int number) {
                  // The walk stops at the first wrong line, but entries before it are already in
                  // *enrolment, so its contents count only when 0 is returned.
                  why = number == 1 ? (line == ENROLMENT_MAGIC ? "" : "no enrolment of terminals")
                                    : enrolment_line(line, enrolment);
                  wrong = why.empty() ? 0 : number;
                  return why.empty();
              });
    if (bytes.empty()) {
        why = "no enrolment of terminals", wrong = 1;
    }
    return wrong ? data_failure((std::string(fname) + ":" + std::to_string(wrong)).c_str(), why)
                 : 0;
}

// Names are compared exactly, without folding, and left_out is not consulted; an unknown terminal
// gives an empty list.
std::vector<PUBLIC_KEY> enrolled_keys(const ENROLMENT& enrolment, const std::string& terminal) {
    std::vector<PUBLIC_KEY> keys;
    for (const auto& [name, key] : enrolment.keys) {
        if (name == terminal) {
            keys.push_back(key);
        }
    }
    return keys;
}
