// The competition list (names set into the scene, their click rectangles) and the ballot file,
// which stays open so that every completed vote goes straight back to the disk.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/terminal.h"
#include "formats/data_file.h"
#include "formats/durable_file.h"
#include "formats/rules.h"
#include "platform/runtime.h"

int32_t componum;
COMPO compos[MAX_COMPOS];
BSPRITE compopics[MAX_COMPOS];
WINDOW cwin[MAX_COMPOS];
POLARC* compo_bundo;
RTRIPEL rlist[MAX_COMPOS];
int votefile = -1;

static_assert(sizeof rlist == BALLOT_BYTES);

namespace {

bool unsaved; // the last save of this visit failed

constexpr int GLYPH_AREAS = 64; // room in compo_bundo, four times the longest name

// The click rectangle reaches one column right of the sprite and one row below it; clipped
// to the scene so that no hit test can point outside it.
WINDOW click_window(const COMPO& c, const BSPRITE& pic) {
    int64_t x2 = int64_t(c.x) + pic.xsize;
    int64_t y2 = int64_t(c.y) + pic.ysize;
    return WINDOW{std::max(c.x, 0), std::max(c.y, 0), int32_t(std::min<int64_t>(x2, SCREEN_W - 1)),
                  int32_t(std::min<int64_t>(y2, SCREEN_H - 1))};
}

void place_names() {
    for (int i = 0; i < componum; ++i) {
        // A name whose 16 bytes hold no zero ends at its 16th glyph.
        uint8_t letters[NAME_BYTES + 1] = {};
        std::memcpy(letters, compos[i].name, NAME_BYTES);
        genstring(compo_font, letters, &compopics[i]);
        uint8_t* tundo;
        showbsprite(compos[i].x, compos[i].y, compopics[i], &tundo);
        xfree(tundo);
        cwin[i] = click_window(compos[i], compopics[i]);
    }
}

// The ballot's bytes as the file holds them.
std::span<const uint8_t> ballot_bytes() {
    return {&rlist[0][0][0], sizeof rlist};
}

// 0, or the errno of the write or of its flush.
int write_ballot() {
    int error = write_all(votefile, ballot_bytes(), 0);
    return error != 0 ? error : fsync(votefile) == 0 ? 0 : errno;
}

// One line on standard error, at once: the operator must know while the visit goes on.
void say(const std::string& line) {
    std::string text = std::string("quelp: ") + BALLOT_FILE + ": " + line + "\n";
    ssize_t ignored = write(2, text.data(), text.size());
    (void)ignored;
}

int ballot_failure(const std::string& what, int error) {
    data_failure(BALLOT_FILE, what + ": " + std::strerror(error));
    errno = error;
    return -1;
}

// How a fresh ballot took its name.
enum class PLACING { DONE, FAILED, UNSUPPORTED };

// What a file system answers that lacks a call: a rename that keeps an existing name, or hard
// links.
bool unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// The fresh file becomes the ballot unless something has taken its name meanwhile; a file
// system that cannot rename without replacing gets a second link instead. UNSUPPORTED where it
// has neither (an SMB share), FAILED with errno set.
PLACING put_in_place(const std::string& name) {
    if (renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, BALLOT_FILE, RENAME_NOREPLACE) == 0) {
        return PLACING::DONE;
    }
    if (!unsupported(errno)) {
        return PLACING::FAILED;
    }
    if (link(name.c_str(), BALLOT_FILE) != 0) {
        return unsupported(errno) ? PLACING::UNSUPPORTED : PLACING::FAILED;
    }
    unlink(name.c_str());
    return PLACING::DONE;
}

// 288 zero bytes written to fd and flushed: 0, or the errno with fd closed and path removed
// (closed first, as an SMB server removes no open file).
int write_fresh(int fd, const std::string& path) {
    static const uint8_t fresh[BALLOT_BYTES] = {};
    int error = write_all(fd, fresh, 0);
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    if (error != 0) {
        close(fd);
        unlink(path.c_str());
    }
    return error;
}

// Where no fresh file can take the name, the ballot is made under it with O_EXCL, so that
// nothing made meanwhile is replaced; a kill before its bytes are on the disk leaves a short
// ballot, which the next start-up fills as any short one. The handle, or -1 with errno set.
int create_in_place() {
    int fd = open(BALLOT_FILE, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 && (errno = write_fresh(fd, BALLOT_FILE)) != 0) {
        return -1;
    }
    return fd;
}

