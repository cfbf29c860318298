#pragma once
// Finding the Roku sets on the local network and keeping the known-TV list.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tv/ecp_client.h"
#include "tv/roku_device.h"
#include "tv/ssdp_search.h"
#include "tv/tv_state.h"

namespace sv {

inline constexpr unsigned kSweepWorkers = 48;
inline constexpr unsigned kMaxProbeThreads = 32;

// Where discovery looks. The defaults are the real network's values; tests
// aim them at loopback.
struct DiscoveryOptions {
    SsdpTarget ssdp;
    std::uint16_t ecp_port = kEcpPort;
    unsigned sweep_first = 1;   // host numbers of the /24 that the sweep tries
    unsigned sweep_last = 254;
    unsigned sweep_workers = kSweepWorkers;
    unsigned max_probe_threads = kMaxProbeThreads;
};

// The addresses a.b.c.first to a.b.c.last of the /24 of a dotted IPv4 host
// address whose port accepts a TCP connection within 400 ms, in the order the
// connections succeeded. Empty when the host text is not a dotted address.
std::vector<std::string> sweep_subnet(std::string_view host, const DiscoveryOptions& options = {});

// A record for the set at the address, or nothing when no Roku set answers
// there with its device information.
std::optional<RokuDevice> probe_roku(std::string_view address, std::string_view channel_id,
                                     std::uint16_t port = kEcpPort);

// The records of those addresses that are Roku sets, in the order in which
// their probes finished. At most max_probe_threads probes run at once.
std::vector<RokuDevice> probe_addresses(const std::vector<std::string>& addresses,
                                        const DiscoveryOptions& options = {});

// Name order: both lower-cased by Unicode rules, then byte by byte.
bool name_less_ignore_case(std::string_view a, std::string_view b);
void sort_devices_by_name(std::vector<RokuDevice>& devices);
// Drops every record whose ip equals that of the record kept just before it.
void dedup_devices_by_ip(std::vector<RokuDevice>& devices);

// One full discovery (search, sweep when the search yields no set, probes,
// order) that stores the list in state.rokus and returns it. The sweep tries
// the /24 of host (this server's address). While a pass runs, further callers
// wait for it and get its result.
std::vector<RokuDevice> refresh_rokus(const TvState& state, std::string_view host,
                                      const DiscoveryOptions& options = {});

// True while a discovery pass is running for this state.
bool discovery_running(const TvState& state);

// A copy of the known-TV list.
std::vector<RokuDevice> rokus_snapshot(const TvState& state);

// The body of the start-up discovery thread.
void discovery_thread(TvState state, std::string host);

}  // namespace sv
