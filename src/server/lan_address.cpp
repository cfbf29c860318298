/*
 * Settles on one IPv4 address for the local network. The overload without arguments lists the
 * adapters and hands them to the other one, which filters and ranks them in a single pass. If the
 * listing fails or nothing qualifies, the default route's address is used, and loopback after
 * that.
 */
#include "server/lan_address.h"

#include <array>
#include <string_view>

#include "platform/address_text.h"
#include "util/unicode.h"

namespace sv {
namespace {

bool is_private(const std::array<unsigned char, 4>& a) {
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (text.find(w) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> choose_lan_address(const std::vector<AdapterAddress>& adapters) {
    std::optional<std::string> choice;
    int choice_rank = 0;
    for (const AdapterAddress& adapter : adapters) {
        const auto octets = ipv4_address_bytes(adapter.address);
        if (!octets) continue;  // IPv6 or not an address
        if ((*octets)[0] == 127 || ((*octets)[0] == 169 && (*octets)[1] == 254)) continue;
        if (!is_private(*octets)) continue;
        const std::string name = unicode_lower(adapter.name);
        // This must come before the ranking: "vEthernet (WSL)" also contains "ethernet" and would
        // otherwise get rank 1.
        if (contains_any(name, {"wsl", "vethernet", "docker", "hyper-v", "virtualbox", "vmware", "tailscale",
                                "zerotier", "veth", "virbr", "br-", "vboxnet", "lxc", "podman"})) {
            continue;
        }
        const int rank = contains_any(name, {"wi-fi", "wifi", "wlan"})  ? 0
                         : contains_any(name, {"ethernet", "eth"}) ? 1
                                                                   : 2;
        // The test for an empty choice is needed because choice_rank starts at 0, which no rank is
        // below.
        if (!choice || rank < choice_rank) {
            choice = adapter.address;
            choice_rank = rank;
        }
    }
    return choice;
}

std::string fallback_lan_address() { return default_route_ipv4().value_or("127.0.0.1"); }

std::string choose_lan_address() {
    if (const auto adapters = list_adapter_addresses()) {
        if (auto chosen = choose_lan_address(*adapters)) return *chosen;
    }
    return fallback_lan_address();
}

}  // namespace sv
