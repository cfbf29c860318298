#pragma once
// Performs one request that the relay handed over against this computer's
// own media server, and streams the answer back over the relay connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "relay/relay_connection.h"
#include "server/app_state.h"
#include "util/json_text.h"

namespace sv {

// How long the forwarder waits for the local server, and what stops it.
struct ForwardWatch {
    // The longest wait for each piece of the local answer.
    std::chrono::milliseconds local_read{30000};
    // While it waits, `keep_going` is asked this often; when it answers
    // false the request is given up at once and nothing more is sent for it.
    std::chrono::milliseconds look_every{2000};
    std::function<bool()> keep_going;
};

// Answers the "req" message with "head", body frames and "end", or with
// "err" when the request failed before its head. Returns an error text only
// when a message to the relay could not be sent or the body stopped coming;
// the session then ends.
//
// The relayed request carries no body, so none of its headers may announce
// one: "Content-Length" and "Transfer-Encoding" are not passed on.
//
// The local connection goes to 127.0.0.1 at `state.port`. Its local port is
// registered in `state.relayed_ports` while it is open, so the server counts
// the request as a remote client whatever the relay put in its headers.
std::optional<std::string> forward_request(AppState& state, RelayConnection& relay, const Json& message,
                                           const ForwardWatch& watch = {});

// What the relay is told of a local answer head.
struct AnswerHead {
    std::uint16_t status = 502;
    std::map<std::string, std::string> headers;
    std::optional<std::uint64_t> body_limit;  // from the last usable Content-Length
};
AnswerHead parse_answer_head(std::string_view bytes);

}  // namespace sv
