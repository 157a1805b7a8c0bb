// The entries table: each competition's entry numbers with their titles and authors, read from
// the organisers' CSV.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quelp {

// The entries table: per competition, entry number -> title and author.
struct EntryInfo {
    std::string title;
    std::string author;
    bool operator==(const EntryInfo&) const = default;
};
using EntryTable = std::vector<std::map<int, EntryInfo>>;
// `names` are the competitions' decoded names, for the competition column.
EntryTable read_entries(const std::string& path, const std::vector<std::string>& names);

} // namespace quelp
