/*
 * Reads files, describes what paths name, and replaces files whole through a temporary neighbour
 * that is flushed and then renamed. Two naming schemes mark unfinished files, one with ".tmp-" and
 * a leading dot, the other with ".part-", and both carry the writer's process id.
 * remove_stale_temporaries reads that id back out of the name to decide whether the writer may
 * still be at work, so the code that builds the names and the code that parses them must change
 * together.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <system_error>
#include <vector>

#include "platform/path_text.h"
#include "platform/stat_conversion.h"
#include "util/ascii.h"

namespace sv {
namespace fs = std::filesystem;

FileInfo file_info_from(const struct stat& st) {
    FileInfo info;
    info.kind = S_ISREG(st.st_mode) ? EntryKind::file : S_ISDIR(st.st_mode) ? EntryKind::folder : EntryKind::other;
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.modified = {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    info.changed = {static_cast<std::int64_t>(st.st_ctim.tv_sec), static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
    return info;
}

std::optional<FileInfo> file_info(const fs::path& path) {
    struct stat st {};
    if (path.empty() || names_no_file(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return file_info_from(st);
}

std::optional<std::string> resolved_path(const std::string& path) {
    if (names_no_file(path)) return std::nullopt;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string text(resolved);
    std::free(resolved);
    return text;
}

std::optional<std::string> read_file(const fs::path& path) {
    if (names_no_file(path)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    struct stat st {};
    // The size only saves reallocations. Files under /proc report 0 yet have content, so the loop
    // below reads until the system says the end is reached.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ::close(fd);
        // After an error the part already read is dropped, so a caller never takes half a file for
        // the whole.
        if (n < 0) return std::nullopt;
        return data;
    }
}

namespace {

// One write may take fewer bytes than offered, so the view shrinks by what went out until it is
// empty. Empty data succeeds without a call.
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

// A rename is recorded in the folder, so the folder needs its own flush to make the new name
// survive a crash. Failure is ignored here: the replacement has already happened by then.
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
    // For /opt/a.json and process 42 this gives /opt/.a.json.tmp-42-XXXXXX. The same folder means
    // the same file system in the ordinary case, which rename needs.
    std::string pattern =
        (folder / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkostemp writes the chosen characters over the six X's, so it needs a changeable copy that
    // ends with a NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return "can't create a file in " + folder_text + ": " + system_reason();
    const fs::path temp(name.data());

    std::string error;
    // mkostemp creates the file for its owner alone, and fchmod sets the wanted mode exactly,
    // without the umask. The flush must come before the rename: otherwise a crash could leave the
    // target's name on a file whose data never reached the disk.
    if (::fchmod(fd, mode) != 0 || !write_all(fd, data) || ::fsync(fd) != 0) {
        error = "can't write " + temp.string() + ": " + system_reason();
    }
    // The descriptor is closed whatever happened before, but an earlier error keeps its text,
    // since that one names the real cause.
    if (::close(fd) != 0 && error.empty()) error = "can't write " + temp.string() + ": " + system_reason();
    if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = "can't replace " + path.string() + ": " + system_reason();
    }
    // The error text is already built here, so unlink can't disturb the errno it reports.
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
    if (names_no_file(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_mode & 07777;
}

// Only makes up a name and creates nothing. In process 42 the first call for /m/film.mp4 gives
// /m/film.part-42-0.mp4 and the next one film.part-42-1.mp4. The counter is atomic, so threads
// asking for the same output get different names.
fs::path temporary_path_beside(const fs::path& output) {
    static std::atomic<std::uint64_t> counter{0};
    const std::string name = output.stem().string() + ".part-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)) + output.extension().string();
    return output.parent_path() / name;
}

namespace {

// The writer's process id in one of our temporary names; 0 for a name of
// the older form without one (".name.tmp-XXXXXX"), which no running
// program writes any more; nothing for any other name.
std::optional<long> temporary_writer(std::string_view name) {
    if (name.starts_with('.')) {
        const auto mark = name.rfind(".tmp-");
        if (mark == std::string_view::npos || mark == 0) return std::nullopt;
        const std::string_view rest = name.substr(mark + 5);
        const auto dash = rest.find('-');
        if (dash == std::string_view::npos) return rest.size() == 6 ? std::optional<long>(0) : std::nullopt;
        const std::string_view pid = rest.substr(0, dash);
        // Nine digits at most keep std::stol within the range of a 32-bit long, so it can't throw.
        // The tail must be the six characters that mkostemp filled in.
        if (!is_ascii_digits(pid) || pid.size() > 9 || rest.size() - dash - 1 != 6) return std::nullopt;
        return std::stol(std::string(pid));
    }
    const auto mark = name.rfind(".part-");
    if (mark == std::string_view::npos) return std::nullopt;
    const std::string_view rest = name.substr(mark + 6);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view pid = rest.substr(0, dash);
    // For "film.part-42-0.mp4" the rest is "42-0.mp4", with the dash at 2 and the dot at 4, so the
    // serial is 4 - 2 - 1 = 1 character, "0". Without an extension, find gives npos and substr
    // takes everything to the end.
    const std::string_view serial = rest.substr(dash + 1, rest.find('.', dash) - dash - 1);
    if (!is_ascii_digits(pid) || pid.size() > 9 || !is_ascii_digits(serial)) return std::nullopt;
    return std::stol(std::string(pid));
}

// Signal 0 delivers nothing and only checks that the process exists; EPERM means it does, under
// another user. The 0 of the older name form must not reach kill, where it would stand for our own
// process group.
bool process_running(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// When this process started, on the clock that stamps files (the coarse
// one): whatever this process writes carries this time or a later one.
const timespec process_started = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}();

bool written_before_we_started(const fs::path& path) {
    struct stat info {};
    // Looks at the name itself, not through a link. When that fails the answer is false, which
    // makes writer_running keep the file.
    if (::lstat(path.c_str(), &info) != 0) return false;
    const timespec& written = info.st_mtim;
    return written.tv_sec < process_started.tv_sec ||
           (written.tv_sec == process_started.tv_sec && written.tv_nsec < process_started.tv_nsec);
}

// Whether the writer named in a temporary name may still be writing it. A
// process id of our own counts only for files written since we started:
// an earlier run with the same id (a container starts its program with the
// same id every time) is gone.
bool writer_running(long pid, const fs::path& path) {
    if (pid == static_cast<long>(::getpid())) return !written_before_we_started(path);
    return process_running(pid);
}

}  // namespace

std::size_t remove_stale_temporaries(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto writer = temporary_writer(it->path().filename().string());
        // Names of any other shape give no writer and are left alone.
        if (!writer || writer_running(*writer, it->path())) continue;
        std::error_code type_error;
        if (!it->is_regular_file(type_error)) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace sv
