#pragma once
// The SSDP search for Roku sets: an M-SEARCH for "roku:ecp" sent twice, then
// every sender whose reply mentions Roku becomes a candidate address.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

inline constexpr std::string_view kSsdpGroup = "239.255.255.250";
inline constexpr std::uint16_t kSsdpPort = 1900;
inline constexpr std::chrono::milliseconds kSsdpListenWindow{1200};
inline constexpr std::chrono::milliseconds kSsdpReceiveTimeout{300};

// Where the search is sent and how long replies are awaited.
struct SsdpTarget {
    std::string address = std::string(kSsdpGroup);
    std::uint16_t port = kSsdpPort;
    std::chrono::milliseconds listen_window = kSsdpListenWindow;
};

// The 94-byte search message.
std::string ssdp_search_message();

// True when the reply, lower-cased by Unicode rules, contains "roku".
bool ssdp_reply_mentions_roku(std::string_view datagram);

// Sends the search and collects the distinct IPv4 addresses of the senders
// that answered, in the order of their first reply. Never fails: a socket
// that cannot be made or a send that fails gives no candidates.
std::vector<std::string> ssdp_search(const SsdpTarget& target = {});

}  // namespace sv
