// Streams one file as 8 MiB ranges twice over: straight from our server on
// loopback, and through the relay tunnel to the fake relay (which counts
// what reaches it), and prints MB/s of both and their ratio.
//
// On a busy machine the MB/s follow the share of the processors each path
// gets, so the bench also prints the processor time each part of a path
// spent per GB: the client reading directly, the server, the forwarder's
// thread and the fake relay process. The parts of a path run side by side,
// so the busiest one bounds the path ("ceiling": bytes over that part's
// processor time); the ratio of the two ceilings says whether the forwarder
// would keep up on an idle machine, and which part limits the tunnel.
// Usage: bench_relay FILE FAKE_SERVICE_PROGRAM

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "relay/tunnel.h"
#include "server/http_server.h"
#include "util/json_text.h"


namespace {

constexpr std::uint64_t kRange = 8 * 1024 * 1024;

using Clock = std::chrono::steady_clock;

// Sequential ranged GETs on one keep-alive connection; the bytes of the bodies.
std::uint64_t fetch_direct(std::uint16_t port, std::uint64_t size) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0;
    for (std::uint64_t first = 0; first < size; first += kRange) {
        const std::string request = "GET /media/film HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" +
                                    std::to_string(first) + "-" + std::to_string(first + kRange - 1) + "\r\n\r\n";
        if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            throw std::runtime_error("write");
        }
        std::string head;
        std::uint64_t body = 0, length = 0;
        bool have_head = false;
        while (!have_head || body < length) {
            const ssize_t n = read(fd, buffer.data(), have_head ? buffer.size() : 1);
            if (n <= 0) throw std::runtime_error("server closed");
            if (have_head) {
                body += static_cast<std::uint64_t>(n);
                continue;
            }
            head.push_back(buffer[0]);
            if (head.ends_with("\r\n\r\n")) {
                have_head = true;
                const auto at = head.find("Content-Length: ");
                if (at == std::string::npos) throw std::runtime_error("no Content-Length");
                length = std::stoull(head.substr(at + 16));
            }
        }
        total += body;
    }
    close(fd);
    return total;
}

// The fake relay as a child process with its standard input and output.
class FakeRelay {
public:
    explicit FakeRelay(const std::string& program) {
        sv::StartOptions options;
        options.input_pipe = true;
        options.standard_output = sv::ChildOutput::capture;
        child_ = sv::start_child(program, {"--bodies", "count"}, options);
        if (!child_.running()) throw std::runtime_error("could not start " + program);
        url_ = next().at("relay").get<std::string>();
    }
    ~FakeRelay() {
        // The fake relay ends at the end of its input.
        child_.close_input();
        child_.wait(std::chrono::seconds(10));
    }

    const std::string& url() const { return url_; }
    pid_t pid() const { return child_.pid(); }

    sv::Json next() {
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                sv::Json event = sv::Json::parse(pending_.substr(0, end));
                pending_.erase(0, end + 1);
                return event;
            }
            if (!child_.read_output(pending_, std::chrono::seconds(60))) {
                throw std::runtime_error("the fake relay ended or fell silent");
            }
        }
    }

    // The next text message of type `t`, with the body bytes counted before it.
    sv::Json next_text(const std::string& type) {
        for (;;) {
            sv::Json event = next();
            if (event.value("event", "") != "text") continue;
            const sv::Json message = sv::Json::parse(event.at("data").get<std::string>());
            if (message.value("t", "") == type) return event;
        }
    }

    void send_text(const std::string& text) {
        const std::string line = sv::json_text(sv::Json{{"text", text}}) + "\n";
        if (!child_.write_input(line)) {
            throw std::runtime_error("write to the fake relay");
        }
    }

private:
    sv::RunningChild child_;
    std::string pending_, url_;
};

std::uint64_t fetch_through_relay(FakeRelay& relay, std::uint64_t size) {
    std::uint64_t total = 0;
    std::uint32_t id = 0;
    for (std::uint64_t first = 0; first < size; first += kRange) {
        const std::string range = "bytes=" + std::to_string(first) + "-" + std::to_string(first + kRange - 1);
        relay.send_text(sv::json_text(
            sv::Json{{"t", "req"}, {"id", ++id}, {"path", "/media/film"}, {"headers", {{"Range", range}}}}));
        const sv::Json end = relay.next_text("end");
        total += end.at("bodyBytes").get<std::uint64_t>();
    }
    return total;
}

