#include "server/action_routes.h"

namespace sv {

std::optional<HttpResponse> answer_action_route(const RouteContext&) { return std::nullopt; }

}  // namespace sv
