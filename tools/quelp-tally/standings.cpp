// From points to places: equal points share a place, the next place is skipped.
#include "tools/quelp-tally/tally.h"

#include <algorithm>

namespace quelp {

namespace {

Standing make_standing(const Tally& tally, int compo, const std::string& name,
                       const std::map<int, EntryInfo>& known) {
    Standing standing{name, {}};
    const auto& scores = tally.scores[compo];
    for (int entry = 1; entry <= MAX_ENTRY; ++entry) {
        auto info = known.find(entry);
        if (!scores[entry].votes && info == known.end()) {
            continue;
        }
        Placing p;
        p.entry = entry;
        p.points = scores[entry].points;
        if (info != known.end()) {
            p.info = info->second;
        }
        standing.placings.push_back(p);
    }
    std::stable_sort(standing.placings.begin(), standing.placings.end(),
                     [](const Placing& a, const Placing& b) { return a.points > b.points; });
    for (size_t i = 0; i < standing.placings.size(); ++i) {
        Placing& p = standing.placings[i];
        bool shared = i > 0 && standing.placings[i - 1].points == p.points;
        p.place = shared ? standing.placings[i - 1].place : int(i + 1);
        p.shows_place = !shared;
    }
    return standing;
}

} // namespace

std::vector<std::string> compo_names(const std::vector<COMPO>& compos, const Charmap& map) {
    std::vector<std::string> names;
    for (const auto& c : compos) {
        std::string name = map.decode(c.name, NAME_BYTES);
        size_t end = name.find_last_not_of(' ');
        name.erase(end == std::string::npos ? 0 : end + 1);
        name.erase(0, std::min(name.size(), name.find_first_not_of(' ')));
        names.push_back(name);
    }
    return names;
}

Results make_results(const Tally& tally, const std::vector<std::string>& names,
                     const EntryTable& entries) {
    Results results;
    results.ballots = tally.ballots;
    static const std::map<int, EntryInfo> none;
    for (int compo = 0; compo < tally.compos; ++compo) {
        results.standings.push_back(make_standing(
            tally, compo, names.at(compo), size_t(compo) < entries.size() ? entries[compo] : none));
    }
    return results;
}

std::string entry_label(const EntryInfo& info) {
    if (info.title.empty() || info.author.empty()) {
        return info.title + info.author;
    }
    return info.title + " - " + info.author;
}

} // namespace quelp
