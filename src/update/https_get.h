#pragma once
// Fetching one file over HTTPS for the update check: the server's
// certificate is checked against the system's trust store (OpenSSL's
// SSL_CERT_FILE and SSL_CERT_DIR variables name other ones) and must name the
// host; a few redirects are followed, never to a plain "http" address; every
// step has a time limit and the body a size limit.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace sv {

struct HttpsGetOptions {
    std::string what = "file";      // names the body in messages: "release manifest", "update"
    std::size_t body_limit = 1 << 20;  // bytes; a longer body is refused
    int max_redirects = 5;
    // Longest wait for a name look-up, the connection and its TLS handshake.
    std::chrono::milliseconds connect_timeout{15'000};
    // Longest wait for the server while the request is sent and the reply read.
    std::chrono::milliseconds stall_timeout{30'000};
    // Longest time for the whole fetch, redirects included.
    std::chrono::milliseconds whole_timeout{120'000};
};

struct HttpsGetResult {
    std::string body;
    std::string error;  // empty on success; else a clause such as "couldn't connect to host:443 (Connection refused)"
    bool ok() const { return error.empty(); }
};

// GETs `url` ("https://" only) and answers the body of its 200 reply.
HttpsGetResult https_get(std::string_view url, const HttpsGetOptions& options);

}  // namespace sv
