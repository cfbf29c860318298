#pragma once
// The local HTTP server. I/O threads of its own accept connections, read
// whole requests and write replies (file bodies straight from the page cache
// with sendfile); a pool of worker threads takes the complete requests from
// one queue and computes the replies. A slow or idle client therefore only
// ever occupies an I/O thread's attention, never a worker. A reply that is
// made already (a view of the published index) is sent by the I/O thread
// itself, without waking a worker. A request that must wait for a photo
// picture while too many wait already is held back by the server, its
// connection open but no worker held, and answered again when a picture
// turn comes free or its wait runs out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/app_state.h"
#include "server/http_types.h"

namespace sv {

using RequestHandler = std::function<HttpResponse(AppState&, HttpRequest&)>;
// A reply that is ready at once, or nothing when a worker must answer.
using ReadyHandler = std::function<std::optional<HttpResponse>(AppState&, HttpRequest&)>;

struct HttpServerOptions {
    std::string address = "0.0.0.0";
    std::uint16_t port = 8080;           // 0 picks a free port
    // 0: http_worker_count of this machine. At most half of them may wait
    // for photo pictures at once; further picture requests are held back,
    // without a worker, until a picture turn is free.
    unsigned workers = 0;
    // How long a picture request may wait for its picture in all, from when
    // it first asked; then it gets what is ready (a display request the
    // item itself, a thumbnail request 404).
    std::chrono::milliseconds picture_wait{30000};
    unsigned io_threads = 0;             // 0: one per processor, 2 to 16
    std::size_t max_connections = 1024;  // further connections are closed at once
    // No address off this computer may hold more than this many, and
    // together they leave `loopback_reserve` of the cap to loopback peers.
    std::size_t max_connections_per_address = 64;
    std::size_t loopback_reserve = 64;
    std::uint64_t body_limit = 16 * 1024 * 1024;  // larger bodies get 413
    // From the end of the previous reply (or the accept) until a request's
    // whole header has arrived; covers idle keep-alive connections too.
    std::chrono::milliseconds header_timeout{30000};
    // Longest time for a request's whole body, from the end of its header;
    // a client that trickles bytes gains nothing by it.
    std::chrono::milliseconds body_timeout{30000};
    // Longest wait for the client to take more of a file reply; the longest
    // time for writing a header or a text reply.
    std::chrono::milliseconds write_timeout{60000};
    // While the port is taken (a copy of the program that is just ending, or
    // a child process it left behind, may still hold it), binding is tried
    // again every `bind_retry_every` until `bind_retry_for` has passed.
    std::chrono::milliseconds bind_retry_for{10000};
    std::chrono::milliseconds bind_retry_every{250};
    RequestHandler handler;  // empty: route_request
    // Asked on the I/O thread as soon as a request is complete: a reply it
    // gives goes out at once, without the hop to a worker and back. It must
    // never block and must give exactly what `handler` would. Empty:
    // ready_reply when `handler` is empty too, else none (every request goes
    // to the workers).
    ReadyHandler ready;
};

// 3 workers per logical processor, 8 to 32; 12 when the count is unknown.
unsigned http_worker_count(std::optional<unsigned> logical_processors);

class HttpServer;      // the listening socket, the I/O threads and the request queue
class HttpConnection;  // one client connection

// A complete request waiting for its reply.
struct PendingRequest {
    HttpRequest request;
    std::shared_ptr<HttpConnection> connection;
};

// Waits for the next complete request; nothing once the server has stopped.
std::optional<PendingRequest> next_request(HttpServer& server);

// Hands the reply to the connection's I/O thread, which writes it.
void respond(PendingRequest& pending, HttpResponse response);

struct HttpWorkerContext {
    AppState state;
    std::shared_ptr<HttpServer> server;
};

// One worker: takes requests and answers them until the server stops.
void http_worker_loop(HttpWorkerContext context);

// A server with its workers, serving until stopped or destroyed.
class RunningHttpServer {
public:
    RunningHttpServer(std::shared_ptr<HttpServer> server, std::vector<std::thread> workers);
    RunningHttpServer(const RunningHttpServer&) = delete;
    RunningHttpServer& operator=(const RunningHttpServer&) = delete;
    ~RunningHttpServer();

    std::uint16_t port() const;
    // Whether the port was taken at first and bound only on a later try.
    bool waited_for_port() const;
    // Closes the listening socket and every connection, ends the workers.
    void stop();
    // Waits until every worker has ended.
    void wait();

private:
    std::shared_ptr<HttpServer> server_;
    std::vector<std::thread> workers_;
};

// Binds, listens and starts the I/O threads and the workers; a port that is
// taken is tried again as the options say. When the address cannot be
// resolved, or the port is still taken at the end, logs why and returns
// nothing.
std::unique_ptr<RunningHttpServer> start_http_server(AppState state, HttpServerOptions options);

// Serves until every worker has ended; false when the server could not be
// created.
bool run_media_http_server(AppState state, HttpServerOptions options);

// Serves on 0.0.0.0 at the state's port from a detached thread of its own.
void start_media_http_server(AppState state);

}  // namespace sv
