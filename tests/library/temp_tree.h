#pragma once
// A temporary folder for file-system tests, removed with everything in it.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "test_support/child.h"
#include "test_support/temp_dir.h"

namespace sv::test_tree {

class TempTree {
public:
    const std::filesystem::path& root() const { return dir_.path(); }
    std::string text() const { return root().string(); }

    // Creates the file (and its folders) with `bytes` bytes of content.
    std::filesystem::path file(const std::string& relative, std::size_t bytes = 0) const {
        const std::filesystem::path p = root() / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out << std::string(bytes, 'x');
        return p;
    }

    std::filesystem::path folder(const std::string& relative) const {
        const std::filesystem::path p = root() / relative;
        std::filesystem::create_directories(p);
        return p;
    }

private:
    test::TempDir dir_;
};

// Sets a file's times with touch -d (a UTC date text such as "2023-01-05 10:35:00").
inline void touch_utc(const std::filesystem::path& path, const std::string& when) {
    ASSERT_TRUE(test::run_quietly({"env", "TZ=UTC", "touch", "-d", when, path.string()})) << path << " " << when;
}

}  // namespace sv::test_tree
