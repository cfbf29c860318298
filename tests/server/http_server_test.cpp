/*
 * Drives a real server over loopback sockets and checks what arrives on the wire: framing, size
 * limits, timeouts, malformed input and binding to a port. Most tests use a fixture that starts
 * the server with one small handler, whose answer depends on the target, and then talk to it
 * through the raw client. State and options have to be set before the start, since the server
 * takes its own copies. Timing tests shorten the server's limits and rely on the client's
 * ten-second receive timeout to fail when the server does nothing. The last tests start the server
 * directly to check its log and its wait for a busy port.
 */
#include "server/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "server/file_streaming.h"
#include "server/router_fixture.h"
#include "server/request_helpers.h"
#include "server/responses.h"
#include "test_support/inherited_descriptors.h"

namespace sv {
namespace {
using test::Client;
using test::round_trip;
using test::get_request;

// Answers with what the server handed over: "/echo" the request record,
// "/size/N" a text body of N bytes, "/throw" an exception, "/header" a reply
// header whose value tries to add a second header line.
HttpResponse test_handler(AppState& state, HttpRequest& request) {
    const std::string_view target = request.target;
    if (target.starts_with("/size/")) {
        return text_response(std::string(std::stoul(std::string(target.substr(6))), 'x'), 200);
    }
    if (target == "/throw") throw std::runtime_error("boom");
    if (target == "/header") {
        HttpResponse response = text_response("ok", 200);
        // Line breaks are tried by two routes: through the header helpers here, and on the next
        // line straight into the list, where only the code that writes the reply can still stop
        // them.
        add_header(response, make_header("X-Name", "a\r\nSet-Cookie: stolen=1"));
        response.headers.push_back({"X-Raw", "b\r\nSet-Cookie: stolen=2"});
        return response;
    }
    if (target.starts_with("/media/")) return serve_file(request, *state.library.registry, target.substr(7));
    Json echo;
    echo["method"] = request.method;
    echo["target"] = request.target;
    echo["peer"] = request.peer_address.value_or("");
    echo["peerPort"] = request.peer_port;
    // Larger bodies are reported by their size alone, so the 16 MiB test does not get its whole
    // body back as JSON.
    if (request.body.size() < 1024) echo["body"] = read_body_text(request);
    echo["bodyBytes"] = request.body.size();
    echo["host"] = find_header(request, "host").value_or("");
    return json_response(json_text(echo));
}

// Gives each test its own state and server. Tests fill state_ first and then call start(), which
// always installs test_handler, picks up the port the kernel chose and leaves the other options as
// given. Members are destroyed in reverse order, so the server goes before state_.
class HttpServerTest : public ::testing::Test {
protected:
    void start(HttpServerOptions options = {}) {
        options.handler = test_handler;
        server_ = test::start_test_server(state_, std::move(options));
        port_ = server_->port();
    }

