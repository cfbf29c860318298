/*
 * Answers what an extension means by searching one constant table, which the kind and MIME lookups
 * share through find_row. The comparison is exact, so a raw file name goes through file_extension
 * first to get the lower-cased, dotted form the rows use. size_label stands apart and turns a byte
 * count into display text.
 */
#include "library/media_types.h"

#include <array>

#include "util/number_format.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace sv {
namespace {

struct ExtensionRow {
    std::string_view ext;
    MediaKind kind;
    std::string_view mime;
};

// The count goes with the rows: more than 17 rows do not compile, while fewer leave blank rows at
// the end that an empty extension would match.
constexpr std::array<ExtensionRow, 17> kExtensions = {{
    {".mp4", MediaKind::video, "video/mp4"},
    {".m4v", MediaKind::video, "video/mp4"},
    {".mkv", MediaKind::video, "video/x-matroska"},
    {".mov", MediaKind::video, "video/quicktime"},
    {".avi", MediaKind::video, "video/x-msvideo"},
    {".wmv", MediaKind::video, "video/x-ms-wmv"},
    {".mpg", MediaKind::video, "video/mpeg"},
    {".mpeg", MediaKind::video, "video/mpeg"},
    {".3gp", MediaKind::video, "video/3gpp"},
    {".webm", MediaKind::video, "video/webm"},
    {".ts", MediaKind::video, "video/mp2t"},
    {".jpg", MediaKind::photo, "image/jpeg"},
    {".jpeg", MediaKind::photo, "image/jpeg"},
    {".png", MediaKind::photo, "image/png"},
    {".gif", MediaKind::photo, "image/gif"},
    {".bmp", MediaKind::photo, "image/bmp"},
    {".webp", MediaKind::photo, "image/webp"},
}};

// The result points into the constant table, so it stays valid while the program runs; null means
// the extension is not listed.
const ExtensionRow* find_row(std::string_view ext) {
    for (const ExtensionRow& row : kExtensions) {
        if (row.ext == ext) return &row;
    }
    return nullptr;
}

}  // namespace

MediaKind media_kind(std::string_view ext) {
    const ExtensionRow* row = find_row(ext);
    return row ? row->kind : MediaKind::none;
}

std::string media_kind_text(MediaKind kind) {
    switch (kind) {
        case MediaKind::video:
            return "video";
        case MediaKind::photo:
            return "photo";
        case MediaKind::none:
            break;
    }
    return {};
}

std::string mime_for_ext(std::string_view ext) {
    const ExtensionRow* row = find_row(ext);
    return std::string(row ? row->mime : std::string_view("application/octet-stream"));
}

std::optional<std::string> file_extension(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    // ".jpg" has its last dot at index 0 and gives none, while ".a.JPG" has it at index 2 and
    // gives ".jpg". A name ending in a dot gives just ".", which matches no row.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view ext = file_name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    std::string out = ".";
    out += unicode_lower(ext);
    return out;
}

std::string size_label(std::uint64_t n) {
    constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    // The unit is chosen before rounding: 1536 gives "1.5 KB", and 1048575, still below kMiB,
    // gives "1024.0 KB".
    if (n < kKiB) return format_uint(n) + " B";
    if (n < kMiB) return format_fixed(static_cast<double>(n) / static_cast<double>(kKiB), 1) + " KB";
    if (n < kGiB) return format_fixed(static_cast<double>(n) / static_cast<double>(kMiB), 1) + " MB";
    return format_fixed(static_cast<double>(n) / static_cast<double>(kGiB), 2) + " GB";
}

}  // namespace sv
