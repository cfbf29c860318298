#pragma once
// Plain records that pass between the HTTP server's I/O threads and the
// workers that answer requests. Nothing here depends on the HTTP library.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/open_file.h"

namespace sv {

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

// One complete request as the client sent it.
struct HttpRequest {
    std::string method;                       // as sent, e.g. "GET"
    std::string target;                       // the URL text as sent, e.g. "/media/abc?x=1"
    unsigned version = 11;                    // 10 for HTTP/1.0, 11 for HTTP/1.1
    std::optional<std::string> peer_address;  // "127.0.0.1", "::1"; absent when unknown
    std::uint16_t peer_port = 0;
    std::vector<HttpHeader> headers;          // in the order sent
    std::string body;                         // the whole body, possibly not UTF-8
    // Set by the server on a request it held back until something could be
    // made for it (a photo picture): until when it may wait, counted from
    // when it first asked, and whether that time is over (it must be
    // answered now with whatever is ready).
    std::optional<std::chrono::steady_clock::time_point> wait_deadline;
    bool wait_over = false;
};

// `length` bytes of an open file, starting at the file's current position.
struct FileRegion {
    OpenFile file;
    std::uint64_t length = 0;
};

struct HttpResponse {
    std::uint16_t status = 200;
    std::vector<HttpHeader> headers;  // in order; the server adds the framing headers
    std::string body;                 // used when there is no file region and no shared body
    // When not empty, the body is these texts one after another. They are
    // shared with the cache that made them and with every other reply that
    // sends them, and are never copied.
    std::vector<std::shared_ptr<const std::string>> shared_body;
    std::optional<FileRegion> file;
    // When true, a body of 32,768 bytes or more goes to an HTTP/1.1 client in
    // chunked transfer coding; when false it always carries Content-Length.
    bool allow_chunked = true;
    // When set, this is no reply: the request waits, without holding a
    // worker, until the server is told a picture turn is free (then it is
    // answered again) or until this time (then it is answered once more with
    // `wait_over`).
    std::optional<std::chrono::steady_clock::time_point> park_until;
};

// The length of the body in memory (`body`, or the shared texts).
std::uint64_t body_length(const HttpResponse& response);

// The body in memory as one text (a copy; for tests and small replies).
std::string body_text(const HttpResponse& response);

}  // namespace sv
