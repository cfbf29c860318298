#pragma once
// Chooses the answer to one request.

#include "server/app_state.h"
#include "server/http_types.h"

namespace sv {

// For now only the media files: "/media/<id>" streams the file of that id;
// every other path is 404 "Not found".
HttpResponse route_request(AppState& state, HttpRequest& request);

}  // namespace sv
