// The competition list (names set into the scene, their click rectangles) and the ballot file,
// which stays open so that every completed vote goes straight back to the disk.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "app/terminal.h"
#include "formats/data_file.h"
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

constexpr int GLYPH_AREAS = 64; // room in compo_bundo, four times the longest name

// The count as the list can hold it: a negative one reads none, more than 32 read 32.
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
    componum = std::clamp<int32_t>(count, 0, MAX_COMPOS);
    size_t there = (file.size() - sizeof count) / sizeof(COMPO);
    if (there < size_t(componum)) {
        startup_failure(EXIT_BAD_DATA, std::string(COMPO_FILE) + ": too short for its " +
                                           std::to_string(componum) + " records (" +
                                           std::to_string(there) + " there)");
    }
    std::memcpy(compos, file.data() + sizeof count, size_t(componum) * sizeof(COMPO));
}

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

// A missing ballot is a fresh one: 288 zero bytes, on the disk before the first vote.
int create_ballot() {
    int fd = open(BALLOT_FILE, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        return fd;
    }
    static const uint8_t fresh[BALLOT_BYTES] = {};
    if (write(fd, fresh, sizeof fresh) != ssize_t(sizeof fresh) || fsync(fd) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void open_ballot() {
    votefile = open_data_file(BALLOT_FILE, O_RDWR);
    bool missing = votefile < 0 && errno == ENOENT;
    if (missing) {
        votefile = create_ballot();
    }
    // A terminal that cannot keep its votes must not take any.
    if (votefile < 0) {
        startup_failure(EXIT_BAD_DATA, missing
                                           ? std::string(BALLOT_FILE) + ": " + std::strerror(errno)
                                           : data_error());
    }
    // A shorter file leaves the rest of the ballot zero and is lengthened by the first write.
    std::memset(rlist, 0, sizeof rlist);
    if (read(votefile, rlist, sizeof rlist) < 0) {
        startup_failure(EXIT_BAD_DATA, std::string(BALLOT_FILE) + ": " + std::strerror(errno));
    }
}

} // namespace

void load_compos() {
    read_compo_list();
    place_names();
    compo_bundo = static_cast<POLARC*>(xmalloc(size_t(compo_font.xsize) * size_t(compo_font.ysize) *
                                               GLYPH_AREAS * sizeof(POLARC)));
    open_ballot();
}

int32_t _seek(int p_handle, int32_t p_offset, int p_origin) {
    return int32_t(lseek(p_handle, p_offset, p_origin));
}

// In place: the file is never truncated, so whatever follows the ballot stays.
void save_ballot() {
    _seek(votefile, 0, SEEK_SET);
    const uint8_t* bytes = &rlist[0][0][0];
    size_t done = 0;
    while (done < sizeof rlist) {
        ssize_t n = write(votefile, bytes + done, sizeof rlist - done);
        if (n <= 0) {
            break;
        }
        done += size_t(n);
    }
    if (done < sizeof rlist || fsync(votefile) != 0) {
        std::string line =
            std::string(BALLOT_FILE) + ": ballot not saved: " + std::strerror(errno) + "\n";
        ssize_t ignored = write(2, line.data(), line.size());
        (void)ignored;
    }
}
