#include "library/prep_files.h"

#include <cstdio>
#include <system_error>

#include "platform/files.h"

namespace sv {
namespace fs = std::filesystem;

FileStamp file_stamp(const fs::path& path) {
    const std::optional<FileInfo> info = file_info(path);
    if (!info) return {};
    FileStamp stamp;
    stamp.size = info->size;
    stamp.modified = info->modified.seconds > 0 ? info->modified.seconds : 0;
    return stamp;
}

namespace {

bool current_against(const FileInfo& out, const fs::path& source) {
    if (out.kind != EntryKind::file) return false;
    const std::optional<FileInfo> src = file_info(source);
    if (!src) return true;
    // The status-change time is set by the system itself to the moment of
    // any change of the file: a write, a last-write time set by a copy that
    // keeps times (cp -p, rsync -t, an import), a rename, a new file moved
    // over the name. Nothing can set it back, so a file replaced by another
    // one, whatever last-write time that one carries, always counts as
    // changed; a last-write time in the future (a camera with its clock set
    // ahead) does not make the output look stale forever. An output written
    // within the same clock tick as the change could still hold the old
    // file, so only a strictly later one counts.
    return out.modified > src->changed;
}

}  // namespace

bool output_current(const fs::path& output, const fs::path& source) {
    const std::optional<FileInfo> out = file_info(output);
    return out && current_against(*out, source);
}

bool cached_output_usable(const fs::path& output, std::uintmax_t more_than, const fs::path& source) {
    const std::optional<FileInfo> out = file_info(output);
    if (!out) return false;
    return out->size > more_than && current_against(*out, source);
}

bool write_through_temporary(const fs::path& output, const std::function<bool(const fs::path& temporary)>& write) {
    const fs::path temp = temporary_path_beside(output);
    std::error_code ec;
    const bool written = write(temp) && fs::is_regular_file(temp, ec);
    if (written && std::rename(temp.c_str(), output.c_str()) == 0) return true;
    remove_quietly(temp);
    return false;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace sv
