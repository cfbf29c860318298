#include "library/photo_render.h"

#include <vips/vips.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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
constexpr std::array<std::string_view, 4> photo_loaders = {"jpegload_source", "pngload_source", "gifload_source",
                                                           "webpload_source"};

// The photo loader that reads `source`, or empty.
std::string_view photo_loader(VipsSource* source) {
    const char* loader = vips_foreign_find_load_source(source);
    if (loader == nullptr) return {};
    const char* nickname = vips_nickname_find(g_type_from_name(loader));
    if (nickname == nullptr) return {};
    for (const std::string_view name : photo_loaders) {
        if (nickname == name) return name;
    }
    return {};
}

int int_field(VipsImage* image, const char* name) {
    int value = 0;
    if (vips_image_get_typeof(image, name) == 0 || vips_image_get_int(image, name, &value) != 0) return 0;
    return value;
}

// Whether the decoder holds the whole picture while it decodes: libjpeg
// keeps every coefficient of a progressive or multi-scan JPEG, an interlaced
// PNG is filled in over seven passes, a GIF frame is drawn on a full-size
// screen, and libwebp holds a lossless WebP whole even when it scales it
// down (lossy ones, which it decodes line by line, are not told apart).
bool decoded_whole(VipsImage* header, std::string_view loader) {
    if (loader == "gifload_source" || loader == "webpload_source") return true;
    return int_field(header, "interlaced") != 0 || int_field(header, "jpeg-multiscan") != 0;
}

struct Header {
    bool fits = false;
    bool has_profile = false;
    std::uint64_t cost = 0;
};

// Coded samples a progressive JPEG keeps per pixel: its chroma planes may
// be stored at a half or a quarter of the pixels.
double jpeg_samples_per_pixel(VipsImage* header) {
    const auto bands = static_cast<double>(header->Bands);
    const char* chroma = nullptr;
    if (vips_image_get_typeof(header, "jpeg-chroma-subsample") == 0 ||
        vips_image_get_string(header, "jpeg-chroma-subsample", &chroma) != 0 || chroma == nullptr) {
        return bands;
    }
    const std::string_view subsample = chroma;
    if (subsample == "4:2:0") return 1 + (bands - 1) / 4;
    if (subsample == "4:2:2" || subsample == "4:4:0") return 1 + (bands - 1) / 2;
    return bands;
}

// The memory a render takes at most, from the header: a decoder that holds
// the whole picture keeps about the picture's size (libjpeg two bytes a
// coded sample, a GIF frame and a WebP picture four bytes a pixel, an
// interlaced PNG its samples), and every render holds a few of its output
// lines and, for a photo turned by its orientation, the output whole.
// Measured peaks stay under these figures.
std::uint64_t decode_cost(VipsImage* header, std::string_view loader, bool whole, std::uint64_t box_pixels) {
    constexpr std::uint64_t mebibyte = 1024 * 1024;
    const auto width = static_cast<std::uint64_t>(vips_image_get_width(header));
    const auto pixels = width * static_cast<std::uint64_t>(vips_image_get_height(header));
    const auto sample_bytes = static_cast<std::uint64_t>(vips_format_sizeof(vips_image_get_format(header)));
    const auto bands = static_cast<std::uint64_t>(header->Bands);
    std::uint64_t cost = 24 * mebibyte + 6 * box_pixels + 32 * width * bands * sample_bytes;
    if (!whole) return cost;
    double per_pixel = 0.5;
    if (loader == "gifload_source") {
        per_pixel += 4.5;
    } else if (loader == "webpload_source") {
        per_pixel += 4;
    } else if (loader == "jpegload_source") {
        per_pixel += 2 * jpeg_samples_per_pixel(header);
    } else {
        per_pixel += static_cast<double>(bands * sample_bytes);
    }
    return cost + static_cast<std::uint64_t>(per_pixel * static_cast<double>(pixels));
}

