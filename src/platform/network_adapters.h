#pragma once
// The computer's network adapters as the user would name them.

#include <optional>
#include <string>
#include <vector>

namespace sv {

struct AdapterAddress {
    std::string name;     // friendly name, e.g. "Wi-Fi (wlp2s0)"
    std::string address;  // address text, IPv4 dotted-decimal or IPv6
};

// Every unicast address of every adapter that is up, in the system's order.
// Nothing when the query itself fails.
std::optional<std::vector<AdapterAddress>> list_adapter_addresses();

// The IPv4 address of the adapter that carries the IPv4 default route.
std::optional<std::string> default_route_ipv4();

// "Wi-Fi (IF)" for a wireless device, "Ethernet (IF)" for another physical
// device, else IF itself.
std::string friendly_adapter_name(const std::string& interface_name);

}  // namespace sv
