// Every ballot under the paths counted: the walk's files handed out in batches, which the
// other processors read and check while the walk lists on, and added in the walk's order, so
// that the count and its reports are those of one file after another.
#include "tools/quelp-tally/tally.h"

#include "tools/quelp-tally/parallel_items.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace quelp {

namespace {

// The walk again, to name the first file of each duplicate: only file numbers were kept.
void name_twins(Tally& tally, const std::vector<std::string>& paths) {
    std::map<uint64_t, std::string> names;
    for (const auto& [problem, first] : tally.twins) {
        names[first];
    }
    uint64_t number = 0;
    for_each_ballot_file(paths, [&](const BallotFile& file) {
        auto it = names.find(number++);
        if (it != names.end()) {
            it->second = file.path;
        }
    });
    for (const auto& [problem, first] : tally.twins) {
        if (!names[first].empty()) {
            tally.problems[problem].what = twin_text(tally, names[first]);
        }
    }
}

// Ballots met by the walk and not yet added, some thousands at a time, in the walk's order:
// while the walk lists on, the other processors read them and check their signatures (tens of
// microseconds each, more than the reading), and their keys' slots are fetched from memory
// together, not one cache miss after another. Then they are added in the walk's order.
class ReadBallots {
  public:
    static constexpr size_t BATCH = 2048;
    // The walk's folders close as it leaves them: a batch holds descriptors of its own, so many
    // at most before it is handed on.
    static constexpr size_t BATCH_FOLDERS = 64;
    explicit ReadBallots(Tally& tally, bool with_id)
        : tally_(tally), with_id_(with_id), lent_(tally.enrolled && descriptors_to_lend()),
          checks_(tally.enrolled ? std::max(1u, std::thread::hardware_concurrency()) - 1 : 0) {}
    ReadBallots(const ReadBallots&) = delete;
    ReadBallots& operator=(const ReadBallots&) = delete;
    // The file met by the walk, read now or by whichever processor is free.
    void take(const BallotFile& file) {
        Read& read = filling_->reads[filling_->used++];
        read.read = BallotRead{};
        read.folder = AT_FDCWD;
        read.path = file.path;
        read.name = file.name;
        read.regular = file.regular;
        read.known = file.known;
        read.given = file.given;
        read.why = file.why;
        read.done = !file.why.empty();
        if (!read.done && (!lent_ || (read.folder = folder_of(file)) == -1)) {
            // Read here and now, while the walk's descriptor is open: without signatures to
            // check the walk alone reads, and so it does when no descriptor is left to lend.
            read.done = true;
            read_ballot_file(file, read.read, read.why, with_id_);
        }
        if (filling_->used == filling_->reads.size() || filling_->folders.size() == BATCH_FOLDERS) {
            flush();
        }
    }
    // Every file met added.
    void finish() {
        flush();
        checks_.finish();
        add(*checking_);
    }

  private:
    struct Read {
        BallotRead read;
        std::string path;
        std::string name;
        int folder = AT_FDCWD; // the batch's own descriptor of the file's folder
        bool regular = true, known = false, given = false;
        bool done = false; // read already, or skipped
        std::string why;   // set for a file or folder skipped
    };
    struct Batch {
        std::vector<Read> reads = std::vector<Read>(BATCH);
        size_t used = 0;
        std::vector<int> folders; // descriptors, closed once the batch is added
        std::string last_path;    // of the folder folders.back() opens
        int last_fd = AT_FDCWD;   // the walk's descriptor of it
        ~Batch() { close_folders(); }
        void close_folders() {
            for (int fd : folders) {
                ::close(fd);
            }
            folders.clear();
            last_fd = AT_FDCWD;
        }
    };

    // Whether the process may open enough files for the batches' folders and the workers'
    // reads beside the walk's own.
    static bool descriptors_to_lend() {
        rlimit files{};
        return getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur >= 512;
    }
    // The batch's descriptor of the file's folder: the walk's own one, duplicated once per
    // folder; -1 when no descriptor is left.
    int folder_of(const BallotFile& file) {
        if (file.folder_fd == AT_FDCWD) {
            return AT_FDCWD;
        }
        Batch& b = *filling_;
        const std::string_view folder(file.path.data(), file.path.size() - std::strlen(file.name));
        if (b.last_fd == file.folder_fd && b.last_path == folder) {
            return b.folders.back();
        }
        const int fd = ::fcntl(file.folder_fd, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) {
            b.folders.push_back(fd);
            b.last_fd = file.folder_fd;
            b.last_path = folder;
        }
        return fd;
    }

    // The batch filled handed to the workers, once the one before is checked; that one is added
    // while they work.
    void flush() {
        checks_.finish();
        std::swap(filling_, checking_);
        Batch& batch = *checking_;
        checks_.start(batch.used, [this, &batch](size_t i) { check(batch.reads[i]); });
        add(*filling_);
    }
    void check(Read& r) {
        if (!r.done) {
            const BallotFile file{r.folder, r.name.c_str(), r.path, r.regular, r.known,
                                  {},       r.given};
            read_ballot_file(file, r.read, r.why, with_id_);
        }
        if (r.why.empty() && r.read.record) {
            r.read.seal = seal_of(tally_.enrolled, r.read, r.path);
        }
    }
    void add(Batch& batch) {
        for (size_t i = 0; i < batch.used; ++i) {
            if (batch.reads[i].why.empty() && batch.reads[i].read.record) {
                tally_.key_slots.prefetch(batch.reads[i].read.record->key_hash, tally_.keyed,
                                          false);
            }
        }
        for (size_t i = 0; i < batch.used; ++i) {
            if (batch.reads[i].why.empty() && batch.reads[i].read.record) {
                tally_.key_slots.prefetch(batch.reads[i].read.record->key_hash, tally_.keyed, true);
            }
        }
        for (size_t i = 0; i < batch.used; ++i) {
            Read& r = batch.reads[i];
            if (!r.why.empty()) {
                skip_file(tally_, r.path, r.why);
                continue;
            }
            if (!tally_.written.empty()) {
                check_not_written(tally_.written, r.read.id, "the ballot", r.path);
            }
            add_ballot(tally_, r.read, r.path);
        }
        batch.used = 0;
        batch.close_folders();
    }

    Tally& tally_;
    const bool with_id_;
    const bool lent_; // the workers read the files, on descriptors of the batches' own
    Batch batches_[2];
    Batch* filling_ = &batches_[0];
    Batch* checking_ = &batches_[1];
    ParallelItems checks_; // last: its workers end before the batches they check go
};

} // namespace

void tally_paths(Tally& tally, const std::vector<std::string>& paths) {
    tally.from_files = true;
    // A terminal left out is judged by its files' changes too: a stat of each file.
    const bool with_id =
        !tally.written.empty() || (tally.enrolled && !tally.enrolled->left_out.empty());
    ReadBallots reads(tally, with_id);
    for_each_ballot_file(paths, [&](const BallotFile& file) { reads.take(file); });
    reads.finish();
    if (!tally.twins.empty()) {
        name_twins(tally, paths);
    }
    finish_tally(tally);
    if (tally.report) {
        for (const Problem& p : tally.problems) {
            tally.report(p);
        }
        tally.problems.clear();
    }
}

Tally tally_paths(const std::vector<std::string>& paths, int compo_count, TallyRules rules) {
    Tally tally(compo_count, rules);
    tally_paths(tally, paths);
    return tally;
}

} // namespace quelp
