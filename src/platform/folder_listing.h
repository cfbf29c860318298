#pragma once
// Reading a folder's entries one by one, as fast as the system lists them:
// no allocation per entry, and the metadata of an entry read relative to the
// open folder (no path to build or resolve again).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace sv {

// Which folder on which file system: two paths that lead to the same folder
// (one through a link) have the same identity.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

struct FolderEntry {
    // Valid until the next call of next(); its data() ends with a NUL.
    std::string_view name;
    // A link counts as what it leads to.
    EntryKind kind = EntryKind::other;
};

// A folder opened for reading its entries; closed with the object.
class OpenFolder {
public:
    // Nothing when `path` is not a folder, holds a NUL or cannot be opened.
    static std::optional<OpenFolder> open(const std::string& path);

    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder();

    std::optional<FolderIdentity> identity() const;

    // The next entry, "." and ".." left out, in the system's order; nothing
    // once every entry has been read (or the folder cannot be listed). A
    // link that leads nowhere is left out too.
    std::optional<FolderEntry> next();

    // The metadata of the entry `name` (a NUL-ended name in this folder),
    // links followed; nothing when it cannot be read.
    std::optional<FileInfo> entry_info(const char* name) const;

private:
    explicit OpenFolder(int fd) : fd_(fd) {}
    void release();

    int fd_ = -1;
    void* stream_ = nullptr;  // the listing, once it has begun; it owns fd_ then
};

}  // namespace sv
