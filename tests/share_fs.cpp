// A ballot folder that fails as a network share fails, for the kiosk's tests: a FUSE file
// system that passes every call through to a backing folder, until the test says otherwise in
// its control file: "hang" holds every call until the file says "ok" again (a server stopped,
// a hard NFS mount), "readonly" refuses every change with EROFS (a share gone read-only).
// Usage: share_fs BACKING CONTROL MOUNTPOINT (stays in the foreground until unmounted).
#define FUSE_USE_VERSION 31

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string backing, control;

enum class MODE { OK, HANG, READ_ONLY };

MODE mode() {
    char text[16] = {};
    int fd = open(control.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        text[n > 0 ? n : 0] = 0;
    }
    if (std::strncmp(text, "hang", 4) == 0) {
        return MODE::HANG;
    }
    return std::strncmp(text, "readonly", 8) == 0 ? MODE::READ_ONLY : MODE::OK;
}

// Every call comes here first: it waits while the share hangs, and says whether a change may
// go through.
bool may_change() {
    MODE m;
    while ((m = mode()) == MODE::HANG) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m == MODE::OK;
}

void answer() {
    may_change();
}

std::string real(const char* path) {
    return backing + path;
}

int result(int status) {
    return status < 0 ? -errno : 0;
}

void* share_init(fuse_conn_info*, fuse_config* cfg) {
    // Every call reaches this file system, none answered from the kernel's caches.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->use_ino = 1;
    return nullptr;
}

int share_getattr(const char* path, struct stat* st, fuse_file_info*) {
    answer();
    return result(lstat(real(path).c_str(), st));
}

int share_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                  fuse_readdir_flags) {
    answer();
    DIR* dir = opendir(real(path).c_str());
    if (!dir) {
        return -errno;
    }
    while (dirent* e = readdir(dir)) {
        fill(buffer, e->d_name, nullptr, 0, fuse_fill_dir_flags(0));
    }
    closedir(dir);
    return 0;
}

int share_open(const char* path, fuse_file_info* fi) {
    bool writes = (fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC);
    if (!may_change() && writes) {
        return -EROFS;
    }
    int fd = open(real(path).c_str(), fi->flags);
    if (fd < 0) {
        return -errno;
    }
    fi->fh = uint64_t(fd);
    return 0;
}

int share_create(const char* path, mode_t mode, fuse_file_info* fi) {
    if (!may_change()) {
        return -EROFS;
    }
    int fd = open(real(path).c_str(), fi->flags, mode);
    if (fd < 0) {
        return -errno;
    }
    fi->fh = uint64_t(fd);
    return 0;
}

int share_read(const char*, char* buffer, size_t size, off_t at, fuse_file_info* fi) {
    answer();
    ssize_t n = pread(int(fi->fh), buffer, size, at);
    return n < 0 ? -errno : int(n);
}

int share_write(const char*, const char* buffer, size_t size, off_t at, fuse_file_info* fi) {
    if (!may_change()) {
        return -EROFS;
    }
    ssize_t n = pwrite(int(fi->fh), buffer, size, at);
    return n < 0 ? -errno : int(n);
}

int share_fsync(const char*, int, fuse_file_info* fi) {
    answer();
    return result(fsync(int(fi->fh)));
}

int share_release(const char*, fuse_file_info* fi) {
    close(int(fi->fh));
    return 0;
}

// The calls that change the folder: refused while read-only.
template <class CALL> int change(CALL call) {
    if (!may_change()) {
        return -EROFS;
    }
    return result(call());
}

int share_mkdir(const char* path, mode_t mode) {
    return change([&] { return mkdir(real(path).c_str(), mode); });
}

int share_unlink(const char* path) {
    return change([&] { return unlink(real(path).c_str()); });
}

int share_rmdir(const char* path) {
    return change([&] { return rmdir(real(path).c_str()); });
}

int share_rename(const char* from, const char* to, unsigned int flags) {
    if (flags != 0) {
        return -EINVAL;
    }
    return change([&] { return rename(real(from).c_str(), real(to).c_str()); });
}

int share_link(const char* from, const char* to) {
    return change([&] { return link(real(from).c_str(), real(to).c_str()); });
}

int share_truncate(const char* path, off_t size, fuse_file_info*) {
    return change([&] { return truncate(real(path).c_str(), size); });
}

int share_utimens(const char* path, const timespec times[2], fuse_file_info*) {
    return change([&] { return utimensat(AT_FDCWD, real(path).c_str(), times, 0); });
}

int share_chmod(const char* path, mode_t mode, fuse_file_info*) {
    return change([&] { return chmod(real(path).c_str(), mode); });
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: share_fs BACKING CONTROL MOUNTPOINT\n");
        return 2;
    }
    backing = argv[1];
    control = argv[2];
    fuse_operations ops{};
    ops.init = share_init;
    ops.getattr = share_getattr;
    ops.readdir = share_readdir;
    ops.open = share_open;
    ops.create = share_create;
    ops.read = share_read;
    ops.write = share_write;
    ops.fsync = share_fsync;
    ops.release = share_release;
    ops.mkdir = share_mkdir;
    ops.unlink = share_unlink;
    ops.rmdir = share_rmdir;
    ops.rename = share_rename;
    ops.link = share_link;
    ops.truncate = share_truncate;
    ops.utimens = share_utimens;
    ops.chmod = share_chmod;
    char name[] = "share_fs", foreground[] = "-f";
    char* args[] = {name, foreground, argv[3], nullptr};
    return fuse_main(3, args, &ops, nullptr);
}
