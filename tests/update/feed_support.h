#pragma once
// A release feed for the update tests: certificate authorities and server
// certificates made with openssl, an HTTPS server on loopback that answers
// fixed replies by path, and releases signed with the minisign program.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sv::test {

// Runs openssl with the arguments; fails the test when it fails.
void run_openssl(const std::vector<std::string>& arguments);

struct ServerCertificate {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// A certificate authority kept in `folder`.
class TestAuthority {
public:
    TestAuthority(std::filesystem::path folder, std::string name);
    const std::filesystem::path& certificate() const { return certificate_; }
    // A server certificate signed by this authority for the given names
    // ("DNS:localhost", "IP:127.0.0.1").
    ServerCertificate issue(const std::string& file_stem, const std::string& subject_alt_names) const;

private:
    std::filesystem::path folder_;
    std::filesystem::path certificate_;
    std::filesystem::path key_;
};

// What the feed answers for one path. The reply announces `body`'s length
// unless told not to (then the end of the connection ends the body); `extra`
// is sent after the body anyway.
struct FeedReply {
    unsigned status = 200;
    std::string body;
    std::string location;  // a "Location" header when not empty
    std::string extra;
    bool announce_length = true;
    bool tls_goodbye = true;  // false: the connection is dropped without TLS's closing message
};

// A TLS server on 127.0.0.1 (any free port) answering one request per
// connection from its table of replies; unknown paths get 404.
class FeedServer {
public:
    explicit FeedServer(const ServerCertificate& certificate);
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    void serve(const std::string& path, FeedReply reply);
    std::uint16_t port() const { return port_; }
    // "https://HOST:PORT" + path.
    std::string url(std::string_view path, std::string_view host = "localhost") const;
    // Requests answered so far.
    int requests() const { return requests_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::map<std::string, FeedReply> replies_;
    std::thread thread_;

    void run();
};

// A minisign key pair made by the minisign program, and signing with it.
class ReleaseSigner {
public:
    ReleaseSigner(std::filesystem::path folder, std::string name);
    // Base64 text of the public key file, as the program's setting holds it.
    const std::string& public_key() const { return public_key_; }
    // Base64 text of the ".minisig" file for `data`: prehashed unless
    // `legacy`, with the given trusted comment.
    std::string sign(std::string_view data, bool legacy = false,
                     const std::string& trusted_comment = "timestamp:1797523043\tfile:solvarine") const;

private:
    std::filesystem::path folder_;
    std::string name_;
    std::string public_key_;
};

std::string base64_text(std::string_view bytes);
std::string decode_base64_text(std::string_view text);

// A port on 127.0.0.1 where nothing listens.
std::uint16_t unused_port();

}  // namespace sv::test
