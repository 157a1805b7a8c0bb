// The hall as the tally sees it: each terminal's status from the ballot folder beside what was
// counted of its ballots, and the close of voting.
#pragma once

#include "formats/status.h"
#include "tools/quelp-tally/results.h"
#include "tools/quelp-tally/tally.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelp {

// A terminal's status as a ballot folder holds it, and when the folder's clock last saw it
// written.
struct StatusFile {
    std::string path;
    TERMINAL_STATUS status;
    int64_t modified = 0;
};
// voting-closed in a ballot folder.
struct ClosedFile {
    std::string path;
    int64_t closes = 0;
};

// The hall's clock now: that of the first ballot folder among paths that takes a file (the time
// it gives a hidden one, made and removed at once), else this machine's own.
int64_t folder_now(const std::vector<std::string>& paths);
// The status files under the ballot folders among `paths` (FOLDER/terminals/*.status), one per
// terminal, the newest by the folder's clock; a file that is no status, or one dated ahead of
// now (the folder's clock), becomes a problem.
std::vector<StatusFile> read_statuses(const std::vector<std::string>& paths, int64_t now,
                                      std::vector<Problem>& problems);
// The earliest close among the ballot folders' voting-closed files; none while all are open.
// A voting-closed that cannot be read or says no time throws FormatError: counting on as if
// voting were open would count what the close leaves out.
std::optional<ClosedFile> read_close(const std::vector<std::string>& paths);
// Each terminal's row in `results` from its status and its ballots left out at the close,
// judged at results.now: every terminal with a status, ballots counted or left out. Its name,
// version and warnings are escaped, as they come from the ballot folder.
void add_hall(Results& results, const Tally& tally, const std::vector<StatusFile>& statuses);
// What no organiser may miss of the terminal of `status`, against the list tallied and the
// others' statuses, in sentences; its version as the status holds it.
std::vector<std::string> terminal_warnings(const TERMINAL_STATUS& status, const Tally& tally,
                                           const std::vector<StatusFile>& statuses);

} // namespace quelp
