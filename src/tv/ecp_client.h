#pragma once
// The client side of Roku's External Control Protocol: plain HTTP/1.1 on TCP
// port 8060 of a set, one request per connection. Every call blocks, keeps
// no state and never throws: a failed exchange is an absent result or a
// message for the user.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sv {

inline constexpr std::uint16_t kEcpPort = 8060;

// The id of our companion channel on a set (the developer channel).
inline constexpr std::string_view kCompanionChannelId = "dev";

inline constexpr std::chrono::milliseconds kEcpConnectTimeout{400};
inline constexpr std::chrono::milliseconds kEcpReadTimeout{5000};   // each read
inline constexpr std::chrono::milliseconds kEcpWriteTimeout{5000};
inline constexpr std::size_t kEcpReplyLimit = 65536;
// The whole reading of one reply. A set that sends a byte now and then would
// otherwise hold its caller (and with it a discovery pass that every other
// caller waits for) for as long as it likes.
inline constexpr std::chrono::milliseconds kEcpReplyDeadline{20000};

struct EcpTimeouts {
    std::chrono::milliseconds connect = kEcpConnectTimeout;
    std::chrono::milliseconds read = kEcpReadTimeout;
    std::chrono::milliseconds write = kEcpWriteTimeout;
    std::chrono::milliseconds whole_reply = kEcpReplyDeadline;
};

// The outcome of an action on a set: no error means it succeeded.
struct EcpOutcome {
    std::optional<std::string> error;
    bool ok() const { return !error.has_value(); }
};

// The exact bytes of a request: request line, Host, "Connection: close",
// "Content-Length: 0" and the empty line, each ending in CR LF.
std::string ecp_request_text(std::string_view address, std::string_view method, std::string_view path,
                             std::uint16_t port = kEcpPort);

// Splits a reply (as text) into its body when its status line holds " 200"
// or " 204"; nothing for an empty reply or any other status. The body is
// what follows the first CR LF CR LF, else the whole text.
std::optional<std::string> ecp_reply_body(std::string_view reply);

// Sends one request to address:port and returns the reply body. The address
// must be a dotted IPv4 address or a bracketed IPv6 address: host names are
// never resolved and an address that carries a port is refused. At most the
// first 65,536 bytes of the reply are read; a read that stalls for 5 s, or
// reading for 20 s in all, ends the reading and what arrived is used.
std::optional<std::string> ecp_request(std::string_view address, std::string_view method, std::string_view path,
                                       std::uint16_t port = kEcpPort);
std::optional<std::string> ecp_request(std::string_view address, std::string_view method, std::string_view path,
                                       std::uint16_t port, const EcpTimeouts& timeouts);

// The id of the app in front of the set, from "/query/active-app".
std::optional<std::string> query_active_app(std::string_view address, std::uint16_t port = kEcpPort);

// Opens a channel with our server address, unless it is in front already.
EcpOutcome launch_channel(std::string_view address, std::string_view channel_id, std::string_view server_url,
                          std::uint16_t port = kEcpPort);

// Opens one media item on the set: through the running companion channel
// when it is in front, else by launching it with the item.
EcpOutcome cast_file(std::string_view address, std::string_view server_url, std::string_view media_id,
                     std::uint16_t port = kEcpPort);

// The version attribute that follows the companion channel's entry in
// "/query/apps".
std::optional<std::string> query_channel_version(std::string_view address, std::uint16_t port = kEcpPort);

// Texts found in replies with plain substring searches.
std::optional<std::string> active_app_id_in(std::string_view body);
std::optional<std::string> channel_version_in(std::string_view body, std::string_view channel_id);

}  // namespace sv
