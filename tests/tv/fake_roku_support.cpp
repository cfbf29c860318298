/*
 * Plays the network side of a Roku for tests: an HTTP server, a discovery responder, a listener
 * that leaves connects hanging, and builders for reply texts. FakeRoku accepts on one thread and
 * gives each connection its own, which reads a request, records it, gets a reply from answer() and
 * sends it in paced parts. mutex_ guards the scripts, requests, app state and connection list, and
 * stop_signal_ cuts pauses short on destruction. Constructors throw if they can't bind and start
 * their thread only afterwards, so a client may connect as soon as construction returns.
 */
#include "tv/fake_roku_support.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace sv::test {

namespace {

// Takes the port in host byte order. Anything inet_pton doesn't accept as dotted IPv4 throws, so a
// mistyped address in a test fails loudly.
sockaddr_in ipv4_socket_address(const std::string& address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &out.sin_addr) != 1) {
        throw std::runtime_error("fake: not an IPv4 address: " + address);
    }
    return out;
}

// Loops because send may take just part of the bytes. A client that has stopped reading and closed
// is normal here, so errors end the sending quietly, and MSG_NOSIGNAL keeps SIGPIPE from killing
// the test process.
void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string status_text(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 404:
            return "Not Found";
        case 403:
            return "Forbidden";
        default:
            // Codes without a case, such as 500, get this placeholder text.
            return "Status";
    }
}

}  // namespace

// lf_only changes the line ends of the head and leaves the body alone. Content-Length counts body
// bytes: 7 for "<apps/>".
std::string http_reply(int status, std::string_view body, bool lf_only) {
    const std::string eol = lf_only ? "\n" : "\r\n";
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + eol;
    text += "Server: Roku/12.0.0 UPnP/1.0 Roku/12.0.0" + eol;
    text += "Content-Type: text/xml; charset=\"utf-8\"" + eol;
    text += "Content-Length: " + std::to_string(body.size()) + eol;
    text += eol;
    text += body;
    return text;
}

// An empty argument leaves its element out altogether, so a reader meets a missing name and not an
// empty one. Names go in unescaped, so they must already be valid XML text.
std::string device_info_xml(std::string_view user_name, std::string_view model_name, std::string_view friendly_name,
                            std::string_view default_name) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<device-info>\n";
    xml += "\t<udn>29380000-0800-1025-80a4-d83134a5c1e2</udn>\n";
    xml += "\t<serial-number>X00400ABCDEF</serial-number>\n";
    xml += "\t<vendor-name>Roku</vendor-name>\n";
    if (!model_name.empty()) xml += "\t<model-name>" + std::string(model_name) + "</model-name>\n";
    xml += "\t<model-number>4800X</model-number>\n";
    if (!friendly_name.empty()) {
        xml += "\t<friendly-device-name>" + std::string(friendly_name) + "</friendly-device-name>\n";
    }
    if (!default_name.empty()) {
        xml += "\t<default-device-name>" + std::string(default_name) + "</default-device-name>\n";
    }
    if (!user_name.empty()) xml += "\t<user-device-name>" + std::string(user_name) + "</user-device-name>\n";
    xml += "\t<is-tv>true</is-tv>\n</device-info>\n";
    return xml;
}

FakeRoku::FakeRoku(std::string address, FakeSet set, std::uint16_t port)
    : address_(std::move(address)), set_(std::move(set)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("fake: no socket");
    // Lets a new fake bind while connections of an earlier one on the same address are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in where = ipv4_socket_address(address_, port);
    // The destructor doesn't run when a constructor throws, so the socket is closed by hand.
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(listener_, 64) != 0) {
        ::close(listener_);
        throw std::runtime_error("fake: cannot listen on " + address_ + ":" + std::to_string(port));
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. Setting the flag under the mutex means a waiter can't miss the wake-up
// between its check and its sleep. Joining the acceptor first ensures that no connection thread is
// added later. The threads are then moved out and joined without the lock, because serve() needs
// mutex_ to finish.
FakeRoku::~FakeRoku() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_signal_.notify_all();
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& thread : connections) thread.join();
}

// Later scripts take precedence over earlier ones, so a test can override a reply halfway through.
void FakeRoku::script(std::string prefix, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    scripts_.emplace_back(std::move(prefix), std::move(reply));
}

// A connection picks up the meter when it starts being served, so set it before the client
// connects.
void FakeRoku::share_meter(std::shared_ptr<ConnectionMeter> meter) {
    std::lock_guard lock(mutex_);
    meter_ = std::move(meter);
}

std::vector<std::string> FakeRoku::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Reduces "GET /x HTTP/1.1" plus headers to "GET /x". It works on the copy from requests(), so the
// lock isn't held while trimming.
std::vector<std::string> FakeRoku::request_lines() const {
    std::vector<std::string> lines;
    for (const auto& request : requests()) {
        std::string line = request.substr(0, request.find("\r\n"));
        const std::size_t version = line.rfind(" HTTP/1.1");
        if (version != std::string::npos) line.erase(version);
        lines.push_back(line);
    }
    return lines;
}

