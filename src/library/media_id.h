#pragma once
// Media ids: the 22-character names of media files (and albums) used in
// URLs, cache file names and album lists.

#include <string>
#include <string_view>

namespace sv {

// URL-safe base64 (no padding) of two FNV-1a 64-bit hashes of the text,
// lower-cased by full Unicode rules: one over the bytes first to last, one
// over them last to first with the two halves of the offset basis swapped.
// Texts that differ only in letter case share an id.
std::string media_id(std::string_view text);

// The id of `first` followed by `second` (a folder and a file name, say):
// the same as media_id of the joined text, without joining them when both
// are plain ASCII.
std::string media_id(std::string_view first, std::string_view second);

}  // namespace sv