    AppState state_;
    std::unique_ptr<RunningHttpServer> server_;
    std::uint16_t port_ = 0;
};

TEST_F(HttpServerTest, ChildProcessesGetNeitherTheListeningSocketNorAConnection) {
    // The baseline is taken before the server exists, so descriptors the test runner itself leaks
    // do not count. Reading a reply matters: connect() succeeds as soon as the kernel queues the
    // connection, and only an answer proves that the server has accepted it.
    const auto before = test::descriptors_a_child_inherits();
    start();
    Client client(port_);
    client.send(get_request("/size/1"));
    ASSERT_EQ(client.read_reply().body, "x");  // accepted, and kept open
    EXPECT_EQ(test::descriptors_a_child_inherits(), before);
}

TEST_F(HttpServerTest, HandsOverTheRequestAsSent) {
    start();
    Client client(port_);
    // The odd method case, the percent code and the query all have to reach the handler unchanged,
    // neither normalised nor decoded.
    client.send("PoSt /echo/%41?q=1 HTTP/1.1\r\nHost: here\r\nContent-Length: 5\r\n\r\nhello");
    const auto reply = client.read_reply();
    ASSERT_EQ(reply.status, 200);
    const Json echo = Json::parse(reply.body);
    EXPECT_EQ(echo["method"], "PoSt");
    EXPECT_EQ(echo["target"], "/echo/%41?q=1");
    EXPECT_EQ(echo["peer"], "127.0.0.1");
    // The client's own end of the connection is the server's peer, so the two port numbers must
    // agree once converted from network byte order.
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &size);
    EXPECT_EQ(echo["peerPort"], ntohs(local.sin_port));
    EXPECT_EQ(echo["body"], "hello");
    EXPECT_EQ(echo["host"], "here");
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(HttpServerTest, AnInvalidUtf8BodyReadsAsEmptyText) {
    start();
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one. The body is three bytes, which the size still reports although the text reads as empty.
    const auto reply = round_trip(port_, "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\na\xFF" "b");
    const Json echo = Json::parse(reply.body);
    EXPECT_EQ(echo["body"], "");
    EXPECT_EQ(echo["bodyBytes"], 3);
}

TEST_F(HttpServerTest, AnswersExpect100ContinueBeforeTheBodyIsSent) {
    start();
    Client client(port_);
    // The body is held back until the interim reply is in. A server that waited for the body first
    // would leave both sides waiting until the client's receive times out.
    client.send("POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    const auto interim = client.read_reply();
    EXPECT_EQ(interim.status, 100);
    client.send("data");
    const auto reply = client.read_reply();
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(Json::parse(reply.body)["body"], "data");
}

TEST_F(HttpServerTest, ChunkedOnlyForLargeBodiesToHttp11Clients) {
    start();
    struct Case {
        const char* version;
        std::size_t size;
        bool chunked;
    };
    // The border lies at 32 KiB: 32767 bytes go out with a Content-Length, 32768 in chunks.
    // HTTP/1.0 has no chunked coding, so its replies carry a length at any size, and an empty body
    // still announces its length.
    const Case cases[] = {
        {"HTTP/1.1", 32767, false},
        {"HTTP/1.1", 32768, true},
        {"HTTP/1.1", 100000, true},
        {"HTTP/1.0", 32768, false},
        {"HTTP/1.0", 100000, false},
        {"HTTP/1.1", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + std::to_string(c.size));
        const std::string request =
            "GET /size/" + std::to_string(c.size) + " " + c.version + "\r\nHost: h\r\n\r\n";
        const auto reply = round_trip(port_, request);
        EXPECT_EQ(reply.chunked, c.chunked);
        EXPECT_EQ(reply.header("Content-Length").has_value(), !c.chunked);
        EXPECT_EQ(reply.body.size(), c.size);
    }
}

TEST_F(HttpServerTest, KeepAliveHeadAndConnectionClose) {
    start();
    Client client(port_);
    // Both requests leave in one send, so the second is already waiting while the first is
    // answered; the replies must come back in the same order.
    client.send(get_request("/size/40000") + "HEAD /size/40000 HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(client.read_reply().body.size(), 40000u);
    // The flag is needed because this reply announces a chunked body that does not follow. Without
    // it the client would take the next reply's status line for a chunk size.
    const auto head = client.read_reply(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Transfer-Encoding"), "chunked");
    // Nothing but the next reply follows the HEAD reply's header.
    client.send(get_request("/size/3", "Connection: close\r\n"));
    const auto last = client.read_reply();
    EXPECT_EQ(last.body, "xxx");
    EXPECT_EQ(last.header("Connection"), "close");
    EXPECT_TRUE(client.closed_by_server());

    // HTTP/1.0 keeps the connection only when asked to.
    Client old(port_);
    old.send("GET /size/2 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(old.read_reply().header("Connection"), "keep-alive");
    old.send("GET /size/2 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(old.read_reply().body, "xx");
    EXPECT_TRUE(old.closed_by_server());
}

TEST_F(HttpServerTest, BodiesOver16MiBAreRefused) {
    start();
    {
        // Refused from the announced length, before the body is sent.
        Client client(port_);
        // 17825792 is 17 times 1048576, one MiB over the limit. The first reply must be the
        // refusal, not the 100 that would invite the body.
        client.send("POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 17825792\r\n\r\n");
        const auto reply = client.read_reply();
        EXPECT_EQ(reply.status, 413);
        EXPECT_EQ(reply.header("Connection"), "close");
    }
    {
        // A chunked body is refused once it grows past the limit.
        Client client(port_);
        client.send("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n");
        const std::string chunk(1 << 20, 'z');
        int status = 0;
        try {
            // Hexadecimal 100000 is 1048576, the length of the chunk. Sixteen of them reach the
            // limit of 16777216 bytes exactly, and the seventeenth passes it.
            for (int i = 0; i < 17; ++i) client.send("100000\r\n" + chunk + "\r\n");
            client.send("0\r\n\r\n");
        } catch (const std::runtime_error&) {
            // The server may close while the rest is still on its way.
        }
        // Tried even after a failed send, since the refusal may already have arrived. If it cannot
        // be read, status stays 0 and the check below fails.
        try {
            status = client.read_reply().status;
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(status, 413);
    }
    // A body right at the limit is accepted.
    Client client(port_);
    client.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 16777216\r\n\r\n");
    client.send(std::string(16777216, 'a'));
    EXPECT_EQ(Json::parse(client.read_reply().body)["bodyBytes"], 16777216);
}

TEST_F(HttpServerTest, AStalledClientNeverHoldsAWorker) {
    HttpServerOptions options;
    // With a single worker, a half-sent header or body that occupied it would leave the complete
    // request below unanswered.
    options.workers = 1;
    start(options);
    Client stalled(port_);
    stalled.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Le");
    Client slow_body(port_);
    slow_body.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_EQ(round_trip(port_, get_request("/size/5")).body, "xxxxx");
    // The held request must still be intact: three bytes came earlier, and these seven complete
    // the announced ten.
    slow_body.send("defghij");
    EXPECT_EQ(Json::parse(slow_body.read_reply().body)["body"], "abcdefghij");
}

TEST_F(HttpServerTest, IdleAndStalledConnectionsTimeOut) {
    HttpServerOptions options;
    options.header_timeout = std::chrono::milliseconds(200);
    options.body_timeout = std::chrono::milliseconds(200);
    start(options);
    Client idle(port_);
    Client half_header(port_);
    half_header.send("GET /size/1 HTTP/1.1\r\nHo");
    Client half_body(port_);
    half_body.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc");
    // The fourth case is a connection that was served once and then fell silent; keep-alive must
    // not exempt it from the time limit.
    Client kept(port_);
    kept.send(get_request("/size/1"));
    EXPECT_EQ(kept.read_reply().body, "x");
    // The server's deadlines run side by side, so checking one connection after another adds
    // little time. A connection left open fails here after the ten-second receive timeout.
    EXPECT_TRUE(idle.closed_by_server());
    EXPECT_TRUE(half_header.closed_by_server());
    EXPECT_TRUE(half_body.closed_by_server());
    EXPECT_TRUE(kept.closed_by_server());
}

TEST_F(HttpServerTest, ABodyTrickledByteByByteStillMeetsItsDeadline) {
    HttpServerOptions options;
    options.body_timeout = std::chrono::milliseconds(400);
    start(options);
    Client trickle(port_);
    trickle.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n");
    // Each byte comes well within the body time of the one before; the
    // whole body never does.
    bool closed = false;
    // Twelve rounds of about 100 ms make some 1.2 seconds, well past the 400 ms limit, yet deliver
    // at most 12 of the 100 bytes. A timer restarted by each byte would not run out, so the
    // connection closes only if the limit covers the whole body.
    for (int i = 0; i < 12 && !closed; ++i) {
        // The poll both paces the loop and notices the close: a closed connection becomes readable
        // and recv() then returns 0, or an error after a reset. A byte of a reply does not count
        // as closed.
        pollfd watch{trickle.fd(), POLLIN, 0};
        if (::poll(&watch, 1, 100) == 1) {
            char byte;
            closed = ::recv(trickle.fd(), &byte, 1, MSG_DONTWAIT) <= 0;
        }
        if (!closed) closed = ::send(trickle.fd(), "x", 1, MSG_NOSIGNAL) < 0;
    }
    EXPECT_TRUE(closed);
}

TEST_F(HttpServerTest, AClientThatStopsReadingTimesOut) {
    test::TempDir folder;
    const auto path = folder.path() / "big.bin";
    std::ofstream(path).close();
    // Extending an empty file gives it 256 MiB of zeros without writing them, so the test needs
    // hardly any disk space or time.
    ASSERT_EQ(::truncate(path.c_str(), 256 << 20), 0);
    state_.library.registry->write([&](PrepRegistry& r) { r["big"] = {path, "video/mp4", std::nullopt, std::nullopt}; });
    HttpServerOptions options;
    options.write_timeout = std::chrono::milliseconds(300);
    start(options);
    Client client(port_);
    // The client now reads nothing for a second, over three times the write limit. The socket
    // buffers fill up, the server's writes stall and its timeout has to end the transfer.
    client.send(get_request("/media/big"));
    ::sleep(1);
    // The server gave up long before the whole file was sent.
    const auto received = client.bytes_until_closed();
    ASSERT_TRUE(received.has_value());
    // What still arrives is the part sent before the stall; half the file is a generous bound that
    // a complete transfer would exceed.
    EXPECT_LT(*received, 128u << 20);
}

TEST_F(HttpServerTest, AbortedDownloadsLeaveTheServerServing) {
    test::TempDir folder;
    const auto path = folder.path() / "film.mp4";
    std::ofstream(path).close();
    ASSERT_EQ(::truncate(path.c_str(), 20'000'000), 0);
    state_.library.registry->write([&](PrepRegistry& r) { r["film"] = {path, "video/mp4", std::nullopt, std::nullopt}; });
    start();
    for (int i = 0; i < 40; ++i) {
        Client client(port_);
        // Odd rounds ask for a range and even ones for the plain file, so both ways of serving are
        // cut off. Reading some bytes first shows that the transfer was under way when the reset
        // came.
        client.send(get_request("/media/film", i % 2 ? "Range: bytes=0-\r\n" : ""));
        EXPECT_FALSE(client.read_some(1000).empty());
        client.abort();
    }
    // Both ends of a range are included, so 100-199 is 100 bytes.
    const auto reply = round_trip(port_, get_request("/media/film", "Range: bytes=100-199\r\n"));
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.body.size(), 100u);
}

TEST_F(HttpServerTest, AFailingRequestGetsA500AndTheWorkerGoesOn) {
    HttpServerOptions options;
    // With only one worker, the second request is answered only if that worker outlived the
    // exception.
    options.workers = 1;
    start(options);
    const auto failed = round_trip(port_, get_request("/throw"));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(round_trip(port_, get_request("/size/2")).body, "xx");
}

TEST_F(HttpServerTest, ABadHeaderValueCannotAddHeaderLines) {
    start();
    const auto reply = round_trip(port_, get_request("/header"));
    EXPECT_EQ(reply.status, 200);
    // The handler sets no X-Ignored itself; it is expected in the reply while both headers with
    // line breaks are gone.
    EXPECT_EQ(reply.header("X-Ignored"), "1");
    EXPECT_EQ(reply.header("Set-Cookie"), std::nullopt);
    EXPECT_EQ(reply.header("X-Name"), std::nullopt);
    EXPECT_EQ(reply.header("X-Raw"), std::nullopt);
    // The recorded head leaves out the closing blank line, so nine line ends are the status line
    // and eight headers. An injected line would raise the count even under a name not checked
    // above.
    EXPECT_EQ(std::count(reply.head.begin(), reply.head.end(), '\n'), 9);
}

TEST_F(HttpServerTest, MalformedRequestsGet400) {
    start();
    const char* requests[] = {
        "GET /x HTTP/1.1\r\nBad Header\r\n\r\n",
        // Two Host headers: the router must never pick one of two.
        "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n",
        "GET /x HTTP/1.1\r\nhost: a\r\nHOST: a\r\n\r\n",
        // A chunk size that is not hexadecimal, after a good chunk.
        "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\n",
    };
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        Client client(port_);
        client.send(request);
        // After a malformed request there is no reliable point where the next one starts, so the
        // connection must close once the refusal is sent.
        const auto reply = client.read_reply();
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, "Bad request");
        EXPECT_TRUE(client.closed_by_server());
    }
}

TEST_F(HttpServerTest, ConnectionsBeyondTheCapAreClosed) {
    HttpServerOptions options;
    options.max_connections = 2;
    start(options);
    Client first(port_);
    Client second(port_);
    // Each reply proves that its connection was accepted and fills a place under the cap. Both
    // clients stay open until the test ends. The third can still connect, because the kernel
    // completes the handshake by itself, so the refusal shows only as a close.
    first.send(get_request("/size/1"));
    EXPECT_EQ(first.read_reply().body, "x");
    second.send(get_request("/size/1"));
    EXPECT_EQ(second.read_reply().body, "x");
    Client third(port_);
    EXPECT_TRUE(third.closed_by_server());
}

// A plain socket bound to the port, as another program holds it.
int hold_port(std::uint16_t port) {
    // The caller owns the returned descriptor and must close it. It is -1 when no socket could be
    // made, which callers check, but a failed bind is not reported.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Listening on every address blocks a later bind to the wildcard as well as one to loopback.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // When another program of this namespace holds the port already, it is
    // taken all the same.
    if (::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ::listen(holder, 4);
    return holder;
}

TEST(HttpServerBind, APortInUseLogsTwoLinesAndStartsNothing) {
    const int holder = hold_port(8080);
    ASSERT_GE(holder, 0);

    HttpServerOptions options;
    options.address = "0.0.0.0";
    options.port = 8080;
    // The port stays held throughout, so the server retries every 50 ms and gives up after 300 ms.
    // The exact output below also demands that single retries log nothing.
    options.bind_retry_for = std::chrono::milliseconds(300);
    options.bind_retry_every = std::chrono::milliseconds(50);
    testing::internal::CaptureStdout();
    const auto server = start_http_server(AppState{}, options);
    const std::string output = testing::internal::GetCapturedStdout();
    ::close(holder);
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(output,
              "[media] could not bind 0.0.0.0:8080 \u2014 Address already in use\n"
              "[media] another Solvarine server is probably already running\n");
}

TEST(HttpServerBind, APortThatIsFreedSoonIsTakenAndServed) {
    const std::uint16_t port = test::free_port();
    const int holder = hold_port(port);
    ASSERT_GE(holder, 0);
    // The other program ends a second after ours has started.
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ::close(holder);
    });

    // The retry times keep their defaults, so this passes only while the default wait outlasts the
    // second for which the port is held.
    HttpServerOptions options;
    options.address = "127.0.0.1";
    options.port = port;
    options.handler = test_handler;
    options.workers = 2;
    options.io_threads = 1;
    testing::internal::CaptureStdout();
    const auto server = start_http_server(AppState{}, options);
    const std::string output = testing::internal::GetCapturedStdout();
    // Joined before the assertion, because a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    release.join();
    ASSERT_NE(server, nullptr) << output;
    EXPECT_TRUE(server->waited_for_port());
    EXPECT_EQ(output, "[media] serving on http://127.0.0.1:" + std::to_string(port) + "\n");
    EXPECT_EQ(round_trip(port, get_request("/size/2")).body, "xx");
}

TEST(HttpServerBind, LogsWhereItServes) {
    AppState state;
    // The logged address comes from the state's host, not from the loopback address the server is
    // bound to, while the port is the one actually obtained.
    state.host = "192.0.2.7";
    testing::internal::CaptureStdout();
    auto server = test::start_test_server(state);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, "[media] serving on http://192.0.2.7:" + std::to_string(server->port()) + "\n");
}

}  // namespace
}  // namespace sv
