// The visit record and the terminal's name in file names.
#include "kiosk/records.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <sodium.h>

std::string terminal_tag(const std::string& terminal) {
    std::string tag;
    for (char c : terminal) {
        bool plain =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        tag += plain ? c : c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : '_';
    }
    if (tag.empty() || tag[0] == '.') {
        tag.insert(tag.begin(), '_');
    }
    if (tag != terminal) {
        uint8_t sum[crypto_generichash_BYTES_MIN];
        crypto_generichash(sum, sizeof sum, reinterpret_cast<const uint8_t*>(terminal.data()),
                           terminal.size(), nullptr, 0);
        tag += "-" + hex(sum, 4);
    }
    return tag;
}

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
    std::memcpy(record.terminal, terminal.data(), std::min(terminal.size(), TERMINAL_NAME_BYTES));
    return record;
}
