/*
 * Sends a datagram and gathers the answers on the same socket, since replies come back to the port
 * it was sent from. The call blocks its thread through the sends and the whole listening window,
 * and on_reply runs on that thread. Setup failures and incomplete sends return before any
 * listening starts.
 */
#include "platform/udp_search.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>

namespace sv {
namespace {

// Closes the descriptor when the search ends, however it ends.
struct SocketHandle {
    int fd = -1;
    ~SocketHandle() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool run_udp_search(const UdpSearch& search,
                    const std::function<void(std::string_view sender, std::string_view datagram)>& on_reply) {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(search.port);
    if (::inet_pton(AF_INET, search.address.c_str(), &destination.sin_addr) != 1) return false;

    const SocketHandle socket_handle{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    const int fd = socket_handle.fd;
    if (fd < 0) return false;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return false;

    // Either option failing only makes the search less useful, not wrong.
    const auto timeout_us = std::chrono::duration_cast<std::chrono::microseconds>(search.receive_timeout).count();
    timeval receive_timeout{};
    // The default 300 ms is 300,000 µs, which gives 0 s and 300,000 µs.
    receive_timeout.tv_sec = static_cast<time_t>(timeout_us / 1000000);
    receive_timeout.tv_usec = static_cast<suseconds_t>(timeout_us % 1000000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive_timeout, sizeof receive_timeout);
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);

    for (int i = 0; i < search.sends; ++i) {
        const ssize_t sent = ::sendto(fd, search.message.data(), search.message.size(), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
        if (sent != static_cast<ssize_t>(search.message.size())) return false;
    }

    // The deadline is tested only between waits, so with the defaults a last wait begun just
    // before 1000 ms can stretch the call to about 1300 ms.
    const auto deadline = std::chrono::steady_clock::now() + search.listen_window;
    // The buffer is reused for each datagram, so on_reply must copy what it wants to keep. A
    // datagram over 2048 bytes is cut to that length.
    std::array<char, 2048> buffer{};
    while (std::chrono::steady_clock::now() < deadline) {
        sockaddr_in sender{};
        socklen_t sender_size = sizeof sender;
        const ssize_t got =
            ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &sender_size);
        // A wait that timed out also arrives here as a negative count, and simply leads back to
        // the deadline check.
        if (got < 0 || sender.sin_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text) == nullptr) continue;
        on_reply(text, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    return true;
}

}  // namespace sv
