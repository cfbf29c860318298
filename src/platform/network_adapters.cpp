/*
 * Lists adapter addresses from getifaddrs and names the adapters by what /sys/class/net shows
 * about them. The address of the default route takes two steps: the kernel's routing table gives
 * the interface, then the address list gives that interface's IPv4 address. Both walks copy their
 * text out before the list is freed.
 */
#include "platform/network_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <filesystem>
#include <sstream>

#include "platform/files.h"

namespace sv {
namespace fs = std::filesystem;

std::string friendly_adapter_name(const std::string& interface_name) {
    const fs::path sys = fs::path("/sys/class/net") / interface_name;
    std::error_code ec;
    // Wireless is asked first because a wireless adapter usually has a "device" entry too and
    // would pass for Ethernet. The loopback "lo" has neither and keeps its bare name.
    if (fs::exists(sys / "wireless", ec)) return "Wi-Fi (" + interface_name + ")";
    if (fs::exists(sys / "device", ec)) return "Ethernet (" + interface_name + ")";
    return interface_name;
}

namespace {

std::optional<std::string> address_text(const sockaddr* sa) {
    // Sized for the longest IPv6 text with its NUL, so IPv4 fits as well.
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        if (!inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return std::nullopt;
        return std::string(buf);
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (!inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf)) return std::nullopt;
        return std::string(buf);
    }
    return std::nullopt;
}

// Name of the interface that carries the IPv4 default route, from the
// kernel's routing table.
std::optional<std::string> default_route_interface() {
    const auto table = read_file("/proc/net/route");
    if (!table) return std::nullopt;
    std::istringstream in(*table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        // The mask is the eighth column; the ones between are read only to reach it. A shorter
        // line is skipped.
        if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        if (destination == "00000000" && mask == "00000000") return iface;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<AdapterAddress>> list_adapter_addresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::vector<AdapterAddress> out;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // getifaddrs may list an interface without an address, leaving this pointer null.
        if (!it->ifa_addr || !(it->ifa_flags & IFF_UP)) continue;
        auto text = address_text(it->ifa_addr);
        // Entries of other families, such as link-layer ones, have no text here and are passed
        // over.
        if (!text) continue;
        out.push_back({friendly_adapter_name(it->ifa_name), *text});
    }
    freeifaddrs(list);
    return out;
}

std::optional<std::string> default_route_ipv4() {
    const auto iface = default_route_interface();
    if (!iface) return std::nullopt;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
        if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET && *iface == it->ifa_name) {
            found = address_text(it->ifa_addr);
        }
    }
    freeifaddrs(list);
    return found;
}

}  // namespace sv
