// The kiosk's tests' own ground: a fresh folder for each case, and files written and read
// whole.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kiosk/disk.h"

namespace kiosk_tests {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const std::string& path) {
    Bytes b;
    read_whole(path, &b);
    return b;
}

inline void put_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline void put_bytes(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A folder of its own for each case; the cases run side by side.
class Folder : public ::testing::Test {
  protected:
    void SetUp() override {
        root = base() / ("quelp-kiosk-" + std::to_string(getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    virtual fs::path base() const { return fs::temp_directory_path(); }
    std::string at(const std::string& name) const { return (root / name).string(); }
    fs::path root;
};

} // namespace kiosk_tests
