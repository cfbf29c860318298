#pragma once
// The relay's WebSocket address, worked out from the online service's API
// base address, and the check that keeps the account secret off plain ws.

#include <optional>
#include <string>
#include <string_view>

namespace sv {

// "https://api.example" gives "wss://relay.example/tunnel"; an empty base
// stands for the built-in default API address. Comparisons are exact.
std::string relay_url(std::string_view api_base);

// The parts of a ws or wss address.
struct RelayAddress {
    bool tls = false;    // wss
    std::string host;    // without brackets for IPv6
    std::string port;    // "80" / "443" when not written
    std::string target;  // path and query, "/" when empty
    bool port_written = false;
};

// Parses a ws or wss address (scheme in any letter case); an error text for
// anything else.
struct ParsedRelayAddress {
    std::optional<RelayAddress> address;
    std::string error;
};
ParsedRelayAddress parse_relay_address(std::string_view url);

// True for a host name or address text that means this computer:
// "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

}  // namespace sv
