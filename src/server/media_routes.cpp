#include "server/media_routes.h"

#include <chrono>
#include <filesystem>
#include <string>

#include "library/display_pictures.h"
#include "library/thumbnails.h"
#include "platform/files.h"
#include "server/file_streaming.h"
#include "server/request_helpers.h"
#include "server/responses.h"

namespace sv {
namespace {

HttpResponse jpeg_reply(std::string bytes) {
    HttpResponse response;
    response.headers = cors_headers();
    response.headers.push_back(make_header("Content-Type", "image/jpeg"));
    response.headers.push_back(make_header("Cache-Control", "public, max-age=86400"));
    response.body = std::move(bytes);
    return response;
}

// Until when the request may wait for its picture, and how long is left:
// nothing once the server has said its wait is over.
struct PictureWait {
    std::chrono::steady_clock::time_point deadline;
    std::chrono::milliseconds left{0};
};

PictureWait picture_wait(const RouteContext& ctx) {
    const auto now = std::chrono::steady_clock::now();
    PictureWait wait;
    wait.deadline = ctx.request.wait_deadline.value_or(now + picture_request_wait(ctx.state.library));
    if (!ctx.request.wait_over && wait.deadline > now) {
        wait.left = std::chrono::ceil<std::chrono::milliseconds>(wait.deadline - now);
    }
    return wait;
}

// Asks the server to hold the request back until a picture turn is free.
HttpResponse parked_reply(const PictureWait& wait) {
    HttpResponse response = text_response("Busy", 503);
    response.park_until = wait.deadline;
    return response;
}

}  // namespace

std::string_view after_prefixes(std::string_view path, std::string_view prefix) {
    while (path.starts_with(prefix)) path.remove_prefix(prefix.size());
    return path;
}

std::optional<std::string> thumbnail_id(std::string_view id) {
    auto valid = valid_media_id(id);
    if (!valid) return std::nullopt;
    std::string cut = *valid;
    while (cut.ends_with(".jpg")) cut.resize(cut.size() - 4);
    // What is left must pass the same test: "..jpg" must not become "."
    // and ".jpg" must not become the empty id.
    return valid_media_id(cut);
}

std::uint32_t display_height(std::string_view url) {
    // Rounded up to a screen height, so a photo has at most one cached
    // picture per rung however many heights clients ask for.
    static constexpr std::uint32_t ladder[] = {360, 480, 720, 1080, 1440, 2160};
    const std::uint64_t h = query_number(parse_query(url), "h", 1080);
    for (const std::uint32_t rung : ladder) {
        if (h <= rung) return rung;
    }
    return ladder[std::size(ladder) - 1];
}

HttpResponse thumbnail_reply(const RouteContext& ctx, std::string_view id) {
    const auto checked = thumbnail_id(id);
    if (!checked) return text_response("No thumbnail", 404);
    const PictureWait wait = picture_wait(ctx);
    const PictureFound found = find_thumbnail(ctx.state.library, *checked, wait.left);
    if (found.busy) return parked_reply(wait);
    if (!found.path) return text_response("No thumbnail", 404);
    auto bytes = read_file(*found.path);
    if (!bytes) return text_response("No thumbnail", 404);
    return jpeg_reply(std::move(*bytes));
}

HttpResponse display_reply(const RouteContext& ctx, std::string_view id) {
    if (const auto checked = valid_media_id(id)) {
        const PictureWait wait = picture_wait(ctx);
        const PictureFound found =
            find_display_image(ctx.state.library, *checked, display_height(ctx.request.target), wait.left);
        if (found.busy) return parked_reply(wait);
        if (found.path) {
            if (auto bytes = read_file(*found.path)) return jpeg_reply(std::move(*bytes));
        }
    }
    return serve_file(ctx.request, *ctx.state.library.registry, id);
}

HttpResponse media_reply(const RouteContext& ctx, std::string_view id) {
    return serve_file(ctx.request, *ctx.state.library.registry, id);
}

}  // namespace sv
