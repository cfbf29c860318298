/*
 * Walks a folder through one descriptor, which also serves to identify the folder and to look up
 * its entries by bare name. The first call of next() turns the descriptor into a directory stream,
 * and from then on closing the stream closes both. Moves hand over the pair together, so exactly
 * one object releases it.
 */
#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/path_text.h"
#include "platform/stat_conversion.h"

namespace sv {

std::optional<OpenFolder> OpenFolder::open(const std::string& path) {
    if (names_no_file(path)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return OpenFolder(fd);
}

// The source is left with -1 and null, so its destructor finds nothing to close.
OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), stream_(std::exchange(other.stream_, nullptr)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        stream_ = std::exchange(other.stream_, nullptr);
    }
    return *this;
}

OpenFolder::~OpenFolder() { release(); }

void OpenFolder::release() {
    if (stream_ != nullptr) {
        ::closedir(static_cast<DIR*>(stream_));  // closes fd_ with it
    } else if (fd_ >= 0) {
        ::close(fd_);
    }
    stream_ = nullptr;
    fd_ = -1;
}

std::optional<FolderIdentity> OpenFolder::identity() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
    return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FolderEntry> OpenFolder::next() {
    if (fd_ < 0) return std::nullopt;
    if (stream_ == nullptr) {
        // Started on first use, so a folder opened just for its identity needs no stream.
        stream_ = ::fdopendir(fd_);
        if (stream_ == nullptr) return std::nullopt;
    }
    while (const dirent* entry = ::readdir(static_cast<DIR*>(stream_))) {
        // Points into the stream's own entry without copying, which is why the name lasts only
        // until the next read.
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        EntryKind kind = EntryKind::other;
        switch (entry->d_type) {
            case DT_REG:
                kind = EntryKind::file;
                break;
            case DT_DIR:
                kind = EntryKind::folder;
                break;
            case DT_LNK:
            case DT_UNKNOWN: {
                // The file system did not say, or it is a link: ask for what
                // the name leads to.
                struct stat st {};
                // Fails for a link that leads nowhere or an entry removed since it was listed. The
                // continue belongs to the while loop, so the entry is skipped.
                if (::fstatat(fd_, entry->d_name, &st, 0) != 0) continue;
                kind = file_info_from(st).kind;
                break;
            }
            // Sockets, pipes and devices stay "other".
            default:
                break;
        }
        return FolderEntry{name, kind};
    }
    return std::nullopt;
}

std::optional<FileInfo> OpenFolder::entry_info(const char* name) const {
    struct stat st {};
    // The name is resolved from the open descriptor, so this still works after the folder has been
    // renamed. Flag 0 follows links.
    if (fd_ < 0 || ::fstatat(fd_, name, &st, 0) != 0) return std::nullopt;
    return file_info_from(st);
}

}  // namespace sv
