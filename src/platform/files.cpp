#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace sv {
namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

namespace {

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The system's text for the error of the last failed call.
std::string system_reason() { return std::generic_category().message(errno); }

void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::string replace_file_atomically(const fs::path& path, std::string_view data, mode_t mode) {
    const fs::path folder = path.parent_path();
    const std::string folder_text = folder.empty() ? std::string(".") : folder.string();
    std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return "can't create a file in " + folder_text + ": " + system_reason();
    const fs::path temp(name.data());

    std::string error;
    if (::fchmod(fd, mode) != 0 || !write_all(fd, data) || ::fsync(fd) != 0) {
        error = "can't write " + temp.string() + ": " + system_reason();
    }
    if (::close(fd) != 0 && error.empty()) error = "can't write " + temp.string() + ": " + system_reason();
    if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = "can't replace " + path.string() + ": " + system_reason();
    }
    if (!error.empty()) {
        ::unlink(temp.c_str());
        return error;
    }
    sync_folder(folder);
    return {};
}

bool write_file_atomically(const fs::path& path, std::string_view data, mode_t mode) {
    return replace_file_atomically(path, data, mode).empty();
}

std::optional<mode_t> file_mode(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_mode & 07777;
}

}  // namespace sv