double megabytes_per_second(std::uint64_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

double cpu_seconds(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) throw std::runtime_error("clock_gettime");
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Processor time of the parts of one run, in seconds.
struct CpuUse {
    double client = 0;     // this thread: the direct reader, or the relay's driver
    double server = 0;     // the rest of this process: the HTTP server's threads
    double forwarder = 0;  // the tunnel session's thread
    double relay = 0;      // the fake relay process
};

// The processor clocks to read around each run.
struct Clocks {
    clockid_t forwarder;
    clockid_t relay;

    CpuUse now() const {
        CpuUse use;
        use.client = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        use.forwarder = cpu_seconds(forwarder);
        use.relay = cpu_seconds(relay);
        use.server = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - use.client - use.forwarder;
        return use;
    }
};

struct Run {
    double mb_per_s = 0;
    CpuUse cpu;
};

template <typename F>
Run measure(const Clocks& clocks, std::uint64_t size, F fetch) {
    const CpuUse before = clocks.now();
    const auto start = Clock::now();
    const std::uint64_t bytes = fetch();
    const auto took = Clock::now() - start;
    const CpuUse after = clocks.now();
    if (bytes != size) throw std::runtime_error("got " + std::to_string(bytes) + " of " + std::to_string(size) + " bytes");
    return {megabytes_per_second(bytes, std::chrono::duration<double>(took).count()),
            {after.client - before.client, after.server - before.server, after.forwarder - before.forwarder,
             after.relay - before.relay}};
}

// The mean of two runs.
Run mean(const Run& a, const Run& b) {
    return {(a.mb_per_s + b.mb_per_s) / 2,
            {(a.cpu.client + b.cpu.client) / 2, (a.cpu.server + b.cpu.server) / 2,
             (a.cpu.forwarder + b.cpu.forwarder) / 2, (a.cpu.relay + b.cpu.relay) / 2}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE FAKE_SERVICE_PROGRAM\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const std::uint64_t size = std::filesystem::file_size(argv[1]);

    sv::AppState state;
    state.library.registry->write([&](sv::PrepRegistry& registry) {
        registry["film"] = {argv[1], "video/mp4", std::nullopt, std::nullopt};
    });
    sv::HttpServerOptions options;
    options.address = "127.0.0.1";
    options.port = 0;
    auto server = sv::start_http_server(state, options);
    if (!server) return 1;
    state.port = server->port();

    FakeRelay relay(argv[2]);
    state.library.remote->write([](sv::RemoteConfig& remote) { remote.sharing = true; });
    std::thread session([&] {
        if (auto error = sv::tunnel_session(state, relay.url(), "acct-1", "secret-1")) {
            std::fprintf(stderr, "session ended: %s\n", error->c_str());
        }
    });
    relay.next_text("hello");

    Clocks clocks{};
    if (pthread_getcpuclockid(session.native_handle(), &clocks.forwarder) != 0 ||
        clock_getcpuclockid(relay.pid(), &clocks.relay) != 0) {
        throw std::runtime_error("no processor clock for the forwarder or the fake relay");
    }

    // Warm both once, then two rounds in the order direct, relay, relay,
    // direct so that drift in the machine's load weighs on both alike.
    const auto direct_run = [&] { return measure(clocks, size, [&] { return fetch_direct(state.port, size); }); };
    const auto relay_run = [&] { return measure(clocks, size, [&] { return fetch_through_relay(relay, size); }); };
    direct_run();
    relay_run();
    const Run d1 = direct_run();
    const Run r1 = relay_run();
    const Run r2 = relay_run();
    const Run d2 = direct_run();
    const Run direct = mean(d1, d2), relayed = mean(r1, r2);

    state.library.remote->write([](sv::RemoteConfig& remote) { remote.sharing = false; });
    session.join();
    server->stop();
    server->wait();

    const double gigabytes = static_cast<double>(size) / 1e9;
    const auto per_gb = [&](double seconds) { return seconds / gigabytes; };
    const auto ceiling = [&](double busiest) { return megabytes_per_second(size, busiest); };
    const double direct_busiest = std::max(direct.cpu.client, direct.cpu.server);
    const double relayed_busiest = std::max({relayed.cpu.server, relayed.cpu.forwarder, relayed.cpu.relay});
    const char* limit = relayed_busiest == relayed.cpu.forwarder ? "forwarder"
                        : relayed_busiest == relayed.cpu.relay   ? "fake relay"
                                                                 : "server";

    std::printf("%-14s %8s | %-40s | %s\n", "", "", "processor seconds per GB", "");
    std::printf("%-14s %8s | %9s %9s %9s %9s | %12s\n", "path", "MB/s", "client", "server", "forwarder", "relay",
                "ceiling MB/s");
    std::printf("%-14s %8.1f | %9.2f %9.2f %9s %9s | %12.1f\n", "direct", direct.mb_per_s, per_gb(direct.cpu.client),
                per_gb(direct.cpu.server), "-", "-", ceiling(direct_busiest));
    std::printf("%-14s %8.1f | %9.2f %9.2f %9.2f %9.2f | %12.1f\n", "through relay", relayed.mb_per_s,
                per_gb(relayed.cpu.client), per_gb(relayed.cpu.server), per_gb(relayed.cpu.forwarder),
                per_gb(relayed.cpu.relay), ceiling(relayed_busiest));
    std::printf("ratio relay/direct: %.2f\n", relayed.mb_per_s / direct.mb_per_s);
    std::printf("ratio of ceilings (processor time alone): %.2f; the tunnel's busiest part: the %s\n",
                direct_busiest / relayed_busiest, limit);
    return 0;
}
