// The tally target's competitions, made alike by the target and by its seeds: the seeds' visit
// records carry the checksum of the list, and count only when the target's list has that sum.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tools/common/files.h"

// The character map that the names are written in.
inline const std::string TALLY_CHARS = " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/";

// The first `count` competitions: "COMPO 1", "COMPO 2" and so on.
inline std::vector<COMPO> tally_compos(int count) {
    const quelp::Charmap map{TALLY_CHARS};
    std::vector<COMPO> compos;
    for (int i = 0; i < count; ++i) {
        COMPO c{0, 0, {}};
        std::vector<uint8_t> codes = map.encode("COMPO " + std::to_string(i + 1));
        std::copy(codes.begin(), codes.end(), c.name);
        compos.push_back(c);
    }
    return compos;
}
