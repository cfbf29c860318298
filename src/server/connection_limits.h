#pragma once
// How many connections the server keeps open, in all and per client address.
// One device on the network must not be able to take every connection: each
// address gets a share well below the cap, and part of the cap is kept for
// this computer's own clients (the window, the relay forwarder), so a TV and
// the dashboard still get in while a misbehaving device holds its share.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sv {

struct ConnectionLimitOptions {
    std::size_t total = 1024;         // all connections together
    std::size_t per_address = 64;     // from one address off this computer
    std::size_t loopback_reserve = 64;  // of `total`, kept for loopback peers
};

class ConnectionLimits {
public:
    explicit ConnectionLimits(ConnectionLimitOptions options) : options_(options) {}

    // Counts a new connection from `address` and says whether it may stay;
    // a refused one is not counted. Loopback peers share only the total.
    bool admit(const std::string& address, bool loopback);
    // Forgets one admitted connection from `address`.
    void release(const std::string& address);

private:
    ConnectionLimitOptions options_;
    std::mutex mutex_;
    std::size_t open_ = 0;
    std::unordered_map<std::string, std::size_t> per_address_;
};

}  // namespace sv
