#pragma once
// The routes under "/thumbnails/", "/display/" and "/media/": pictures and
// files of one media id.

#include <string_view>

#include "server/http_types.h"
#include "server/route_context.h"

namespace sv {

// The rest of `path` after `prefix`, with every further copy of the prefix
// at its start removed as well ("/media//media/x" gives "x").
std::string_view after_prefixes(std::string_view path, std::string_view prefix);

// The id of "/thumbnails/{id}" checked, cut of every trailing ".jpg" and
// checked again; nothing when either check fails.
std::optional<std::string> thumbnail_id(std::string_view id);

// The height of a display picture: "h" of the query, 1080 by default,
// rounded up to the next of 360, 480, 720, 1080, 1440 and 2160 (larger
// values give 2160).
std::uint32_t display_height(std::string_view url);

// While too many requests wait for pictures, a picture route asks the server
// to hold its request back (a reply with `park_until`, the end of the
// request's wait); once the wait is over, only a picture made already
// counts.

// "/thumbnails/{id}": the thumbnail's JPEG, else 404 "No thumbnail".
HttpResponse thumbnail_reply(const RouteContext& ctx, std::string_view id);

// "/display/{id}": the screen-sized JPEG of a photo; anything else (a video,
// a bad id, a failed render) streams the file itself.
HttpResponse display_reply(const RouteContext& ctx, std::string_view id);

// "/media/{id}": the file itself, with byte ranges.
HttpResponse media_reply(const RouteContext& ctx, std::string_view id);

}  // namespace sv
