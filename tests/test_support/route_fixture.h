#pragma once
// Calling the action routes through the router: a POST from an injected
// peer (its client kind worked out the router's way), and a state whose
// settings live in a temporary data folder.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "server/app_state.h"
#include "server/router.h"
#include "test_support/temp_dir.h"
#include "util/json_text.h"

namespace sv::test {

inline constexpr const char* kLocalPeer = "127.0.0.1";
// Only ever written into requests as text: nothing is sent to it.
inline constexpr const char* kPhonePeer = "192.168.1.40";

struct RouteCall {
    std::string path;
    std::string body;
    std::string peer = kLocalPeer;
    std::uint16_t peer_port = 50000;
    std::vector<HttpHeader> headers = {{"Host", "127.0.0.1:8080"}};
};

inline std::optional<HttpResponse> call_route(AppState& state, const RouteCall& call) {
    HttpRequest request;
    request.method = "POST";
    request.target = call.path;
    request.peer_address = call.peer;
    request.peer_port = call.peer_port;
    request.headers = call.headers;
    request.body = call.body;
    return route_request(state, request);
}

// The reply parsed as JSON; fails the test for anything but a 200 JSON reply.
inline Json call_json(AppState& state, const RouteCall& call) {
    const std::optional<HttpResponse> reply = call_route(state, call);
    EXPECT_EQ(reply->status, 200) << call.path;
    Json value = Json::parse(reply->body, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << reply->body;
    return value;
}

inline Json error_json(std::string message) { return Json{{"message", std::move(message)}, {"status", "error"}}; }

inline std::optional<std::string> header_value(const HttpResponse& reply, const std::string& name) {
    for (const auto& h : reply.headers) {
        if (h.name == name) return h.value;
    }
    return std::nullopt;
}

// A state whose config.json lives in its own temporary folder.
struct RouteStateFixture : ::testing::Test {
    TempDir dir;
    AppState state;
    RouteStateFixture() { state.library.config_path = dir / "config.json"; }

    Json post(const std::string& path, const std::string& body) { return call_json(state, {path, body}); }
    Json post(const std::string& path, const char* body) { return post(path, std::string(body)); }
    Json post(const std::string& path, const Json& body) { return call_json(state, {path, json_text(body)}); }
};

}  // namespace sv::test
