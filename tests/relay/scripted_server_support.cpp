#include "relay/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace sv::test {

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
            std::string head;
            char byte;
            while (head.find("\r\n\r\n") == std::string::npos && read(client, &byte, 1) == 1) head.push_back(byte);
            {
                std::lock_guard lock(mutex_);
                heads_.push_back(head);
            }
            for (const auto& step : answer.steps) {
                std::this_thread::sleep_for(step.pause_before);
                std::size_t sent = 0;
                while (sent < step.bytes.size()) {
                    const ssize_t n = send(client, step.bytes.data() + sent, step.bytes.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
            }
            std::this_thread::sleep_for(answer.hold_open);
            close(client);
        }
    });
}

ScriptedServer::~ScriptedServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
}

std::vector<std::string> ScriptedServer::request_heads() {
    std::lock_guard lock(mutex_);
    return heads_;
}

}  // namespace sv::test
