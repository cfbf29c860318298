#pragma once
// One open WebSocket connection to the relay, as the session and the
// forwarder use it. Every call blocks until it is done; errors are texts.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sv {

struct RelayRead {
    enum class Kind { text, binary, closed, timeout, failed };
    Kind kind = Kind::failed;
    std::string data;   // the message (text or binary)
    std::string error;  // for failed
};

class RelayConnection {
public:
    virtual ~RelayConnection() = default;

    // Waits up to `timeout` for the next whole message. Pings are answered
    // with a pong of the same payload while reading, pongs are skipped. A
    // timeout keeps whatever part of a message has arrived for the next read.
    // A close message from the relay gives `closed`, however the relay's
    // connection ends after it; a fault in what the relay sent gives
    // `failed`. Either way the connection is over within the close wait of
    // the tunnel's timings, even when the relay keeps it open.
    virtual RelayRead read(std::chrono::milliseconds timeout) = 0;

    // Sends one text message; nothing, or the error text. A message that
    // the relay takes nothing of for the write limit of the tunnel's
    // timings, or that is still on its way when `keep_going` (set below)
    // answers false, is given up: the connection is ended and the error
    // text says why. The same holds for the two sends below.
    virtual std::optional<std::string> send_text(std::string_view text) = 0;

    // Sends one binary message made of a 4-byte big-endian id and a payload.
    virtual std::optional<std::string> send_frame(std::uint32_t id, const char* data, std::size_t size) = 0;

    // Sends a ping with this payload (at most 125 bytes).
    virtual std::optional<std::string> send_ping(std::string_view payload) = 0;

    // Asked while a send waits for the relay, at the read timeout's pace.
    virtual void set_keep_going(std::function<bool()> keep_going) = 0;

    // When something last came from the relay: any byte of a message, a
    // ping, a pong or a close, or the relay's acknowledgement of a piece of
    // an answer (text and binary messages; not of our pings).
    virtual std::chrono::steady_clock::time_point last_heard() = 0;

    // Sends a close message without a status code; gives the relay a short
    // moment to answer, never longer.
    virtual void close() = 0;
};

}  // namespace sv
