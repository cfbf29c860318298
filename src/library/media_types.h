#pragma once
// The media file kinds: which extensions make a file a photo or a video, and
// the MIME type each is served with. One table for the whole program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sv {

enum class MediaKind { none, video, photo };

// Kind of an extension given lower-cased with its "." (".jpg").
MediaKind media_kind(std::string_view ext);

// "video", "photo", or the empty text for none.
std::string media_kind_text(MediaKind kind);

// MIME type of an extension given lower-cased with its "."; the comparison is
// exact, anything else gives "application/octet-stream".
std::string mime_for_ext(std::string_view ext);

// "." followed by the lower-cased text after the file name's last ".".
// None when the name has no ".", when its only "." is its first character,
// or when the extension is not valid UTF-8.
std::optional<std::string> file_extension(std::string_view file_name);

// "1023 B", "1.2 KB", "700.0 MB", "4.66 GB" (halves go to the even digit).
std::string size_label(std::uint64_t bytes);

}  // namespace sv
