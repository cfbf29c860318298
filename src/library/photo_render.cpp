#include "library/photo_render.h"

#include <vips/vips.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "library/prep_plan.h"

namespace sv {
namespace fs = std::filesystem;

namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

bool library_ready = false;

// The loaders a photo may go through. libvips reads many more formats
// (some through large outside libraries); every other file goes to ffmpeg.
bool photo_loader(VipsSource* source) {
    const char* loader = vips_foreign_find_load_source(source);
    if (loader == nullptr) return false;
    const char* nickname = vips_nickname_find(g_type_from_name(loader));
    if (nickname == nullptr) return false;
    constexpr std::array<std::string_view, 4> photo_loaders = {"jpegload_source", "pngload_source", "gifload_source",
                                                               "webpload_source"};
    for (const std::string_view name : photo_loaders) {
        if (nickname == name) return true;
    }
    return false;
}

// Replaces `image` with the result of one operation; false when it failed.
template <class Operation>
bool apply(Owned<VipsImage>& image, Operation operation) {
    VipsImage* out = nullptr;
    if (operation(image.get(), &out) != 0) return false;
    image.reset(out);
    return true;
}

bool render(const fs::path& source, const fs::path& output, int width, int height, int quality) {
    const Owned<VipsSource> input(vips_source_new_from_file(source.c_str()));
    if (!input || !photo_loader(input.get())) return false;

    // Shrink-on-load, the orientation applied, the first frame only; the
    // decode is sequential, so only a few lines of the source are held.
    VipsImage* thumbnail = nullptr;
    if (vips_thumbnail_source(input.get(), &thumbnail, width, "height", height, "size", VIPS_SIZE_BOTH, nullptr) !=
        0) {
        return false;
    }
    Owned<VipsImage> image(thumbnail);

    if (vips_image_hasalpha(image.get()) &&
        !apply(image, [](VipsImage* in, VipsImage** out) {
            return vips_extract_band(in, out, 0, "n", in->Bands - 1, nullptr);
        })) {
        return false;
    }
    const VipsInterpretation space = vips_image_guess_interpretation(image.get());
    if (space != VIPS_INTERPRETATION_sRGB &&
        !apply(image, [space](VipsImage* in, VipsImage** out) {
            return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, "source_space", space, nullptr);
        })) {
        return false;
    }
    if (image->BandFmt != VIPS_FORMAT_UCHAR &&
        !apply(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); })) {
        return false;
    }

    const Owned<VipsTarget> target(vips_target_new_to_file(output.c_str()));
    if (!target) return false;
    // 4:2:0 chroma at every quality, as ffmpeg writes its JPEGs.
    return vips_jpegsave_target(image.get(), target.get(), "Q", quality, "strip", TRUE, "optimize_coding", TRUE,
                                "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON, nullptr) == 0;
}

}  // namespace

void start_picture_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("solvarine") != 0) return;
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        // Loaders that hand the file to large outside libraries (ImageMagick,
        // PDF renderers and the like) stay off.
        vips_block_untrusted_set(TRUE);
        library_ready = true;
    });
}

bool picture_library_kind(const fs::path& source) {
    const std::string extension = media_extension(source);
    return extension == ".jpg" || extension == ".jpeg" || extension == ".png" || extension == ".gif" ||
           extension == ".webp";
}

bool render_photo(const fs::path& source, const fs::path& output, int width, int height, int quality) {
    start_picture_library();
    if (!library_ready || width < 1 || height < 1) return false;
    const bool written = render(source, output, width, height, quality);
    if (!written) vips_error_clear();
    return written;
}

}  // namespace sv
