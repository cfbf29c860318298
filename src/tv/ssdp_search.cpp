#include "tv/ssdp_search.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "util/unicode.h"
#include "util/utf8.h"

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

std::string ssdp_search_message() {
    return "M-SEARCH * HTTP/1.1\r\n"
           "Host: 239.255.255.250:1900\r\n"
           "Man: \"ssdp:discover\"\r\n"
           "ST: roku:ecp\r\n"
           "MX: 1\r\n"
           "\r\n";
}

bool ssdp_reply_mentions_roku(std::string_view datagram) {
    return unicode_lower(repair_utf8(datagram)).find("roku") != std::string::npos;
}

std::vector<std::string> ssdp_search(const SsdpTarget& target) {
    std::vector<std::string> candidates;
    try {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(target.port);
        if (::inet_pton(AF_INET, target.address.c_str(), &destination.sin_addr) != 1) return candidates;

        SocketHandle socket_handle{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
        const int fd = socket_handle.fd;
        if (fd < 0) return candidates;
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = 0;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return candidates;

        // Either option failing only makes the search less useful, not wrong.
        timeval receive_timeout{};
        receive_timeout.tv_sec = 0;
        receive_timeout.tv_usec = static_cast<suseconds_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(kSsdpReceiveTimeout).count());
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive_timeout, sizeof receive_timeout);
        const int on = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);

        const std::string message = ssdp_search_message();
        for (int i = 0; i < 2; ++i) {
            const ssize_t sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                                          reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
            if (sent != static_cast<ssize_t>(message.size())) return candidates;
        }

        const auto deadline = std::chrono::steady_clock::now() + target.listen_window;
        std::array<char, 2048> buffer{};
        while (std::chrono::steady_clock::now() < deadline) {
            sockaddr_in sender{};
            socklen_t sender_size = sizeof sender;
            const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender),
                                           &sender_size);
            if (got < 0 || sender.sin_family != AF_INET) continue;
            if (!ssdp_reply_mentions_roku(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) continue;
            char text[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text) == nullptr) continue;
            const std::string address(text);
            if (std::find(candidates.begin(), candidates.end(), address) == candidates.end()) {
                candidates.push_back(address);
            }
        }
    } catch (...) {
        // Running out of memory while collecting: keep what was found.
    }
    return candidates;
}

}  // namespace sv