std::string FakeRoku::active_app() const {
    std::lock_guard lock(mutex_);
    return set_.active_app;
}

void FakeRoku::accept_loop() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms limit is how stopping_ gets noticed: the destructor closes the listener only
        // after this thread has ended, so a plain blocking accept could wait forever.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        // The close-on-exec flag isn't inherited from the listener and must be asked for again on
        // the accepted socket.
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// Handles one exchange and closes the connection. A client that connects and sends nothing is
// still recorded, as an empty request, once it closes or the two-second receive timeout passes.
void FakeRoku::serve(int fd) {
    std::shared_ptr<ConnectionMeter> meter;
    {
        std::lock_guard lock(mutex_);
        meter = meter_;
    }
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request;
    char buffer[4096];
    // Reading stops at the blank line, at 65536 bytes or more, or when the client closes or times
    // out. Whatever arrived by then is treated as the request.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
    }

    const std::string line = request.substr(0, request.find("\r\n"));
    // For "GET /x HTTP/1.1" the blanks are at 3 and 6, so the target is 2 characters from position
    // 4. Without a second blank the length comes out huge and substr stops at the end of the line.
    const std::size_t first_blank = line.find(' ');
    const std::size_t second_blank = line.find(' ', first_blank == std::string::npos ? 0 : first_blank + 1);
    const std::string method = line.substr(0, first_blank);
    const std::string target = first_blank == std::string::npos
                                   ? std::string()
                                   : line.substr(first_blank + 1, second_blank - first_blank - 1);
    // Counted from the whole request to the last byte of the reply: the
    // client is busy with this exchange exactly then.
    if (meter) {
        // The meter has its own mutex because several fakes can share one, and mutex_ protects
        // just this fake.
        std::lock_guard lock(meter->mutex);
        meter->highest = std::max(meter->highest, ++meter->current);
    }
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        // Recorded before the delay and the reply, so a test that sees the request knows the
        // exchange is still under way if a long enough pause is set.
        requests_.push_back(request);
        delay = set_.delay;
    }
    // answer() takes mutex_ itself, so it must be called with the lock released. A launch changes
    // the active app here, before the delay has passed.
    ScriptedReply reply = answer(method, target);

    std::unique_lock lock(mutex_);
    stop_signal_.wait_for(lock, delay, [this] { return stopping_.load(); });
    // Sending happens unlocked, so a slow client doesn't block other connections or the test's own
    // calls.
    lock.unlock();
    send_all(fd, reply.head);
    if (reply.stall.count() > 0) {
        lock.lock();
        stop_signal_.wait_for(lock, reply.stall, [this] { return stopping_.load(); });
        lock.unlock();
    }
    if (reply.drip.count() > 0) {
        // One byte per interval, with the stop flag checked each time so that destruction doesn't
        // wait for the rest of the tail.
        for (std::size_t i = 0; i < reply.tail.size() && !stopping_; ++i) {
            send_all(fd, reply.tail.substr(i, 1));
            lock.lock();
            stop_signal_.wait_for(lock, reply.drip, [this] { return stopping_.load(); });
            lock.unlock();
        }
    } else {
        send_all(fd, reply.tail);
    }
    if (meter) {
        std::lock_guard meter_lock(meter->mutex);
        --meter->current;
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes away.
    timeval short_wait{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait);
    // Ends when the client closes or stays silent for 200 ms. Closing with unread input would make
    // the kernel send a reset, which can discard reply bytes the client hasn't read yet.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
}

// Scripts come first, newest to oldest, matched as a prefix of "METHOD target". The built-in
// behaviour follows, and a request that fits nothing gets 404.
ScriptedReply FakeRoku::answer(const std::string& method, const std::string& target) {
    std::lock_guard lock(mutex_);
    const std::string request_line = method + " " + target;
    for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it) {
        if (request_line.rfind(it->first, 0) == 0) return it->second;
    }
    if (method == "GET" && target == "/query/device-info") return {http_reply(200, set_.device_info)};
    if (method == "GET" && target == "/query/apps") {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<apps>\n";
        for (const auto& app : set_.apps) {
            xml += "\t<app id=\"" + app.id + "\" type=\"appl\" version=\"" + app.version + "\">" + app.name +
                   "</app>\n";
        }
        xml += "</apps>\n";
        return {http_reply(200, xml)};
    }
    if (method == "GET" && target == "/query/active-app") {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<active-app>\n";
        bool found = false;
        for (const auto& app : set_.apps) {
            if (app.id == set_.active_app) {
                xml += "\t<app id=\"" + app.id + "\" type=\"appl\" version=\"" + app.version + "\">" + app.name +
                       "</app>\n";
                found = true;
            }
        }
        // With no installed app in front the set reports its home screen, an app element without
        // an id.
        if (!found) xml += "\t<app>Roku</app>\n";
        xml += "</active-app>\n";
        return {http_reply(200, xml)};
    }
    if (method == "POST" && target.rfind("/launch/", 0) == 0) {
        // 8 is the length of "/launch/". In "/launch/dev?serverUrl=x" the question mark is at 11,
        // so 3 characters give "dev". Without a question mark the rest of the target is the id.
        const std::string id = target.substr(8, target.find('?') - 8);
        for (const auto& app : set_.apps) {
            if (app.id == id) {
                // Keeps later active-app queries consistent with the launch. An unknown id leaves
                // the state alone and gets 404.
                set_.active_app = id;
                return {http_reply(200, "")};
            }
        }
        return {http_reply(404, "")};
    }
    if (method == "POST" && target.rfind("/input", 0) == 0) return {http_reply(200, "")};
    return {http_reply(404, "")};
}

