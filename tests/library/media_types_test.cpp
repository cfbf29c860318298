/*
 * Checks the lookup tables and text rules that classify media files: extension to kind and MIME
 * type, file name to extension, and byte count to size label. The lookups compare exactly, so they
 * rely on file_extension() to deliver lower case with the dot, as its own test requires.
 */
#include <gtest/gtest.h>

#include "library/media_types.h"

namespace sv {
namespace {

// A new extension needs its kind and its MIME type together. Unknown texts give "none" and the
// general binary type instead of an error.
TEST(MediaTypes, KindAndMimeTable) {
    struct {
        const char* ext;
        MediaKind kind;
        const char* mime;
    } cases[] = {
        {".mp4", MediaKind::video, "video/mp4"},         {".m4v", MediaKind::video, "video/mp4"},
        {".mkv", MediaKind::video, "video/x-matroska"},  {".mov", MediaKind::video, "video/quicktime"},
        {".avi", MediaKind::video, "video/x-msvideo"},   {".wmv", MediaKind::video, "video/x-ms-wmv"},
        {".mpg", MediaKind::video, "video/mpeg"},        {".mpeg", MediaKind::video, "video/mpeg"},
        {".3gp", MediaKind::video, "video/3gpp"},        {".webm", MediaKind::video, "video/webm"},
        {".ts", MediaKind::video, "video/mp2t"},         {".jpg", MediaKind::photo, "image/jpeg"},
        {".jpeg", MediaKind::photo, "image/jpeg"},       {".png", MediaKind::photo, "image/png"},
        {".gif", MediaKind::photo, "image/gif"},         {".bmp", MediaKind::photo, "image/bmp"},
        {".webp", MediaKind::photo, "image/webp"},
        // The comparison is exact: upper case, no dot or other texts are no media.
        {".MP4", MediaKind::none, "application/octet-stream"}, {"mp4", MediaKind::none, "application/octet-stream"},
        {".txt", MediaKind::none, "application/octet-stream"}, {"", MediaKind::none, "application/octet-stream"},
        {".heic", MediaKind::none, "application/octet-stream"},
    };
    for (const auto& c : cases) {
        // The extension is added to the message, because the line number is the same for all rows.
        EXPECT_EQ(media_kind(c.ext), c.kind) << c.ext;
        EXPECT_EQ(mime_for_ext(c.ext), c.mime) << c.ext;
    }
    EXPECT_EQ(media_kind_text(MediaKind::video), "video");
    EXPECT_EQ(media_kind_text(MediaKind::photo), "photo");
}

// The last dot counts, unless it is the first character of the name. In "..jpg" it is the second
// character, so ".jpg" results, while a dot at the end gives just ".".
TEST(MediaTypes, FileExtension) {
    EXPECT_EQ(file_extension("CLIP.MP4"), ".mp4");
    EXPECT_EQ(file_extension("photo.JPEG"), ".jpeg");
    EXPECT_EQ(file_extension("a.b.Png"), ".png");
    EXPECT_EQ(file_extension("..jpg"), ".jpg");
    EXPECT_EQ(file_extension("trailing."), ".");
    EXPECT_EQ(file_extension(".jpg"), std::nullopt);   // only dot is the first character
    EXPECT_EQ(file_extension("README"), std::nullopt);
    EXPECT_EQ(file_extension("x.jp\xFF"), std::nullopt);  // not valid text
}

// The unit is chosen from the byte count before rounding: 1048575 is one byte short of a megabyte,
// so it stays in KB and rounds to 1024.0. KB and MB show one decimal, GB two. GB is the largest
// unit, so larger values just grow, up to 2^64 - 1 bytes.
TEST(MediaTypes, SizeLabels) {
    struct {
        std::uint64_t bytes;
        const char* label;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},  // 1.25: a half goes to the even digit
        {1536, "1.5 KB"},
        {1792, "1.8 KB"},  // 1.75: to the even digit, upwards
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {734003200, "700.0 MB"},
        {1073741824, "1.00 GB"},
        {5000000000ULL, "4.66 GB"},
        {1099511627776ULL, "1024.00 GB"},
        {18446744073709551615ULL, "17179869184.00 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(size_label(c.bytes), c.label) << c.bytes;
}

}  // namespace
}  // namespace sv
