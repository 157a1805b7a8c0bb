// What the tests of quelp-assets share: the tool run as the command line runs it, its output
// captured, one demo set for a whole suite and a fresh folder for every test.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/common/files.h"
#include "tools/quelp-assets/cli.h"

namespace fs = std::filesystem;

inline void put_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ToolRun {
    int status;
    std::string out, err;
};

inline ToolRun run(const std::vector<std::string>& args) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = quelp::assets_main(args);
    std::string out = testing::internal::GetCapturedStdout();
    return ToolRun{status, out, testing::internal::GetCapturedStderr()};
}

// One demo set for the whole suite, in a folder of its own; tmp is the test's own folder.
class AssetsTest : public testing::Test {
  protected:
    static inline std::string demo;
    std::string tmp;

    static void SetUpTestSuite() {
        demo = (fs::temp_directory_path() / ("quelp-assets-demo-" + std::to_string(getpid())))
                   .string();
        ASSERT_EQ(run({"demo", demo}).status, 0);
    }
    static void TearDownTestSuite() { fs::remove_all(demo); }

    void SetUp() override {
        tmp = (fs::temp_directory_path() /
               ("quelp-assets-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name()))
                  .string();
        fs::remove_all(tmp);
        fs::create_directories(tmp);
    }
    void TearDown() override { fs::remove_all(tmp); }

    std::string d(const std::string& name) const { return quelp::joined(demo, name); }
    std::string t(const std::string& name) const { return quelp::joined(tmp, name); }

    // A copy of the demo set in the test's folder.
    std::string demo_copy(const std::string& name) const {
        fs::copy(demo, t(name), fs::copy_options::recursive);
        return t(name);
    }
};
