// The visit record behind a ballot's 288 bytes.
#include "kiosk/records.h"

#include <algorithm>
#include <cstring>
#include <optional>

// Finds the record inside a ballot's bytes and builds new ones. Both readers leave the check to
// visit_record_in. The pointer from visit_record points into the vector, so it lasts only until
// that vector is changed or destroyed; record_time works on a copy.
const VISIT_RECORD* visit_record(const std::vector<uint8_t>& ballot) {
    if (!visit_record_in(ballot.data(), ballot.size())) {
        return nullptr;
    }
    return reinterpret_cast<const VISIT_RECORD*>(ballot.data() + VISIT_RECORD_OFFSET);
}

int64_t record_time(const std::vector<uint8_t>& ballot) {
    std::optional<VISIT_RECORD> record = visit_record_in(ballot.data(), ballot.size());
    return record ? record->time : 0;
}

VISIT_RECORD make_record(const KEY_HASH& hash, const std::vector<uint8_t>& compo_file,
                         const std::string& terminal, int64_t time) {
    VISIT_RECORD record{};
    std::memcpy(record.magic, VISIT_MAGIC, sizeof VISIT_MAGIC);
    record.time = time;
    std::memcpy(record.key_hash, hash.data(), sizeof record.key_hash);
    auto sum = list_checksum(compo_file);
    std::memcpy(record.list_checksum, sum.data(), sizeof record.list_checksum);
    // At most one byte less than the field is copied into the zeroed record, so a longer name is
    // cut and a zero byte still ends it.
    std::memcpy(record.terminal, terminal.data(), std::min(terminal.size(), TERMINAL_NAME_BYTES));
    return record;
}
