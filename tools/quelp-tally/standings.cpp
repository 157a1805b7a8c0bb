// From points to places: equal points share a place, the next place is skipped; and the
// organiser's figures beside them.
#include "tools/quelp-tally/results.h"

#include "tools/quelp-tally/printable.h"

#include <algorithm>

namespace quelp {

namespace {

// Lists the entries in number order, then ranks them by points. An entry is listed if it has votes
// or stands in the table, so a table entry without votes still appears, with 0 points.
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
    // Counts ballots, not votes: it is taken from the tally's voters and not summed over the
    // entries.
    standing.votes = tally.voters[size_t(compo)];
    if (!standing.votes) {
        // Nobody voted: the table's entries are listed, none of them placed.
        for (Placing& p : standing.placings) {
            // The right side is built in full before it is assigned, so the entry and info survive
            // while place and points are reset.
            p = Placing{0, false, p.entry, 0, p.info};
        }
        return standing;
    }
    // Stable, so entries with equal points keep the number order in which the loop above added
    // them.
    std::stable_sort(standing.placings.begin(), standing.placings.end(),
                     [](const Placing& a, const Placing& b) { return a.points > b.points; });
    for (size_t i = 0; i < standing.placings.size(); ++i) {
        Placing& p = standing.placings[i];
        // Points of 50, 40, 40 and 30 give places 1, 2, 2 and 4, with the second 2 not shown. The
        // place is copied from the neighbour, so a tie of three or more carries it along.
        bool shared = i > 0 && standing.placings[i - 1].points == p.points;
        p.place = shared ? standing.placings[i - 1].place : int(i + 1);
        p.shows_place = !shared;
    }
    return standing;
}

// Named as every output shows a name from a record: escaped.
std::vector<TerminalCount> terminal_counts(const Tally& tally) {
    std::vector<TerminalCount> terminals;
    for (const auto& [name, ballots] : tally.terminals) {
        terminals.emplace_back();
        terminals.back().name = escaped(name);
        terminals.back().ballots = ballots;
    }
    // Added after the loop, so that the row without a record stays last.
    if (tally.unrecorded) {
        terminals.emplace_back();
        terminals.back().recorded = false;
        terminals.back().ballots = tally.unrecorded;
    }
    return terminals;
}

} // namespace

std::vector<std::string> compo_names(const std::vector<COMPO>& compos, const Charmap& map) {
    std::vector<std::string> names;
    for (const auto& c : compos) {
        std::string name = map.decode(c.name, NAME_BYTES);
        size_t end = name.find_last_not_of(' ');
        // A name of blanks only has no last character to keep and is erased from 0, which leaves
        // it empty.
        name.erase(end == std::string::npos ? 0 : end + 1);
        // For an empty name the search gives npos, which min() turns into 0. "  Demo  " has become
        // "  Demo" above and ends as "Demo".
        name.erase(0, std::min(name.size(), name.find_first_not_of(' ')));
        names.push_back(name);
    }
    return names;
}

// `names` needs one name for each of the tally's competitions, else at() throws. Title, times,
// close and refresh are left for tally_round() to fill in.
Results make_results(const Tally& tally, const std::vector<std::string>& names,
                     const EntryTable& entries) {
    Results results;
    results.ballots = tally.ballots;
    results.keys = tally.keys_listed;
    results.keys_voted = tally.keys_voted;
    results.keyed = tally.keys_listed.has_value() || !tally.terminals.empty();
    results.terminals = terminal_counts(tally);
    // A named map lets the conditional below yield a reference; a temporary there would copy the
    // competition's whole map.
    static const std::map<int, EntryInfo> none;
    for (int compo = 0; compo < tally.compos; ++compo) {
        results.standings.push_back(make_standing(
            tally, compo, names.at(compo), size_t(compo) < entries.size() ? entries[compo] : none));
    }
    return results;
}

std::vector<Problem> unlisted_votes(const Tally& tally, const std::vector<std::string>& names,
                                    const EntryTable& entries, const std::string& path) {
    std::vector<Problem> problems;
    for (int compo = 0; compo < tally.compos; ++compo) {
        for (int entry = 1; entry <= MAX_ENTRY; ++entry) {
            uint32_t votes = tally.scores[size_t(compo)][size_t(entry)].votes;
            // A competition beyond the end of the table counts as having no entries listed, so
            // each of its entries with votes is reported.
            if (!votes || (size_t(compo) < entries.size() && entries[size_t(compo)].count(entry))) {
                continue;
            }
            // An unnamed competition goes by its number from 1: index 0 reads "competition 1:
            // entry 7 is not in the table, voted for 3 times".
            std::string name = names.at(size_t(compo));
            problems.push_back(
                {path, (name.empty() ? "competition " + std::to_string(compo + 1) : name) +
                           ": entry " + std::to_string(entry) + " is not in the table, voted for " +
                           (votes == 1 ? "once" : std::to_string(votes) + " times")});
        }
    }
    return problems;
}

std::string terminal_label(const TerminalCount& terminal) {
    // Tested before the name, which is empty for this row too and would read "(no name)".
    if (!terminal.recorded) {
        return "(no visit record)";
    }
    return terminal.name.empty() ? "(no name)" : terminal.name;
}

std::string entry_label(const EntryInfo& info) {
    if (info.title.empty() || info.author.empty()) {
        // At least one of the two is empty here, so joining them gives the other without a dash,
        // or nothing when both are.
        return info.title + info.author;
    }
    return info.title + " - " + info.author;
}

} // namespace quelp
