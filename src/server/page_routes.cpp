/*
 * Builds replies from content held in memory, without reading files here. Successful replies go
 * through bytes_reply, which sets the cross-origin headers, type and cache rule; the HTML pages
 * pass through page_reply on the way, which adds the frame policy. Failures are short plain texts
 * instead.
 */
#include "server/page_routes.h"

#include <string>

#include "server/compiled_assets.h"
#include "server/compiled_pages.h"
#include "server/remote_qr.h"
#include "server/responses.h"

namespace sv {
namespace {

HttpResponse bytes_reply(std::string body, std::string_view type, std::string_view cache) {
    HttpResponse response;
    response.status = 200;
    response.headers = cors_headers();
    response.headers.push_back(make_header("Content-Type", type));
    response.headers.push_back(make_header("Cache-Control", cache));
    response.body = std::move(body);
    return response;
}

// Our pages frame nothing and are framed by no one: a page elsewhere cannot
// show them inside its own to catch their clicks.
HttpResponse page_reply(std::string body, std::string_view cache) {
    HttpResponse response = bytes_reply(std::move(body), "text/html; charset=utf-8", cache);
    response.headers.push_back(make_header("Content-Security-Policy", kPagePolicy));
    return response;
}

}  // namespace

HttpResponse dashboard_reply() {
    // "no-store" forbids keeping a copy at all, while the remote page's "no-cache" allows one that
    // is checked with the server before reuse.
    return page_reply(std::string(dashboard_page()), "no-store");
}

HttpResponse remote_page_reply() {
    std::string page(remote_page());
    page += "\r\n";
    return page_reply(std::move(page), "no-cache");
}

HttpResponse picture_reply(std::string_view name) {
    const auto picture = compiled_picture(name);
    if (!picture) return text_response("Not found", 404);
    // 86400 seconds is one day, so a browser may go on showing a replaced picture for that long.
    return bytes_reply(std::string(*picture), "image/png", "public, max-age=86400");
}

HttpResponse page_icon_reply() {
    return bytes_reply(std::string(compiled_page_icon()), "image/png", "public, max-age=86400");
}

HttpResponse remote_qr_reply(const AppState& state) {
    const std::string address = server_url(state) + "/remote";
    auto svg = remote_qr_svg(address);
    if (!svg) return text_response("Could not build QR", 500);
    // The code depends on the current host and port, so a stored copy must be checked before
    // reuse.
    return bytes_reply(std::move(*svg), "image/svg+xml", "no-cache");
}

}  // namespace sv
