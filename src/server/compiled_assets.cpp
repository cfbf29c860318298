/*
 * Holds the pictures and the page icon as bytes inside the program and hands them out as views,
 * without copying. Embedding a picture defines a start and an end symbol; one table pairs these
 * with the file name, and both the lookup and the list of names work from that table. The page
 * icon stands outside it and has its own function.
 */
#include "server/compiled_assets.h"

#include "server/embed_file.h"

#include <array>

// The PNG files under assets/pictures/ are copied into the program's
// read-only data by the assembler (.incbin), so the build needs no generated
// byte arrays. The build gives this file the folder's absolute path and
// rebuilds it when a picture changes.
#ifndef SOLVARINE_ASSETS_DIR
#error "SOLVARINE_ASSETS_DIR must name the folder that holds the picture files"
#endif

#ifndef SOLVARINE_PAGE_ICON
#error "SOLVARINE_PAGE_ICON must name the program's icon (a PNG file)"
#endif

// Adjacent string literals join into one path, so `file` must be a literal and not a variable.
#define SV_EMBED_PICTURE(sym, file) SV_EMBED_FILE(sym, SOLVARINE_ASSETS_DIR "/" file)

// A new picture needs a line here and an entry with the same symbol and file name in the table
// below.
SV_EMBED_PICTURE(sv_picture_wi_fi, "wi-fi.png");
SV_EMBED_PICTURE(sv_picture_photos, "photos.png");
SV_EMBED_PICTURE(sv_picture_shared, "shared.png");
SV_EMBED_PICTURE(sv_picture_videos, "videos.png");
SV_EMBED_PICTURE(sv_picture_settings, "settings.png");
SV_EMBED_PICTURE(sv_picture_preparing, "preparing.png");
SV_EMBED_PICTURE(sv_picture_arrow_down, "arrow-down.png");
SV_EMBED_PICTURE(sv_picture_ready_to_watch, "ready-to-watch.png");
SV_EMBED_PICTURE(sv_picture_logo, "solvarinetv-logo.png");
SV_EMBED_PICTURE(sv_picture_background, "windows-main-screen-background.png");
SV_EMBED_PICTURE(sv_picture_background_glow, "windows-main-screen-background-glow.png");
SV_EMBED_FILE(sv_page_icon, SOLVARINE_PAGE_ICON);

namespace sv {
namespace {

// `end` points just past the last byte, so the length is end - start.
struct Picture {
    std::string_view name;
    const char* start;
    const char* end;
};

// Pastes the suffixes onto the symbol: sv_picture_logo becomes sv_picture_logo_start and
// sv_picture_logo_end.
#define SV_PICTURE_ENTRY(sym, file) Picture{file, sym##_start, sym##_end}

// The count is written out: one entry too many does not compile, but one too few does and leaves a
// last record with an empty name and null pointers. Change the number along with the entries.
const std::array<Picture, 11> pictures = {
    SV_PICTURE_ENTRY(sv_picture_wi_fi, "wi-fi.png"),
    SV_PICTURE_ENTRY(sv_picture_photos, "photos.png"),
    SV_PICTURE_ENTRY(sv_picture_shared, "shared.png"),
    SV_PICTURE_ENTRY(sv_picture_videos, "videos.png"),
    SV_PICTURE_ENTRY(sv_picture_settings, "settings.png"),
    SV_PICTURE_ENTRY(sv_picture_preparing, "preparing.png"),
    SV_PICTURE_ENTRY(sv_picture_arrow_down, "arrow-down.png"),
    SV_PICTURE_ENTRY(sv_picture_ready_to_watch, "ready-to-watch.png"),
    SV_PICTURE_ENTRY(sv_picture_logo, "solvarinetv-logo.png"),
    SV_PICTURE_ENTRY(sv_picture_background, "windows-main-screen-background.png"),
    SV_PICTURE_ENTRY(sv_picture_background_glow, "windows-main-screen-background-glow.png"),
};

// The names in the same order, for callers that list them.
const std::array<std::string_view, pictures.size()> picture_names = [] {
    // Built from the table, so the two cannot drift apart; the table must stay defined above,
    // since objects in one source file are initialized in order.
    std::array<std::string_view, pictures.size()> names{};
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        names[i] = pictures[i].name;
    }
    return names;
}();

}  // namespace

std::span<const std::string_view> compiled_picture_names() {
    return picture_names;
}

std::string_view compiled_page_icon() {
    return std::string_view(sv_page_icon_start, static_cast<std::size_t>(sv_page_icon_end - sv_page_icon_start));
}

std::optional<std::string_view> compiled_picture(std::string_view name) {
    for (const auto& picture : pictures) {
        // The full file name must match, letter case included: "solvarinetv-logo.png" is found,
        // "logo.png" is not.
        if (picture.name == name) {
            return std::string_view(picture.start, static_cast<std::size_t>(picture.end - picture.start));
        }
    }
    return std::nullopt;
}

}  // namespace sv
