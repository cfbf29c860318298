/*
 * Settles by a lock on a file which process is the first copy, and carries one message per
 * connection over a Unix socket beside it. claim_single_instance either takes the lock and starts
 * listening, or finds it held and sends its hand-over to the holder. In the first copy, the
 * returned listener goes to serve_hand_overs, whose thread reads each message and passes it on.
 * The lock must be held before the socket file is touched, because only its holder may delete that
 * file and bind the path again.
 */
#include "platform/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/environment.h"
#include "util/json_text.h"

namespace sv {

class InstanceListener {
public:
    InstanceListener(int lock_fd, int socket_fd) : lock_fd_(lock_fd), socket_fd_(socket_fd) {}
    // The listener owns both descriptors. The socket closes before the lock does, so a process
    // that gets the lock afterwards finds nobody listening on the old socket.
    ~InstanceListener() {
        ::close(socket_fd_);
        ::close(lock_fd_);
    }
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;
    int socket_fd() const { return socket_fd_; }

private:
    int lock_fd_;
    int socket_fd_;
};

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHandOverLimit = 1 << 20;
constexpr auto kConnectPatience = std::chrono::seconds(5);

std::string errno_text() { return std::strerror(errno); }

InstanceClaim failed(std::string why, bool other_copy_running = false) {
    InstanceClaim claim;
    claim.error = std::move(why);
    claim.other_copy_running = other_copy_running;
    return claim;
}

bool socket_address(const fs::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating zero has to fit too: with the 108 bytes Linux gives sun_path, a path of 107
    // bytes is the longest accepted.
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

void set_timeouts(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    // The microsecond part must stay below one million, so whole seconds are split off: 1500 ms
    // becomes 1 s and 500,000 µs.
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a closed connection an error here, where a SIGPIPE would end the
        // process. One send may take only part of the data, hence the loop.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Connects to the running copy and sends the hand-over. The running copy may
// hold the lock a moment before it listens, so refused connections are
// retried for a few seconds.
std::optional<std::string> send_hand_over(const fs::path& socket_path, const HandOver& hand_over) {
    sockaddr_un address{};
    if (!socket_address(socket_path, address)) return "the socket path is too long: " + socket_path.string();
    const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    std::string last_error;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try gets a new socket, since the state of one whose connect failed is unspecified.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return errno_text();
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            set_timeouts(fd, std::chrono::seconds(5));
            // The message carries no length. Shutting down the sending side after it gives the
            // reader its end of file, which tells read_hand_over that the text is complete.
            const bool sent = write_all(fd, hand_over_text(hand_over));
            ::shutdown(fd, SHUT_WR);
            // The running copy closes the connection once it has the message.
            char byte = 0;
            while (sent && ::recv(fd, &byte, 1, 0) > 0) {
            }
            ::close(fd);
            if (sent) return std::nullopt;
            return "the running copy did not take the message";
        }
        last_error = errno_text();
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "the running copy does not answer (" + last_error + ")";
}

std::optional<HandOver> read_hand_over(int fd) {
    set_timeouts(fd, std::chrono::seconds(5));
    std::string text;
    char buffer[4096];
    // The limit is checked before each read, so the text can pass 1,048,576 bytes by at most
    // 4,095.
    while (text.size() < kHandOverLimit) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return parse_hand_over(text);
}

}  // namespace

fs::path instance_folder(const fs::path& fallback) {
    if (auto runtime = env_var("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute()) return *runtime;
    return fallback;
}

InstanceClaim claim_single_instance(const fs::path& folder, const std::string& name, const HandOver& hand_over) {
    const fs::path lock_path = folder / (name + ".lock");
    const fs::path socket_path = folder / (name + ".sock");

    // The lock file is left in place: were it deleted, two processes could each lock a different
    // file of the same name. Its mere presence means nothing, as the kernel drops the lock when
    // the holder ends, even by a crash.
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return failed("cannot open " + lock_path.string() + ": " + errno_text());
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        // Closing the descriptor may change errno, so the lock's error is kept and put back for
        // errno_text.
        const int lock_errno = errno;
        ::close(lock_fd);
        errno = lock_errno;
        if (lock_errno != EWOULDBLOCK) return failed("cannot lock " + lock_path.string() + ": " + errno_text());
        if (auto error = send_hand_over(socket_path, hand_over)) return failed(*error, true);
        return {};
    }

    // This is the first copy. A socket file left by a copy that crashed is
    // stale: the lock proves nobody listens on it.
    sockaddr_un address{};
    if (!socket_address(socket_path, address)) {
        ::close(lock_fd);
        return failed("the socket path is too long: " + socket_path.string());
    }
    ::unlink(socket_path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind creates the socket file with the permissions the mask leaves, here the owner's only.
    // The mask belongs to the whole process, so it is restored straight after.
    const mode_t old_mask = ::umask(0077);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       ::listen(fd, 16) == 0;
    ::umask(old_mask);
    if (!bound) {
        // The text is taken before the descriptors are closed, as closing may overwrite errno.
        const std::string why = errno_text();
        if (fd >= 0) ::close(fd);
        ::close(lock_fd);
        return failed("cannot listen on " + socket_path.string() + ": " + why);
    }
    InstanceClaim first;
    // From here the listener owns both descriptors, and the lock lasts as long as some shared
    // pointer to it.
    first.listener = std::make_shared<InstanceListener>(lock_fd, fd);
    return first;
}

// The thread's own reference keeps the lock and socket alive after the caller lets go. Connections
// are handled one at a time, so a slow on_launch holds up the next one.
void serve_hand_overs(std::shared_ptr<InstanceListener> listener, std::function<void(HandOver)> on_launch) {
    std::thread([listener = std::move(listener), on_launch = std::move(on_launch)] {
        for (;;) {
            const int client = ::accept4(listener->socket_fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                // These two errors concern one call or one client; other errors end the thread.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            // The connection is closed before on_launch runs, because the sender waits for that
            // close and should not wait for the launch work too.
            std::optional<HandOver> hand_over = read_hand_over(client);
            ::close(client);
            if (hand_over) on_launch(std::move(*hand_over));
        }
    }).detach();
}

std::string hand_over_text(const HandOver& hand_over) {
    return json_text(Json{{"args", hand_over.arguments}, {"cwd", hand_over.working_directory}});
}

// Members that are absent or of the wrong type leave their field empty, and items that are not
// strings are dropped: {"args": ["a", 1], "cwd": 5} gives the one argument "a" and no working
// directory.
std::optional<HandOver> parse_hand_over(const std::string& text) {
    const Json value = parse_json_within(text);
    if (!value.is_object()) return std::nullopt;
    HandOver result;
    if (const auto args = value.find("args"); args != value.end() && args->is_array()) {
        for (const auto& item : *args) {
            if (item.is_string()) result.arguments.push_back(item.get<std::string>());
        }
    }
    if (const auto cwd = value.find("cwd"); cwd != value.end() && cwd->is_string()) {
        result.working_directory = cwd->get<std::string>();
    }
    return result;
}

}  // namespace sv
