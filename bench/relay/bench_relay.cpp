// Streams one file as 8 MiB ranges twice over: straight from our server on
// loopback, and through the relay tunnel to the fake relay (which counts
// what reaches it), and prints MB/s of both and their ratio.
// Usage: bench_relay FILE FAKE_SERVICE_PROGRAM

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "relay/tunnel.h"
#include "server/http_server.h"
#include "util/json_text.h"

extern char** environ;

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
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> argv{program, "--bodies", "count"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), environ) != 0) {
            throw std::runtime_error("could not start " + program);
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        url_ = next().at("relay").get<std::string>();
    }
    ~FakeRelay() {
        close(to_);
        waitpid(pid_, nullptr, 0);
        close(from_);
    }

    const std::string& url() const { return url_; }

    sv::Json next() {
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                sv::Json event = sv::Json::parse(pending_.substr(0, end));
                pending_.erase(0, end + 1);
                return event;
            }
            char buffer[4096];
            const ssize_t n = read(from_, buffer, sizeof buffer);
            if (n <= 0) throw std::runtime_error("the fake relay ended");
            pending_.append(buffer, static_cast<std::size_t>(n));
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
        if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            throw std::runtime_error("write to the fake relay");
        }
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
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

double megabytes_per_second(std::uint64_t bytes, Clock::duration took) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(took).count();
}

template <typename F>
double measure(std::uint64_t size, F fetch) {
    const auto start = Clock::now();
    const std::uint64_t bytes = fetch();
    const auto took = Clock::now() - start;
    if (bytes != size) throw std::runtime_error("got " + std::to_string(bytes) + " of " + std::to_string(size) + " bytes");
    return megabytes_per_second(bytes, took);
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

    // Warm both once, then two rounds in the order direct, relay, relay,
    // direct so that drift in the machine's load weighs on both alike.
    measure(size, [&] { return fetch_direct(state.port, size); });
    measure(size, [&] { return fetch_through_relay(relay, size); });
    const double d1 = measure(size, [&] { return fetch_direct(state.port, size); });
    const double r1 = measure(size, [&] { return fetch_through_relay(relay, size); });
    const double r2 = measure(size, [&] { return fetch_through_relay(relay, size); });
    const double d2 = measure(size, [&] { return fetch_direct(state.port, size); });
    const double direct = (d1 + d2) / 2, relayed = (r1 + r2) / 2;

    state.library.remote->write([](sv::RemoteConfig& remote) { remote.sharing = false; });
    session.join();
    server->stop();
    server->wait();

    std::printf("%-16s %10s\n", "path", "MB/s");
    std::printf("%-16s %10.1f\n", "direct", direct);
    std::printf("%-16s %10.1f\n", "through relay", relayed);
    std::printf("ratio relay/direct: %.2f\n", relayed / direct);
    return 0;
}