// What the header says, read without decoding any pixel. The size is that
// of the first frame (for a GIF, the screen, which grows to hold a frame
// placed beyond it).
std::optional<Header> read_header(VipsSource* input, std::string_view loader, std::uint64_t box_pixels) {
    const Owned<VipsImage> header(vips_image_new_from_source(input, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!header) return std::nullopt;
    const auto pixels = static_cast<std::uint64_t>(vips_image_get_width(header.get())) *
                        static_cast<std::uint64_t>(vips_image_get_height(header.get()));
    const bool whole = decoded_whole(header.get(), loader);
    const std::uint64_t limit = whole ? whole_picture_pixel_limit : streamed_picture_pixel_limit;
    return Header{pixels <= limit, vips_image_get_typeof(header.get(), VIPS_META_ICC_NAME) != 0,
                  decode_cost(header.get(), loader, whole, box_pixels)};
}

// Stops the computation of an image once its time is up; libvips asks
// between strips of the output.
struct Deadline {
    std::chrono::steady_clock::time_point at;
    std::atomic<bool> passed{false};
};

void stop_when_late(VipsImage* image, VipsProgress* /*progress*/, gpointer data) {
    auto* deadline = static_cast<Deadline*>(data);
    if (std::chrono::steady_clock::now() < deadline->at) return;
    deadline->passed = true;
    vips_image_set_kill(image, TRUE);
}

// Replaces `image` with the result of one operation; false when it failed.
template <class Operation>
bool apply(Owned<VipsImage>& image, Operation operation) {
    VipsImage* out = nullptr;
    if (operation(image.get(), &out) != 0) return false;
    image.reset(out);
    return true;
}

PhotoRender render(const fs::path& source, const fs::path& output, int width, int height, int quality,
                   std::chrono::milliseconds time_limit, const PhotoRenderTurn& turn) {
    const Owned<VipsSource> input(vips_source_new_from_file(source.c_str()));
    if (!input) return PhotoRender::failed;
    const std::string_view loader = photo_loader(input.get());
    if (loader.empty()) return PhotoRender::failed;
    const auto box_pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::optional<Header> header = read_header(input.get(), loader, box_pixels);
    if (!header) return PhotoRender::failed;
    if (!header->fits) return PhotoRender::too_large;
    if (turn.begin && !turn.begin(header->cost)) return PhotoRender::not_finished;

    // The render's own time limit, or the deadline when that comes first.
    Deadline deadline;
    deadline.at = std::chrono::steady_clock::now() + time_limit;
    const bool stopped_early = turn.deadline && *turn.deadline < deadline.at;
    if (stopped_early) deadline.at = *turn.deadline;
    const PhotoRender late = stopped_early ? PhotoRender::not_finished : PhotoRender::too_slow;

    // Shrink-on-load, the orientation applied, the first frame only, and a
    // colour profile converted to the built-in sRGB one (photos without one
    // are taken as sRGB already). The decode is sequential: of a picture
    // decoded line by line only a few lines are held.
    VipsImage* thumbnail = nullptr;
    const int made = header->has_profile
                         ? vips_thumbnail_source(input.get(), &thumbnail, width, "height", height, "size",
                                                 VIPS_SIZE_BOTH, "export_profile", "srgb", nullptr)
                         : vips_thumbnail_source(input.get(), &thumbnail, width, "height", height, "size",
                                                 VIPS_SIZE_BOTH, nullptr);
    if (made != 0) return PhotoRender::failed;
    Owned<VipsImage> image(thumbnail);

    if (vips_image_hasalpha(image.get()) &&
        !apply(image, [](VipsImage* in, VipsImage** out) {
            return vips_extract_band(in, out, 0, "n", in->Bands - 1, nullptr);
        })) {
        return PhotoRender::failed;
    }
    const VipsInterpretation space = vips_image_guess_interpretation(image.get());
    if (space != VIPS_INTERPRETATION_sRGB &&
        !apply(image, [space](VipsImage* in, VipsImage** out) {
            return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, "source_space", space, nullptr);
        })) {
        return PhotoRender::failed;
    }
    if (image->BandFmt != VIPS_FORMAT_UCHAR &&
        !apply(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); })) {
        return PhotoRender::failed;
    }

    const Owned<VipsTarget> target(vips_target_new_to_file(output.c_str()));
    if (!target) return PhotoRender::failed;
    vips_image_set_progress(image.get(), TRUE);
    const gulong watch = g_signal_connect(image.get(), "eval", G_CALLBACK(stop_when_late), &deadline);
    // 4:2:0 chroma at every quality, as ffmpeg writes its JPEGs.
    const bool saved = vips_jpegsave_target(image.get(), target.get(), "Q", quality, "strip", TRUE,
                                            "optimize_coding", TRUE, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON,
                                            nullptr) == 0;
    g_signal_handler_disconnect(image.get(), watch);
    if (saved) return PhotoRender::written;
    return deadline.passed ? late : PhotoRender::failed;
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

PhotoRender render_photo(const fs::path& source, const fs::path& output, int width, int height, int quality,
                         std::chrono::milliseconds time_limit, const PhotoRenderTurn& turn) {
    start_picture_library();
    if (!library_ready || width < 1 || height < 1) return PhotoRender::failed;
    const PhotoRender result = render(source, output, width, height, quality, time_limit, turn);
    if (result != PhotoRender::written) vips_error_clear();
    return result;
}

}  // namespace sv
