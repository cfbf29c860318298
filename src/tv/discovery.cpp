/*
 * Finds the Rokus on the local network and keeps the shared list of them up to date. A pass first
 * asks by SSDP, and only when that leads to no device does it try the ECP port on the host's
 * neighbouring addresses; each address found is then probed over HTTP. Worker threads take jobs
 * from a WorkList and put results in a ResultList, and both must outlive the join. refresh_rokus
 * lets one pass run at a time, and callers who come meanwhile share its outcome.
 */
#include "tv/discovery.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "tv/discovery_gate.h"
#include "tv/ipv4_text.h"
#include "tv/tcp_probe.h"
#include "tv/xml_text.h"
#include "util/unicode.h"

namespace sv {

namespace {

// Runs `work` on up to `count` threads and waits for all of them. A thread
// that cannot be started is simply missing; when none starts, the caller
// does the work itself, so the work always gets done.
template <typename Work>
void run_on_threads(std::size_t count, const Work& work) {
    // `work` must not let an exception out, since one leaving a thread's function ends the whole
    // program; the workers below therefore catch everything.
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        try {
            threads.emplace_back(work);
        } catch (...) {
            // The threads already started share one queue, so they also do the work of those that
            // couldn't be started.
            break;
        }
    }
    if (threads.empty()) work();
    // The workers hold references to the caller's locals, so this function may not return before
    // every thread has ended.
    for (auto& thread : threads) thread.join();
}

// A list of jobs that worker threads take one at a time.
template <typename T>
class WorkList {
public:
    explicit WorkList(std::vector<T> items) : items_(std::move(items)) {}