// A missing ballot is a fresh one, 288 zero bytes on the disk before the first vote. It is
// written and flushed under a name of its own and only then named quelp.vte, so a failure at
// any step (a full disk, a kill) leaves no empty or short ballot behind.
int create_ballot() {
    std::string name;
    int fd = create_beside(BALLOT_FILE, &name);
    if (fd < 0) {
        return ballot_failure("cannot be created", errno);
    }
    if (int error = write_fresh(fd, name)) {
        return ballot_failure("cannot be created", error);
    }
    PLACING placed = put_in_place(name);
    int error = errno;
    if (placed != PLACING::DONE) {
        close(fd);
        unlink(name.c_str());
    }
    if (placed == PLACING::UNSUPPORTED) {
        fd = create_in_place();
        placed = fd < 0 ? PLACING::FAILED : PLACING::DONE;
        error = errno;
    }
    if (placed == PLACING::FAILED) {
        return ballot_failure("cannot be created", error);
    }
    sync_folder("."); // the new name reaches the disk with the folder
    return fd;
}

// A link whose file is missing is no missing ballot: the ballot it names may be on a disk
// that is not there, and a fresh one beside it would take the visit's votes.
bool dangling_link(std::string* target) {
    struct stat st;
    if (lstat(BALLOT_FILE, &st) != 0 || !S_ISLNK(st.st_mode)) {
        return false;
    }
    char path[4096];
    ssize_t n = readlink(BALLOT_FILE, path, sizeof path - 1);
    *target = n < 0 ? "?" : std::string(path, size_t(n));
    return true;
}

// Before the visit the ballot must hold its 288 bytes, or no save of it could: they are
// written back in place as read (zeros past a short file's end) and flushed, which claims the
// room that a short or sparse file lacks. If that fails, a short file is cut back to its size.
int claim_ballot(size_t size) {
    int error = write_ballot();
    if (error == 0) {
        return 0;
    }
    if (size < sizeof rlist && ftruncate(votefile, off_t(size)) == 0) {
        fsync(votefile);
    }
    return ballot_failure("cannot hold the " + std::to_string(BALLOT_BYTES) + " bytes of a ballot",
                          error);
}

void open_ballot() {
    votefile = open_data_file(BALLOT_FILE, O_RDWR);
    if (votefile < 0 && errno == ENOENT) {
        std::string target;
        if (dangling_link(&target)) {
            startup_failure(EXIT_BAD_DATA, std::string(BALLOT_FILE) + ": a link to " + target +
                                               ", which does not exist");
        }
        votefile = create_ballot();
    }
    // A terminal that cannot keep its votes must not take any.
    if (votefile < 0) {
        startup_failure(EXIT_BAD_DATA, data_error());
    }
    unsaved = false;
    std::memset(rlist, 0, sizeof rlist);
    ssize_t got = read_all(votefile, &rlist[0][0][0], sizeof rlist);
    if (got < 0) {
        startup_failure(EXIT_BAD_DATA, std::string(BALLOT_FILE) + ": " + std::strerror(errno));
    }
    if (claim_ballot(size_t(got)) != 0) {
        startup_failure(EXIT_BAD_DATA, data_error());
    }
}

} // namespace

// The count as the list can hold it, read leniently (formats/rules.h).
void read_compo_list() {
    std::vector<uint8_t> file;
    if (read_data_file(COMPO_FILE, &file, COMPO_LIST_BYTES) != 0) {
        startup_failure(EXIT_BAD_DATA, data_error());
    }
    int32_t count;
    if (file.size() < sizeof count) {
        startup_failure(EXIT_BAD_DATA, std::string(COMPO_FILE) + ": too short for its count");
    }
    std::memcpy(&count, file.data(), sizeof count);
    componum = compos_to_read(count);
    size_t there = (file.size() - sizeof count) / sizeof(COMPO);
    if (there < size_t(componum)) {
        startup_failure(EXIT_BAD_DATA, std::string(COMPO_FILE) + ": too short for its " +
                                           std::to_string(componum) + " records (" +
                                           std::to_string(there) + " there)");
    }
    std::memcpy(compos, file.data() + sizeof count, size_t(componum) * sizeof(COMPO));
}

void load_compos() {
    read_compo_list();
    place_names();
    compo_bundo = static_cast<POLARC*>(xmalloc(size_t(compo_font.xsize) * size_t(compo_font.ysize) *
                                               GLYPH_AREAS * sizeof(POLARC)));
    open_ballot();
}

// In place: the file is never truncated, so whatever follows the ballot stays. A failure is
// said at once, and so is the first save that goes through after one.
int save_ballot() {
    if (int error = write_ballot()) {
        say(std::string("ballot not saved: ") + std::strerror(error) +
            "; trying again after the next entry and at the end");
        unsaved = true;
        return -1;
    }
    if (unsaved) {
        say("ballot saved");
        unsaved = false;
    }
    return 0;
}
