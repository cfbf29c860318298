/*
 * Measures or joins a reply's in-memory body, with shared texts taking precedence over `body` and
 * any file region ignored.
 */
#include "server/http_types.h"

namespace sv {

std::uint64_t body_length(const HttpResponse& response) {
    if (response.shared_body.empty()) return response.body.size();
    std::uint64_t length = 0;
    // Parts must be non-null; texts of 3 and 5 bytes give 8.
    for (const auto& part : response.shared_body) length += part->size();
    return length;
}

std::string body_text(const HttpResponse& response) {
    if (response.shared_body.empty()) return response.body;
    std::string text;
    // Reserving the total first spares the appends any reallocation.
    text.reserve(body_length(response));
    for (const auto& part : response.shared_body) text += *part;
    return text;
}

}  // namespace sv
