#include "server/router_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <thread>

#include "library/progress.h"
#include "library/scan.h"
#include "platform/child_process.h"
#include "server/build_media_server.h"

extern char** environ;

namespace sv::test {

namespace {

void run_ffmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {"-v", "error", "-y"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.standard_output = ChildOutput::discard;
    if (!run_child("/usr/bin/ffmpeg", args, options).succeeded()) {
        throw std::runtime_error("ffmpeg could not make " + arguments.back());
    }
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

const fs::path& fixture_media() {
    static TempDir folder;
    static const bool made = [] {
        fs::create_directories(folder / "Holiday");
        run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", (folder / "Holiday/beach.jpg").string()});
        run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:d=1:r=10", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                    "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", (folder / "clip.mp4").string()});
        // Fixed times, one month group, the photo newest: the order of the
        // views never depends on how long ffmpeg took.
        using namespace std::chrono;
        const auto july = file_clock::from_sys(time_point_cast<seconds>(sys_days{2024y / July / 5} + 14h));
        fs::last_write_time(folder / "Holiday/beach.jpg", july);
        fs::last_write_time(folder / "clip.mp4", july - 1h);
        return true;
    }();
    (void)made;
    return folder.path();
}

void write_config(const fs::path& data_folder, std::string_view extra_members) {
    std::string text = "{\"media_folders\": [" + json_quote(fixture_media().string()) + "]";
    if (!extra_members.empty()) {
        text += ", ";
        text += extra_members;
    }
    text += "}";
    write_text(data_folder / "config.json", text);
}

AppState scanned_state(const fs::path& data_folder) {
    AppState state = build_media_server(data_folder);
    start_scan(state.library);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Preparation finished too, so no tool still writes into the folders
        // when the test removes them.
        const ScanProgress progress = progress_snapshot(state.library);
        if (!progress.scanning && progress.queued == 0 && file_count(state.library) == 2) return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the scan of the fixture library did not finish";
    return state;
}

std::string id_of(const AppState& state, std::string_view name) {
    return state.library.index->read([&](const LibrarySnapshot& items) {
        for (const auto& item : items) {
            if (item.name == name) return item.id;
        }
        return std::string();
    });
}

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

std::unique_ptr<RunningHttpServer> start_server_on_free_port(AppState& state) {
    state.port = free_port();
    HttpServerOptions options;
    options.address = "127.0.0.1";
    options.port = state.port;
    options.workers = 4;
    options.io_threads = 2;
    auto server = start_http_server(state, options);
    EXPECT_TRUE(server) << "the test server did not start on port " << state.port;
    return server;
}

std::optional<std::string> Reply::header(std::string_view name) const {
    const std::string wanted = ascii_lower(std::string(name));
    for (const auto& h : headers) {
        if (ascii_lower(h.name) == wanted) return h.value;
    }
    return std::nullopt;
}

Json Reply::json() const {
    Json value = Json::parse(body, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << "not JSON: " << body.substr(0, 200);
    return value;
}

std::string request_text(std::string_view method, std::string_view target, std::uint16_t port,
                         std::string_view extra_headers) {
    std::string text(method);
    text += " ";
    text += target;
    text += " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
    text += extra_headers;
    text += "\r\n";
    return text;
}

namespace {

// Removes chunked transfer coding from a body.
std::string unchunk(std::string_view body) {
    std::string out;
    while (true) {
        const auto line_end = body.find("\r\n");
        if (line_end == std::string_view::npos) break;
        const std::size_t size = std::stoul(std::string(body.substr(0, line_end)), nullptr, 16);
        body.remove_prefix(line_end + 2);
        if (size == 0) break;
        out.append(body.substr(0, size));
        body.remove_prefix(std::min(body.size(), size + 2));
    }
    return out;
}

}  // namespace

Reply exchange(const std::string& address, std::uint16_t port, std::string_view text, std::uint16_t local_port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (local_port != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(local_port);
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            throw std::runtime_error("bind to the local port failed");
        }
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &remote.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        throw std::runtime_error("connect to " + address + ":" + std::to_string(port) + " failed");
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string wire;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        wire.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);

    Reply reply;
    const auto head_end = wire.find("\r\n\r\n");
    if (head_end == std::string::npos) return reply;
    const std::string head = wire.substr(0, head_end);
    reply.body = wire.substr(head_end + 4);
    std::size_t line_start = head.find("\r\n");
    reply.status = std::stoi(head.substr(9, 3));
    while (line_start != std::string::npos) {
        line_start += 2;
        const auto line_end = head.find("\r\n", line_start);
        const std::string line = head.substr(line_start, line_end == std::string::npos ? std::string::npos
                                                                                        : line_end - line_start);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(value.begin());
            reply.headers.push_back({line.substr(0, colon), value});
        }
        line_start = line_end;
    }
    if (ascii_lower(reply.header("Transfer-Encoding").value_or("")) == "chunked") reply.body = unchunk(reply.body);
    return reply;
}

Reply get(std::uint16_t port, std::string_view target, std::string_view extra_headers) {
    return exchange("127.0.0.1", port, request_text("GET", target, port, extra_headers));
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    if (!object.is_object()) return keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

Child spawn(const std::vector<std::string>& argv, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Child child;
    const int rc = posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) child.pid = -1;
    return child;
}

int stop_child(Child& child, int signal) {
    if (child.pid <= 0) return -1;
    ::kill(child.pid, signal);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    child.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace sv::test
