#include "library/prep_files.h"

#include <sys/stat.h>

#include <system_error>
#include <algorithm>
#include <utility>

namespace sv {
namespace fs = std::filesystem;

FileStamp file_stamp(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    FileStamp stamp;
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    stamp.modified = info.st_mtim.tv_sec > 0 ? static_cast<std::int64_t>(info.st_mtim.tv_sec) : 0;
    return stamp;
}

namespace {

using Instant = std::pair<std::int64_t, std::int64_t>;

Instant instant(const timespec& t) {
    return {static_cast<std::int64_t>(t.tv_sec), static_cast<std::int64_t>(t.tv_nsec)};
}

bool current_against(const struct stat& out, const fs::path& source) {
    if (!S_ISREG(out.st_mode)) return false;
    struct stat src {};
    if (::stat(source.c_str(), &src) != 0) return true;
    // The source last changed at its last-write time; when that lies later
    // than its status-change time (a camera with its clock set ahead, a copy
    // that kept such a time), the status-change time, which the system sets
    // itself, is taken instead, or such a file would be rebuilt every time.
    const Instant changed = std::min(instant(src.st_mtim), instant(src.st_ctim));
    return instant(out.st_mtim) >= changed;
}

}  // namespace

bool output_current(const fs::path& output, const fs::path& source) {
    struct stat out {};
    return ::stat(output.c_str(), &out) == 0 && current_against(out, source);
}

bool cached_output_usable(const fs::path& output, std::uintmax_t more_than, const fs::path& source) {
    struct stat out {};
    if (::stat(output.c_str(), &out) != 0) return false;
    return static_cast<std::uintmax_t>(out.st_size) > more_than && current_against(out, source);
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace sv