// The address goes into Location, separately from the address the datagram is sent from. The
// serial in USN matches the one in device_info_xml().
std::string roku_ssdp_answer(std::string_view address) {
    return "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nST: roku:ecp\r\nLocation: http://" +
           std::string(address) +
           ":8060/\r\nUSN: uuid:roku:ecp:X00400ABCDEF\r\nServer: Roku/12.0.0 UPnP/1.0 Roku/12.0.0\r\n\r\n";
}

FakeSsdpResponder::FakeSsdpResponder(std::string group, std::uint16_t port, std::vector<Answer> answers, int repeats)
    : answers_(std::move(answers)), repeats_(repeats) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("fake ssdp: no socket");
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in where = ipv4_socket_address(group, port);
    ip_mreq membership{};
    membership.imr_multiaddr = where.sin_addr;
    membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    // A plain unicast address is accepted as well and skips the group join. IN_MULTICAST expects
    // host byte order, hence ntohl.
    const bool multicast = IN_MULTICAST(ntohl(where.sin_addr.s_addr));
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        (multicast && ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)) {
        ::close(fd_);
        throw std::runtime_error("fake ssdp: cannot listen on " + group + ":" + std::to_string(port));
    }
    thread_ = std::thread([this] { loop(); });
}

FakeSsdpResponder::~FakeSsdpResponder() {
    stopping_ = true;
    thread_.join();
    ::close(fd_);
}

std::vector<std::string> FakeSsdpResponder::searches() const {
    std::lock_guard lock(mutex_);
    return searches_;
}

// Records and answers each datagram received, whatever it contains. The poll limit of 50 ms bounds
// how long the destructor waits for this thread.
void FakeSsdpResponder::loop() {
    char buffer[2048];
    while (!stopping_) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        sockaddr_in sender{};
        socklen_t sender_size = sizeof sender;
        const ssize_t got =
            ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &sender_size);
        if (got < 0) continue;
        {
            std::lock_guard lock(mutex_);
            searches_.emplace_back(buffer, static_cast<std::size_t>(got));
        }
        for (const auto& answer : answers_) {
            // A socket bound to from_address makes the answer appear to come from that set, so one
            // responder can stand for several. Port 0 lets the kernel choose.
            const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (out < 0) continue;
            const sockaddr_in from = ipv4_socket_address(answer.from_address, 0);
            if (::bind(out, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0) {
                // More than one repeat gives the searcher duplicate answers to cope with.
                for (int i = 0; i < repeats_; ++i) {
                    ::sendto(out, answer.text.data(), answer.text.size(), 0,
                             reinterpret_cast<const sockaddr*>(&sender), sizeof sender);
                }
            }
            ::close(out);
        }
    }
}

// True when the loopback interface is the only one. lo may be listed several times, once per
// address, and a failed listing counts as not inside.
bool inside_test_namespace() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool only_ours = true;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const std::string name = entry->ifa_name ? entry->ifa_name : "";
        if (name != "lo") only_ours = false;
    }
    ::freeifaddrs(list);
    return only_ours;
}

// Leaves a listener whose backlog is already full, so a later connect gets neither acceptance nor
// refusal. The short sleep at the end gives the filling connects time to settle first.
BlackHole::BlackHole(std::string address, std::uint16_t port) : address_(std::move(address)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("black hole: no socket");
    const sockaddr_in where = ipv4_socket_address(address_, port);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(listener_, 0) != 0) {
        ::close(listener_);
        throw std::runtime_error("black hole: cannot listen on " + address_);
    }
    // Fill the accept queue; nothing ever accepts, so later attempts hang.
    for (int i = 0; i < 4; ++i) {
        // Nonblocking, because a blocking connect would hang this constructor once the queue is
        // full.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        (void)::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
        // Kept open until destruction so that they go on occupying the queue.
        fillers_.push_back(fd);
    }
    ::usleep(50000);
}

BlackHole::~BlackHole() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
}

}  // namespace sv::test
