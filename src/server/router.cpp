#include "server/router.h"

#include <string_view>

#include "server/file_streaming.h"
#include "server/responses.h"

namespace sv {

HttpResponse route_request(AppState& state, HttpRequest& request) {
    constexpr std::string_view media = "/media/";
    const std::string_view target = request.target;
    if (target.starts_with(media)) {
        return serve_file(request, *state.registry, target.substr(media.size()));
    }
    return text_response("Not found", 404);
}

}  // namespace sv
