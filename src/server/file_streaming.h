#pragma once
// Sending the file of one media id, whole or one byte range at a time, so
// that players can seek.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/scan_records.h"
#include "server/http_types.h"
#include "util/guarded.h"

namespace sv {

// At most this many bytes go out in one ranged reply.
inline constexpr std::uint64_t max_range_bytes = 8 * 1024 * 1024;

// The id cleaned for use: the text before the first "?", trimmed of white
// space, when it is 1 to 128 characters of A-Z a-z 0-9 . _ - and neither
// "." nor ".."; nothing otherwise.
std::optional<std::string> valid_media_id(std::string_view id);

// Answers a request for the file of `id`: the prepared copy when there is
// one, else the source; the whole file, or the range the "Range" header asks
// for (at most max_range_bytes of it).
HttpResponse serve_file(const HttpRequest& request, const Guarded<PrepRegistry>& registry,
                        std::string_view id);

}  // namespace sv
