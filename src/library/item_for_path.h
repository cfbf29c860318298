#pragma once
// An indexed item for one file named by its path, outside the scan (casting a
// file by its path).

#include <optional>
#include <string>
#include <string_view>

#include "library/library_state.h"

namespace sv {

struct PathItem {
    std::string id;
    bool added = false;  // this call made the registry entry and the item

    bool operator==(const PathItem&) const = default;
};

// The media id of an indexed item for the file at `path`, or none when the
// path is not an existing media file. A path not yet registered gets a
// registry entry and an item at the end of the index, both replaced at the
// next scan publication; such an item is never queued for preparation.
std::optional<PathItem> item_for_path(LibraryState& state, std::string_view path);

// Takes back what item_for_path added, when the file was wanted only for
// something that then failed; does nothing for an item it did not add.
void retract_item_for_path(LibraryState& state, const PathItem& item);

}  // namespace sv
