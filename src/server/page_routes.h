#pragma once
// The replies that come from memory: the two pages, the built-in pictures
// and the QR code of the remote page's address.

#include <string_view>

#include "server/app_state.h"
#include "server/http_types.h"

namespace sv {

// The two pages' policy: they show no frames and no page may frame them.
inline constexpr std::string_view kPagePolicy = "frame-src 'none'; frame-ancestors 'none'";

// The dashboard page, not cached by the browser.
HttpResponse dashboard_reply();

// The phone remote page followed by one more CR LF.
HttpResponse remote_page_reply();

// The built-in picture of exactly this name, else 404 "Not found".
HttpResponse picture_reply(std::string_view name);

// An SVG QR code of "http://{host}:{port}/remote", else 500 "Could not build QR".
HttpResponse remote_qr_reply(const AppState& state);

}  // namespace sv
