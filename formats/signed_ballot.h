// A kiosk's ballot as the tally trusts it: signed by the terminal that wrote it, with a key of
// that terminal's own (Ed25519, libsodium), and lying where that terminal delivers it,
// TAG/HASH.vte; the organisers' enrolment of the terminals' public keys, and the terminals
// they leave out from a time on (one stolen then). The kiosk signs, the tally checks.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "formats/formats.h"

using PUBLIC_KEY = std::array<uint8_t, 32>;

// A terminal's signing key: libsodium's secret key, its seed followed by the public key.
struct SIGNING_KEY {
    std::array<uint8_t, 64> secret{};
    PUBLIC_KEY public_key() const;
};

// A new key from the operating system's secure random source.
SIGNING_KEY make_signing_key();
// A key file's text ("quelp-signing-key 1", then "seed HEX"), and the key in one; false for a
// text that holds none.
std::string signing_key_text(const SIGNING_KEY& key);
bool parse_signing_key(std::string_view text, SIGNING_KEY* key);
// The terminal's key in the file at path; made there when there is none (readable by its owner
// alone, written whole under path + ".tmp" first, *made set). 0, or -1 with data_error() set.
int terminal_signing_key(const std::string& path, SIGNING_KEY* key, bool* made);

// The first SIGNATURE_OFFSET bytes of a kiosk's ballot signed into the SIGNATURE_BYTES after
// them; bytes holds SIGNED_BALLOT_BYTES.
void sign_ballot(const SIGNING_KEY& key, uint8_t* bytes);
// Whether the signature after the record of these SIGNED_BALLOT_BYTES is key's of the rest.
bool signature_good(const uint8_t* bytes, const PUBLIC_KEY& key);

// A name that may stand in a file name for the terminal (its folder in the ballot folder, its
// status, its locks), on any share: lower-case letters, digits, '.', '-', '_', never a hidden
// name; a name that had to be changed for that keeps a short hash of itself, so that two names
// never share a tag ("hall 1", "Hall_1" and "hall_1" are three).
std::string terminal_tag(const std::string& terminal);
// The record's terminal name, up to its first zero byte.
std::string record_terminal(const VISIT_RECORD& record);
// Whether path names the place its record's terminal delivers it to: the file named by the
// key's hash (ballot_name) in a folder named by the terminal's tag. A copy elsewhere is none.
bool in_its_place(const std::string& path, const VISIT_RECORD& record);

// The organisers' enrolment: text, a line each, "#" starting a comment:
//   quelp-enrolled 1
//   terminal HEX NAME        a terminal's public key (64 hex digits); a terminal may have several
//   left-out SECONDS NAME    its ballots recorded or delivered from then on do not count
// NAME as a kiosk may carry it (terminal_name_ok), the rest of the line.
struct ENROLMENT {
    std::vector<std::pair<std::string, PUBLIC_KEY>> keys; // in file order
    std::map<std::string, int64_t> left_out;              // the terminal's name -> from when
};
// Whether a kiosk may carry the name, and so the enrolment hold it: 1 to 31 bytes, no control
// character.
bool terminal_name_ok(const std::string& name);
std::string enrolment_text(const ENROLMENT& enrolment);
// 0, or -1 with data_error() naming the file and line.
int read_enrolment(const char* fname, ENROLMENT* enrolment);
// The enrolled keys of one terminal.
std::vector<PUBLIC_KEY> enrolled_keys(const ENROLMENT& enrolment, const std::string& terminal);
