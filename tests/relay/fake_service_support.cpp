/*
 * Starts the fake service as a child process and turns its output into parsed events, one JSON
 * object per line. Construction consumes the first event, which must be "listening" and supplies
 * the port and whether the relay uses TLS. Later reads share one buffer of unparsed output, so
 * events come out once and in order, and those skipped while looking for a certain kind are gone.
 * The destructor ends the child. Helpers decode base64 and make certificates.
 */
#include "relay/fake_service.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

#include "test_support/child.h"
#include "test_support/temp_dir.h"

namespace sv::test {

FakeService::FakeService(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{std::string(SOLVARINE_TEST_TOOLS_DIR) + "/fake-online-service"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    StartOptions options;
    options.input_pipe = true;
    options.standard_output = ChildOutput::capture;
    child_ = start_command(argv, options);
    if (!child_.running()) throw std::runtime_error("could not start fake-online-service");
    const auto listening = next();
    if (!listening || listening->value("event", "") != "listening") throw std::runtime_error("fake service did not start");
    port_ = listening->at("port").get<std::uint16_t>();
    tls_ = listening->at("relay").get<std::string>().starts_with("wss");
}

// Closing the input asks the program to end by itself; if it has not done so within a second it is
// killed, so a test cannot hang here.
FakeService::~FakeService() {
    child_.close_input();  // end of input ends the program
    if (!child_.wait(std::chrono::seconds(1))) child_.stop(SIGKILL);
}

std::string FakeService::relay_url(const std::string& path) const {
    return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// Buffered lines are looked at before the clock, so an event already received is returned even
// with a limit of zero. An incomplete line stays in `pending_` for a later call.
std::optional<Json> FakeService::next(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            Json event = Json::parse(pending_.substr(0, end));
            pending_.erase(0, end + 1);
            return event;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !child_.read_output(pending_, left)) return std::nullopt;
    }
}

// One deadline covers all the skipped events, so a steady stream of other kinds cannot extend the
// wait.
std::optional<Json> FakeService::next_of(const std::string& kind, const std::string& type,
                                         std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto event = next(std::max(left, std::chrono::milliseconds(0)));
        if (!event) return std::nullopt;
        if (event->value("event", "") != kind) continue;
        if (!type.empty()) {
            // Parsing without exceptions: data that is not JSON gives a discarded value, which is
            // no object and is skipped.
            const Json message = Json::parse(event->value("data", ""), nullptr, false);
            if (!message.is_object() || message.value("t", "") != type) continue;
        }
        return event;
    }
}

void FakeService::command(const Json& command) {
    if (!child_.write_input(command.dump() + "\n")) {
        ADD_FAILURE() << "could not write to the fake service";
    }
}

// Collects 6 bits per character and emits a byte once 8 are there. "TWE=" gives 19, 22 and 4:
// after 12 bits comes 77 ('M') with 4 left over, after 6 more comes 97 ('a'), and the last 2 bits
// are dropped. Padding and other characters are skipped.
std::string decode_base64(const std::string& text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        int digit;
        if (c >= 'A' && c <= 'Z') digit = c - 'A';
        else if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
        else if (c >= '0' && c <= '9') digit = c - '0' + 52;
        else if (c == '+') digit = 62;
        else if (c == '/') digit = 63;
        else continue;
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xff));
        }
    }
    return out;
}

void make_test_certificates(const std::string& folder) {
    const auto in = [&](const char* name) { return folder + "/" + name; };
    write_text(in("ext.cnf"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    // The order matters: the last step signs the server's request with the authority's key, so
    // both must exist by then. -nodes leaves the keys without a passphrase, so nothing prompts.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", in("ca.key"), "-out", in("ca.pem"),
         "-days", "2", "-subj", "/CN=Test CA"},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", in("server.key"), "-out", in("server.csr"),
         "-subj", "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", in("server.csr"), "-CA", in("ca.pem"), "-CAkey", in("ca.key"),
         "-CAcreateserial", "-out", in("server.pem"), "-days", "2", "-extfile", in("ext.cnf")},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(run_quietly(step)) << "openssl could not make the test certificates: " << step[1];
    }
}

}  // namespace sv::test
