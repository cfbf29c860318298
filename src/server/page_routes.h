#pragma once
// The replies that come from memory: the two pages, the built-in pictures,
// the program's icon and the QR code of the remote page's address.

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

// The program's icon, answered at "/favicon.ico" where browsers look for a
// page's icon.
HttpResponse page_icon_reply();

// An SVG QR code of "http://{host}:{port}/remote", else 500 "Could not build QR".
HttpResponse remote_qr_reply(const AppState& state);

}  // namespace sv
