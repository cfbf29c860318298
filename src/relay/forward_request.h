#pragma once
// Performs one request that the relay handed over against this computer's
// own media server, and streams the answer back over the relay connection.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "relay/relay_connection.h"
#include "server/app_state.h"
#include "util/json_text.h"

namespace sv {

// Answers the "req" message with "head", body frames and "end", or with
// "err" when the request failed before its head. Returns an error text only
// when a message to the relay could not be sent or the body stopped coming;
// the session then ends.
//
// The local connection goes to 127.0.0.1 at `state.port`. Its local port is
// registered in `state.relayed_ports` while it is open, so the server counts
// the request as a remote client whatever the relay put in its headers.
std::optional<std::string> forward_request(AppState& state, RelayConnection& relay, const Json& message,
                                           std::chrono::milliseconds local_read = std::chrono::seconds(30));

// What the relay is told of a local answer head.
struct AnswerHead {
    std::uint16_t status = 502;
    std::map<std::string, std::string> headers;
    std::optional<std::uint64_t> body_limit;  // from the last usable Content-Length
};
AnswerHead parse_answer_head(std::string_view bytes);

}  // namespace sv
