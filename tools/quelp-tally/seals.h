// A kiosk's ballot counts only as its terminal signed and delivered it: the enrolment as the
// tally looks it up, by the records' raw terminal field, and the seal of each ballot read.
#pragma once

#include "formats/signed_ballot.h"
#include "tools/quelp-tally/ballots.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quelp {

// The raw terminal field of a record, as the figures count it.
using TerminalField = std::array<char, sizeof(VISIT_RECORD::terminal)>;
struct TerminalHash {
    size_t operator()(const TerminalField& t) const;
};
// A name as a record holds it: its first 32 bytes, zero-padded; and a record's own field.
TerminalField terminal_field(const std::string& name);
TerminalField terminal_field(const VISIT_RECORD& record);

// The enrolment as the tally looks it up, by the records' raw terminal field.
struct Enrolled {
    std::unordered_map<TerminalField, std::vector<PUBLIC_KEY>, TerminalHash> keys;
    std::unordered_map<TerminalField, int64_t, TerminalHash> left_out; // from when
};
Enrolled enrolled_of(const ENROLMENT& enrolment);

// The seal of a kiosk's ballot read from `path`; NO_ENROLMENT without `enrolled`.
Seal seal_of(const std::optional<Enrolled>& enrolled, const BallotRead& read,
             const std::string& path);

} // namespace quelp
