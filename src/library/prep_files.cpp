#include "library/prep_files.h"

#include <sys/stat.h>

#include <system_error>
#include <tuple>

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

bool current_against(const struct stat& out, const fs::path& source) {
    if (!S_ISREG(out.st_mode)) return false;
    struct stat src {};
    if (::stat(source.c_str(), &src) != 0) return true;
    return std::tie(out.st_mtim.tv_sec, out.st_mtim.tv_nsec) >= std::tie(src.st_mtim.tv_sec, src.st_mtim.tv_nsec);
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
