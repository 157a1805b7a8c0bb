// A kiosk's ballot counts only as its terminal signed and delivered it: the enrolment looked up
// by the records' terminal field, and each signature checked (tens of microseconds a ballot, so
// the walk hands them out over the processors while it reads on).
#include "tools/quelp-tally/seals.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace quelp {

size_t TerminalHash::operator()(const TerminalField& t) const {
    return std::hash<std::string_view>()(std::string_view(t.data(), t.size()));
}

TerminalField terminal_field(const std::string& name) {
    TerminalField field{};
    std::memcpy(field.data(), name.data(), std::min(name.size(), field.size()));
    return field;
}

TerminalField terminal_field(const VISIT_RECORD& record) {
    TerminalField field;
    std::memcpy(field.data(), record.terminal, field.size());
    return field;
}

Enrolled enrolled_of(const ENROLMENT& enrolment) {
    Enrolled enrolled;
    for (const auto& [name, key] : enrolment.keys) {
        enrolled.keys[terminal_field(name)].push_back(key);
    }
    for (const auto& [name, from] : enrolment.left_out) {
        enrolled.left_out[terminal_field(name)] = from;
    }
    return enrolled;
}

Seal seal_of(const std::optional<Enrolled>& enrolled, const BallotRead& read,
             const std::string& path) {
    if (!read.signature) {
        return Seal::UNSIGNED;
    }
    if (!enrolled) {
        return Seal::NO_ENROLMENT;
    }
    const auto keys = enrolled->keys.find(terminal_field(*read.record));
    if (keys == enrolled->keys.end()) {
        return Seal::NOT_ENROLLED;
    }
    uint8_t bytes[SIGNED_BALLOT_BYTES];
    std::memcpy(bytes, read.ballot.data(), BALLOT_BYTES);
    std::memcpy(bytes + VISIT_RECORD_OFFSET, &*read.record, sizeof(VISIT_RECORD));
    std::memcpy(bytes + SIGNATURE_OFFSET, read.signature->data(), SIGNATURE_BYTES);
    for (const PUBLIC_KEY& key : keys->second) {
        if (signature_good(bytes, key)) {
            return in_its_place(path, *read.record) ? Seal::GOOD : Seal::ELSEWHERE;
        }
    }
    return Seal::FORGED;
}

} // namespace quelp