    std::optional<T> take() {
        std::lock_guard lock(mutex_);
        if (next_ >= items_.size()) return std::nullopt;
        // Picking the item and moving on happen under one lock, so no two workers get the same
        // job.
        return items_[next_++];
    }

private:
    std::mutex mutex_;
    std::vector<T> items_;
    std::size_t next_ = 0;
};

// Results appended by worker threads in the order they arrive.
template <typename T>
class ResultList {
public:
    void add(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    // Empties the list; called once the workers have been joined, so nothing is added afterwards.
    std::vector<T> take_all() {
        std::lock_guard lock(mutex_);
        return std::move(items_);
    }

private:
    std::mutex mutex_;
    std::vector<T> items_;
};

void port_sweep_worker(WorkList<unsigned>& queue, ResultList<std::string>& open,
                       const std::array<unsigned char, 4>& base, std::uint16_t port) {
    try {
        while (const auto host_number = queue.take()) {
            auto address = base;
            // Only the last of the four numbers changes, so the sweep stays among the addresses
            // that share the host's first three.
            address[3] = static_cast<unsigned char>(*host_number);
            const std::string text = dotted_ipv4_text(address);
            if (tcp_port_open(text, port, kEcpConnectTimeout)) open.add(text);
        }
    } catch (...) {
        // A worker that fails contributes what it added so far.
    }
}

void device_info_probe_thread(WorkList<std::string>& queue, ResultList<RokuDevice>& found,
                              std::string_view channel_id, std::uint16_t port) {
    // The try encloses the whole loop: an exception ends this worker, and the addresses still
    // queued are left to the others.
    try {
        while (const auto address = queue.take()) {
            if (auto device = probe_roku(*address, channel_id, port)) found.add(std::move(*device));
        }
    } catch (...) {
        // A failed probe contributes nothing.
    }
}

std::vector<RokuDevice> discover_once(std::string_view host, const DiscoveryOptions& options) {
    try {
        std::vector<RokuDevice> devices = probe_addresses(ssdp_search(options.ssdp), options);
        // Tests the devices, not the addresses: the sweep also runs when SSDP gave addresses but
        // none of them proved to be a Roku.
        if (devices.empty()) devices = probe_addresses(sweep_subnet(host, options), options);
        sort_devices_by_name(devices);
        dedup_devices_by_ip(devices);
        return devices;
    } catch (...) {
        // Nothing may escape from here. refresh_rokus has already marked the pass as running, and
        // an exception would leave it so, with later callers waiting for good.
        return {};
    }
}

}  // namespace

std::vector<std::string> sweep_subnet(std::string_view host, const DiscoveryOptions& options) {
    const auto base = parse_dotted_ipv4(host);
    // A host that isn't a dotted IPv4 address gives no range to sweep.
    if (!base) return {};
    const unsigned first = std::max(options.sweep_first, 1u);
    // Keeps the range within 1 to 254, so options of 0 to 300 sweep 1 to 254 and leave out the
    // numbers 0 and 255.
    const unsigned last = std::min(options.sweep_last, 254u);
    if (first > last) return {};
    std::vector<unsigned> numbers;
    for (unsigned n = first; n <= last; ++n) numbers.push_back(n);

    WorkList<unsigned> queue(std::move(numbers));
    ResultList<std::string> open;
    const std::uint16_t port = options.ecp_port;
    run_on_threads(std::max(options.sweep_workers, 1u),
                   [&] { port_sweep_worker(queue, open, *base, port); });
    return open.take_all();
}

std::optional<RokuDevice> probe_roku(std::string_view address, std::string_view channel_id, std::uint16_t port) {
    const auto info = ecp_request(address, "GET", "/query/device-info", port);
    // Something other than a Roku may answer on this port, so the reply must also contain the
    // expected element.
    if (!info || info->find("<device-info") == std::string::npos) return std::nullopt;

    RokuDevice device;
    device.ip = std::string(address);
    const auto user_name = xml_tag_text(*info, "user-device-name");
    const auto friendly_name = xml_tag_text(*info, "friendly-device-name");
    const auto default_name = xml_tag_text(*info, "default-device-name");
    // The names are tried from the user's own to the default one, and the first two are passed
    // over when empty. "Roku" stands in when no name tag can be used.
    if (user_name && !user_name->empty()) {
        device.name = *user_name;
    } else if (friendly_name && !friendly_name->empty()) {
        device.name = *friendly_name;
    } else if (default_name) {
        device.name = *default_name;
    } else {
        device.name = "Roku";
    }
    if (auto model_name = xml_tag_text(*info, "model-name")) {
        device.model = std::move(*model_name);
    } else if (auto model_number = xml_tag_text(*info, "model-number")) {
        device.model = std::move(*model_number);
    }

    const auto apps = ecp_request(address, "GET", "/query/apps", port);
    // No answer to the app list doesn't rule the device out: it is still reported, with its
    // channel state unknown and marked limited.
    if (!apps) {
        device.channelState = ChannelState::unknown;
        device.limited = true;
    } else {
        // The quotes belong to the search text, so the id 12 isn't found inside id="123".
        const std::string entry = "id=\"" + std::string(channel_id) + "\"";
        device.channelState = apps->find(entry) != std::string::npos ? ChannelState::installed : ChannelState::missing;
        device.limited = false;
    }
    return device;
}

std::vector<RokuDevice> probe_addresses(const std::vector<std::string>& addresses, const DiscoveryOptions& options) {
    if (addresses.empty()) return {};
    WorkList<std::string> queue(addresses);
    ResultList<RokuDevice> found;
    // At most one thread per address and at least one in all: 3 addresses with a limit of 16 start
    // 3 threads.
    const std::size_t threads = std::min<std::size_t>(addresses.size(), std::max(options.max_probe_threads, 1u));
    const std::uint16_t port = options.ecp_port;
    run_on_threads(threads, [&] { device_info_probe_thread(queue, found, kCompanionChannelId, port); });
    // The order is that in which the probes finished, so it can differ from run to run until the
    // list is sorted.
    return found.take_all();
}

bool name_less_ignore_case(std::string_view a, std::string_view b) {
    // Compares text, not numbers: "TV 10" comes before "TV 9".
    return unicode_lower(a) < unicode_lower(b);
}

void sort_devices_by_name(std::vector<RokuDevice>& devices) {
    // Lower-case every name once, not once per comparison.
    std::vector<std::pair<std::string, RokuDevice>> keyed;
    keyed.reserve(devices.size());
    // The devices are moved out here and moved back in sorted order below; the vector keeps its
    // size in between.
    for (auto& device : devices) keyed.emplace_back(unicode_lower(device.name), std::move(device));
    // Stable, so devices with equal names keep the order they had.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) devices[i] = std::move(keyed[i].second);
}

void dedup_devices_by_ip(std::vector<RokuDevice>& devices) {
    // Of neighbouring entries with the same ip, the first stays.
    const auto last = std::unique(devices.begin(), devices.end(),
                                  [](const RokuDevice& kept, const RokuDevice& next) { return kept.ip == next.ip; });
    devices.erase(last, devices.end());
}

std::vector<RokuDevice> refresh_rokus(const TvState& state, std::string_view host, const DiscoveryOptions& options) {
    DiscoveryGate& gate = *state.discovery;
    {
        std::unique_lock lock(gate.mutex);
        if (gate.running) {
            // Waits for a count rather than for `running` to turn false, because a new pass may
            // begin before this thread wakes. If 4 passes have finished, it waits for the fifth,
            // and a later pass's result serves as well.
            const std::uint64_t awaited = gate.passes_finished + 1;
            gate.finished.wait(lock, [&] { return gate.passes_finished >= awaited; });
            return gate.last_result;
        }
        gate.running = true;
    }

    // Runs without the lock, so that other callers can queue up and discovery_running can answer
    // during a long search.
    std::vector<RokuDevice> devices = discover_once(host, options);
    try {
        // The shared list is replaced before the pass is marked finished, so a caller woken below
        // finds it already updated. An empty result is handed over too.
        state.rokus->replace(devices);
    } catch (...) {
        // Out of memory while copying: the previous list stays.
    }

    // Whatever happened above, the pass ends here so waiting callers go on.
    std::lock_guard lock(gate.mutex);
    try {
        gate.last_result = devices;
    } catch (...) {
        // Waiting callers then get an empty list rather than the result of an earlier pass.
        gate.last_result.clear();
    }
    gate.running = false;
    ++gate.passes_finished;
    gate.finished.notify_all();
    return devices;
}

bool discovery_running(const TvState& state) {
    std::lock_guard lock(state.discovery->mutex);
    return state.discovery->running;
}

// Returns the list as it stands, without starting a pass or waiting for one.
std::vector<RokuDevice> rokus_snapshot(const TvState& state) {
    return state.rokus->snapshot();
}

// Takes its arguments by value, so the host text lives as long as the pass, whatever the starter
// does with its own copy.
void discovery_thread(TvState state, std::string host) {
    (void)refresh_rokus(state, host);
}

}  // namespace sv
