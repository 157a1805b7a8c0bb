// The ballot walk: the ballot files under the paths given, found in a fixed order without
// following a link planted in a folder, and what each one holds, read without blocking.
#pragma once

#include "formats/formats.h"
#include "formats/signed_ballot.h"
#include "tools/common/files.h"
#include "tools/quelp-tally/outputs.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quelp {

// Whether a kiosk's ballot may count: signed by a key enrolled for the terminal its record
// names, and lying where that terminal delivers it (seals.h).
enum class Seal : uint8_t {
    UNCHECKED,
    GOOD,
    UNSIGNED,
    NO_ENROLMENT,
    NOT_ENROLLED,
    FORGED,
    ELSEWHERE
};

// What a ballot file holds: the ballot, the visit record after it when there is one, and the
// terminal's signature after that.
struct BallotRead {
    Ballot ballot{};
    std::optional<VISIT_RECORD> record;
    std::optional<std::array<uint8_t, SIGNATURE_BYTES>> signature;
    Seal seal = Seal::UNCHECKED; // set ahead of add_ballot by the walk's checks, else by it
    FileId id;
    int64_t changed = 0; // the file's last change (ctime), when the read was asked for its id
};

// A ballot file met by the walk: `name` opens it relative to the folder `folder_fd`.
struct BallotFile {
    int folder_fd;
    const char* name;
    std::string path;    // for reports
    bool regular = true; // false when the folder's listing already says it is no file
    bool known = false;  // true when the listing or a stat already says it is one
    std::string why;     // set for a folder that could not be listed, or a link: it is skipped
    bool given = false;  // named on the command line, where a link is followed
};
// A folder met by the walk, open as `fd` and not yet listed; `plain` is false for one whose
// kind its parent's listing did not say.
struct WalkedFolder {
    int fd;
    const std::string& path;
    bool plain;
};
using FolderVisit = std::function<void(const WalkedFolder&)>;
// A name ending in .vte, in any case: what the walk takes for a ballot file.
bool is_ballot_name(const std::string& name);
// Every ballot file under `paths` in a fixed order: a file as given, a folder searched
// recursively for *.vte (any case), each folder's names sorted bytewise. A path given that
// does not exist or cannot be listed throws FormatError; a folder inside that cannot be
// listed, and every link inside (whatever its name, never followed), is visited with `why`
// set, as a file that is skipped. `on_folder`, when given, meets each folder before its
// listing is read.
void for_each_ballot_file(const std::vector<std::string>& paths,
                          const std::function<void(const BallotFile&)>& visit,
                          const FolderVisit& on_folder = {});
// The first 288 bytes of a ballot file and the visit record after them, opened read-only and
// without blocking; false with `why` set when the file is no regular file, cannot be read
// or is shorter than a ballot. `read.id` is set when `with_id` asks for it.
bool read_ballot_file(const BallotFile& file, BallotRead& read, std::string& why,
                      bool with_id = false);

} // namespace quelp
