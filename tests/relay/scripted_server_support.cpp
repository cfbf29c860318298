/*
 * Plays a scripted peer on a loopback port, serving one connection after another on a background
 * thread. Each connection takes the next answer: its request head is read and recorded, then come
 * the optional handshake, the optional read of a client frame, the scripted pieces and the chosen
 * ending. A mutex guards the recorded heads, the stop flag and the sockets left open. The
 * destructor sets the flag, wakes the thread and joins it before closing the sockets.
 */
#include "relay/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace sv::test {
namespace {

// The handshake answer for a WebSocket upgrade request head.
std::string websocket_handshake_answer(const std::string& head) {
    // Header names are case-insensitive in HTTP, so each line's start is compared without regard
    // to case.
    const std::string name = "Sec-WebSocket-Key: ";
    std::string key;
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t end = head.find("\r\n", at);
        const std::string line = head.substr(at, end - at);
        if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            key = line.substr(name.size());
        }
        if (end == std::string::npos) break;
        at = end + 2;
    }
    // The WebSocket standard (RFC 6455) fixes this text: the answer is the base64 of the SHA-1 of
    // the client's key followed by it, and a client refuses any other value.
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_Digest(joined.data(), joined.size(), digest, &digest_size, EVP_sha1(), nullptr);
    unsigned char accept[64];
    // The 20-byte digest encodes to 28 characters plus a NUL, which fits the 64 bytes.
    const int accept_size = EVP_EncodeBlock(accept, digest, static_cast<int>(digest_size));
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           std::string(reinterpret_cast<const char*>(accept), static_cast<std::size_t>(accept_size)) + "\r\n\r\n";
}

// Repeats because send may take only part. MSG_NOSIGNAL turns a client that has gone into an error
// that ends the loop, where SIGPIPE would end the test program.
void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
}

bool read_exactly(int fd, unsigned char* into, std::size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, into, size);
        if (n <= 0) return false;
        into += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one whole frame as a client sends it (masked); false when the
// connection ends first.
bool read_client_frame(int fd) {
    unsigned char head[2];
    if (!read_exactly(fd, head, 2)) return false;
    // The low 7 bits hold the length up to 125; 126 means that it follows in 2 bytes and 127 in 8,
    // highest byte first. With 126, the bytes 0x01 0x00 give 256.
    std::uint64_t length = head[1] & 0x7f;
    if (length >= 126) {
        unsigned char extended[8];
        const std::size_t size = length == 126 ? 2 : 8;
        if (!read_exactly(fd, extended, size)) return false;
        length = 0;
        for (std::size_t i = 0; i < size; ++i) length = (length << 8) | extended[i];
    }
    if (head[1] & 0x80) length += 4;  // the mask
    std::vector<unsigned char> rest(static_cast<std::size_t>(length));
    return read_exactly(fd, rest.data(), rest.size());
}

}  // namespace

// The address keeps port 0, so the system picks a free port and getsockname reads it back.
// Listening starts before the thread does, so a client can connect as soon as the constructor
// returns.
ScriptedServer::ScriptedServer(std::vector<Answer> answers) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("scripted server could not listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, answers = std::move(answers)] {
        for (const auto& answer : answers) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            // Read byte by byte up to the blank line, so that a frame sent right after the head
            // stays in the socket for read_client_frame.
            std::string head;
            char byte;
            while (head.find("\r\n\r\n") == std::string::npos && read(client, &byte, 1) == 1) head.push_back(byte);
            {
                std::lock_guard lock(mutex_);
                heads_.push_back(head);
            }
            if (answer.websocket) send_all(client, websocket_handshake_answer(head));
            if (answer.read_first_message) read_client_frame(client);
            for (const auto& step : answer.steps) {
                std::this_thread::sleep_for(step.pause_before);
                send_all(client, step.bytes);
            }
            std::unique_lock lock(mutex_);
            // Waiting releases the mutex, so request_heads() still works during the hold, and the
            // destructor can cut it short.
            stopping_.wait_for(lock, answer.hold_open, [this] { return stop_; });
            if (answer.end == End::keep_open) {
                kept_open_.push_back(client);
                continue;
            }
            if (answer.end == End::reset) {
                // Lingering for zero seconds makes close() drop unsent data and send a reset.
                const linger abort{1, 0};
                setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            close(client);
        }
    });
}

ScriptedServer::~ScriptedServer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopping_.notify_all();
    // Wakes a thread blocked in accept, which then fails and ends the loop. The descriptor is
    // closed only after the join, so its number cannot be reused while the thread still has it.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
    for (const int client : kept_open_) close(client);
}

std::vector<std::string> ScriptedServer::request_heads() {
    std::lock_guard lock(mutex_);
    return heads_;
}

// Up to 125 bytes the second byte is the size itself, with the mask bit clear: 0x81 and "hi" give
// 0x81 0x02 'h' 'i'.
std::string server_frame(unsigned char first_byte, std::string_view payload) {
    std::string frame(1, static_cast<char>(first_byte));
    if (payload.size() < 126) {
        frame.push_back(static_cast<char>(payload.size()));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(payload.size() >> shift));
    }
    return frame + std::string(payload);
}

}  // namespace sv::test
