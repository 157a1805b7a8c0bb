// votekeys and slips: a party's keys made and printed. A key list holds every key and the
// party's secret, so it is written for its owner alone and never replaced unasked.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/data_file.h"
#include "formats/votekeys.h"
#include "tools/common/files.h"
#include "tools/quelp-assets/commands.h"
#include "tools/quelp-assets/slip_sheet.h"

namespace fs = std::filesystem;

namespace quelp {

namespace {

constexpr int MAX_KEYS = 100000;
constexpr const char* KEY_LIST_HEAD = "# votekeys";

// Made readable by its owner alone before anything is in it; with exclusive, only if new.
void write_private(const std::string& path, const std::string& text, bool exclusive) {
    refuse_voted_ballot(path);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : 0), 0600);
    if (fd < 0 && errno == EEXIST) {
        throw FormatError(path + ": a file already; its keys may be handed out, so it is kept " +
                          "as it is (--force replaces it)");
    }
    if (fd < 0 || fchmod(fd, 0600) != 0) {
        throw FormatError(path + ": " + std::strerror(errno));
    }
    close(fd);
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The first line of a list that votekeys wrote: "# votekeys for TITLE: ...".
bool is_key_list(const std::string& path) {
    std::vector<uint8_t> head;
    return read_data_file(path.c_str(), &head, std::strlen(KEY_LIST_HEAD)) == 0 &&
           std::string(head.begin(), head.end()) == KEY_LIST_HEAD;
}

std::string title_option(const COMMAND_LINE& o) {
    std::string title = o.value("title", "");
    for (unsigned char c : title) {
        if (c < ' ' || c == 127) {
            throw UsageError("--title is one line of text");
        }
    }
    return title;
}

// A sheet goes anywhere but over a key list, its own above all (under any name).
void check_sheet_place(const std::string& sheet, const std::string& keys) {
    std::error_code error;
    if (fs::weakly_canonical(sheet, error) == fs::weakly_canonical(keys, error) ||
        fs::equivalent(sheet, keys, error) || is_key_list(sheet)) {
        throw FormatError(sheet + ": a key list; a sheet of slips never replaces one");
    }
}

void write_sheet(const std::string& sheet, const std::string& keys, const KEY_LIST& list,
                 const std::string& title) {
    check_sheet_place(sheet, keys);
    write_private(sheet, slip_sheet(list.keys, title), false);
    std::printf("%zu slips in %s, %d to a page\n", list.keys.size(), sheet.c_str(), SLIPS_PER_PAGE);
}

int key_count(const std::string& text) {
    int n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || n < 1 || n > MAX_KEYS) {
        throw UsageError("the number of keys is 1 to " + std::to_string(MAX_KEYS) + ", not \"" +
                         text + "\"");
    }
    return n;
}

// The title a list of ours was made for, from its first line.
std::string title_in(const std::string& path) {
    std::vector<uint8_t> b;
    if (read_data_file(path.c_str(), &b, 4096) != 0) {
        return "";
    }
    std::string line(b.begin(), b.end());
    line = line.substr(0, line.find('\n'));
    std::string head = std::string(KEY_LIST_HEAD) + " for ";
    size_t end = line.rfind(": one key a line");
    return line.rfind(head, 0) == 0 && end != std::string::npos && end > head.size()
               ? line.substr(head.size(), end - head.size())
               : "";
}

} // namespace

int command_votekeys(const COMMAND_LINE& o) {
    int n = key_count(arg(o, 0, "the number of keys"));
    const std::string& keys = arg(o, 1, "the key list to write");
    std::string title = title_option(o);
    if (o.has("sheet")) {
        check_sheet_place(o.value("sheet", ""), keys);
    }
    KEY_LIST list = make_key_list(n);
    if (int(list.keys.size()) != n) {
        throw FormatError("the operating system's secure random source gives no keys");
    }
    write_private(keys, key_list_text(list, title), !o.has("force"));
    std::printf("%d votekeys in %s, with the party's secret: keep it safe\n", n, keys.c_str());
    if (o.has("sheet")) {
        write_sheet(o.value("sheet", ""), keys, list, title);
    }
    return 0;
}

int command_slips(const COMMAND_LINE& o) {
    const std::string& keys = arg(o, 0, "the key list");
    const std::string& sheet = arg(o, 1, "the sheet to write");
    KEY_LIST list;
    if (read_key_list(keys.c_str(), &list) != 0) {
        throw FormatError(data_error());
    }
    if (list.keys.empty()) {
        throw FormatError(keys + ": no keys in it");
    }
    write_sheet(sheet, keys, list, o.has("title") ? title_option(o) : title_in(keys));
    return 0;
}

} // namespace quelp
