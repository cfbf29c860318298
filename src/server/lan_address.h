#pragma once
// Choosing the LAN address that televisions are told to use.

#include <optional>
#include <string>
#include <vector>

#include "platform/network_adapters.h"

namespace sv {

// Picks from (friendly name, address) pairs in the system's order: private
// IPv4 addresses only, virtual adapters skipped, Wi-Fi before Ethernet before
// anything else, the first of equal rank winning. Nothing when none qualifies.
std::optional<std::string> choose_lan_address(const std::vector<AdapterAddress>& adapters);

// The address of the default route's adapter, else "127.0.0.1".
std::string fallback_lan_address();

// choose_lan_address over this computer's adapters, else the fallback.
std::string choose_lan_address();

}  // namespace sv
