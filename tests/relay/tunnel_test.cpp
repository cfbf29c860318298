// The relay tunnel against the fake online service on loopback and the real
// media server with its router: the session's messages byte for byte,
// relayed requests as remote clients, bodies as received, the ends of a
// session (including relays that stop reading or fall silent), dialing
// (redirects, wss, plain ws refused off this computer) and the supervisor.
// Every clock is a short injected one.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <future>
#include <map>
#include <random>
#include <stop_token>
#include <thread>

#include "library/settings_file.h"
#include "platform/secret_box.h"
#include "relay/fake_service.h"
#include "relay/scripted_server.h"
#include "relay/tunnel.h"
#include "server/http_server.h"
#include "server/responses.h"
#include "server/router_fixture.h"
#include "test_support/inherited_descriptors.h"
#include "test_support/wait_until.h"

namespace sv::test {
namespace {

using namespace std::chrono_literals;

TunnelTimings quick_timings() {
    TunnelTimings timings;
    timings.idle_look = 50ms;
    timings.pause_unit = 20ms;
    timings.relay_read = 100ms;
    timings.local_read = 2s;
    timings.dial = 2s;
    return timings;
}

// What the relay received for one request.
struct Answer {
    std::optional<Json> head;
    std::string body;
    std::vector<std::size_t> frame_sizes;
    std::vector<std::uint32_t> frame_ids;
    std::optional<Json> last;  // "end" or "err"
};

// Collects the answer to the request just sent, up to its "end" or "err".
Answer collect_answer(FakeService& relay, std::chrono::milliseconds limit = 10s) {
    Answer answer;
    for (;;) {
        auto event = relay.next(limit);
        if (!event) return answer;
        const std::string kind = event->value("event", "");
        if (kind == "frame") {
            answer.frame_sizes.push_back(event->at("size").get<std::size_t>());
            answer.frame_ids.push_back(event->at("id").get<std::uint32_t>());
            answer.body += decode_base64(event->value("data", ""));
        } else if (kind == "text") {
            Json message = Json::parse(event->at("data").get<std::string>());
            const std::string type = message.value("t", "");
            if (type == "head") answer.head = message;
            if (type == "end" || type == "err") {
                answer.last = message;
                return answer;
            }
        } else if (kind == "closed" || kind == "ended") {
            return answer;
        }
    }
}

// The highest resident size the test process has reached, in bytes.
std::size_t peak_resident_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

std::string req(std::uint64_t id, const std::string& path, const Json& headers = Json::object()) {
    return json_text(Json{{"t", "req"}, {"id", id}, {"method", "GET"}, {"path", path}, {"headers", headers}});
}

// The real server over the scanned fixture library, and a session runner.
class Tunnel : public ::testing::Test {
protected:
    void SetUp() override {
        write_config(data.path());
        state = std::make_unique<AppState>(scanned_state(data.path()));
        state->library.remote->write([](RemoteConfig& remote) {
            remote.accountId = "acct-1";
            remote.accountSecret = "secret-1";
            remote.sharing = true;
        });
        server = start_server_on_free_port(*state);
        ASSERT_TRUE(server);
        port = state->port;
    }

    // Runs one session on a thread of its own against `url`.
    void start_session(const std::string& url, AppState* with = nullptr, TunnelTimings timings = quick_timings()) {
        AppState* target = with ? with : state.get();
        session = std::thread([this, target, url, timings] {
            result = tunnel_session(*target, url, "acct-1", "secret-1", timings);
            finished = true;
        });
    }

    std::optional<std::string> finish_session() {
        if (session.joinable()) session.join();
        return result;
    }

    void TearDown() override {
        state->library.remote->write([](RemoteConfig& remote) { remote.sharing = false; });
        if (session.joinable()) session.join();
    }

    TempDir data;
    std::unique_ptr<AppState> state;
    std::uint16_t port = 0;
    std::unique_ptr<RunningHttpServer> server;
    std::thread session;
    std::optional<std::string> result;
    std::atomic<bool> finished{false};
};

TEST_F(Tunnel, SessionSpeaksTheRelayProtocol) {
    FakeService relay({"--hello", "manual"});
    testing::internal::CaptureStdout();
    start_session(relay.relay_url());
    const auto hello = relay.next_of("text");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->at("data"), R"({"accountId":"acct-1","accountSecret":"secret-1","t":"hello"})");

    // Served before any "ready"; the id keeps its low 32 bits everywhere.
    relay.send_text(req(4294967297u, "/api/info"));
    Answer info = collect_answer(relay);
    ASSERT_TRUE(info.head && info.last);
    EXPECT_EQ(info.head->at("id"), 1);
    EXPECT_EQ(info.head->at("status"), 200);
    EXPECT_FALSE(info.head->at("headers").contains("Connection"));
    EXPECT_EQ(*info.last, Json::parse(R"({"id":1,"t":"end"})"));
    for (auto id : info.frame_ids) EXPECT_EQ(id, 1u);
    EXPECT_EQ(Json::parse(info.body).at("name"), "Solvarine TV");

    // Messages of no known type, not objects or not JSON are passed over; a
    // bare "req" is GET / with id 0.
    relay.send_text("Ready");
    relay.send_text(R"({"t":"Ready"})");
    relay.send_text("[\"ready\"]");
    relay.send_text("42");
    relay.send_text(R"({"t":7})");
    relay.command(Json{{"ping", "idle"}});
    relay.send_text(R"({"t":"req"})");
    const auto pong = relay.next_of("pong");
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->at("data"), "idle");
    Answer page = collect_answer(relay);
    ASSERT_TRUE(page.head && page.last);
    EXPECT_EQ(page.head->at("id"), 0);
    EXPECT_EQ(page.head->at("status"), 200);
    EXPECT_NE(page.body.find("<html"), std::string::npos);

    relay.send_text(R"({"t":"ready"})");
    relay.send_text(R"({"t":"ready","extra":1})");
    relay.command(Json{{"close", true}});
    EXPECT_EQ(finish_session(), std::nullopt);  // the relay's close is a clean end
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[tunnel] dialing " + relay.relay_url() + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("[tunnel] up\n[tunnel] up\n") != std::string::npos, true) << log;
    EXPECT_EQ(log.find("secret-1"), std::string::npos);
}

TEST_F(Tunnel, RelayedRequestsAreRemoteClientsWhateverTheirHeaders) {
    const std::string holiday = (fixture_media() / "Holiday").string();
    state->library.tv_access->write([&](TvAccessMap& access) {
        access["127.0.0.1"] = TvAccess{"custom", {}, {holiday}};
    });
    FakeService relay;
    start_session(relay.relay_url());
    ASSERT_TRUE(relay.next_of("text", "hello"));

    const Json pretend_local{{"Host", "127.0.0.1:" + std::to_string(port)},
                             {"X-Forwarded-For", "127.0.0.1"},
                             {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    relay.send_text(req(1, "/api/rows", pretend_local));
    Answer rows = collect_answer(relay);
    ASSERT_TRUE(rows.head) << rows.body;
    EXPECT_EQ(Json::parse(rows.body).at("fileCount"), 1);  // narrowed to the TV's folder
    EXPECT_EQ(get(port, "/api/rows").json().at("fileCount"), 2);  // this computer sees everything

    relay.send_text(req(2, "/api/remote", pretend_local));
    Answer remote = collect_answer(relay);
    ASSERT_TRUE(remote.head);
    EXPECT_EQ(remote.head->at("status"), 403);
    EXPECT_EQ(remote.body, "Forbidden");
    EXPECT_EQ(remote.body.find("secret-1"), std::string::npos);
    // Each mark lasts as long as its connection, which ends just after "end".
    EXPECT_TRUE(wait_until("the marks of the relayed connections to go",
                           [&] { return state->relayed_ports->snapshot().empty(); }, 2s));
}

TEST_F(Tunnel, BodiesArriveAsTheServerSentThem) {
    // 200,000 bytes from the real streamer, in pieces of at most 65,536.
    std::string big(200000, '\0');
    std::mt19937 random(7);
    for (char& c : big) c = static_cast<char>(random());
    write_text(data / "big.bin", big);
    state->library.registry->write([&](PrepRegistry& registry) {
        registry["big"] = {data / "big.bin", "video/mp4", std::nullopt, std::nullopt};
    });

    // And answers the real server never gives, from a scripted peer.
    const std::string huge_head = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n";
    ScriptedServer scripted({
        {{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nconnection: keep-alive\r\n\r\nabcd"}}},
        {{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"}, {"0\r\n\r\n", 50ms}}},
        {{{huge_head}}},
        {{{"HTTP/1.1 Fine\r\n\r\nrest"}}},
        {{{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}}},
        {{}},
        {{{"HTTP/1.1 204 No Content\r\n\r\n"}}},
    });
    AppState scripted_state = *state;
    scripted_state.port = scripted.port();

    FakeService relay;
    start_session(relay.relay_url(), nullptr);
    ASSERT_TRUE(relay.next_of("text", "hello"));
    relay.send_text(req(9, "/media/big", Json{{"Range", "bytes=0-"}}));
    Answer streamed = collect_answer(relay);
    ASSERT_TRUE(streamed.last);
    EXPECT_EQ(streamed.last->at("t"), "end");
    EXPECT_EQ(streamed.body, big);
    EXPECT_GE(streamed.frame_sizes.size(), 4u);
    for (auto size : streamed.frame_sizes) EXPECT_LE(size, 65536u);
    relay.command(Json{{"close", true}});
    EXPECT_EQ(finish_session(), std::nullopt);

    start_session(relay.relay_url(), &scripted_state);
    ASSERT_TRUE(relay.next_of("text", "hello"));
    struct Case {
        const char* what;
        std::optional<int> status;  // of the head; nothing for "err"
        std::string body;
        std::vector<std::string> header_names;
    };
    const Case cases[] = {
        {"Content-Length 10, 4 bytes sent", 200, "abcd", {"Content-Length"}},
        {"chunked", 200, "5\r\nhello\r\n0\r\n\r\n", {"Transfer-Encoding"}},
        {"head over 65,536 bytes", std::nullopt, "", {}},
        {"status line without a number", 502, "rest", {}},
        {"404", 404, "", {"Content-Length"}},
        {"closed before the head", 502, "", {}},
    };
    std::uint32_t id = 100;
    const Json headers{{"host", "evil.example"},     {"CONNECTION", "keep-alive"}, {"X-Forwarded-For", "1.2.3.4"},
                       {"Range", "bytes=0-"},        {"Zeta", "z"},                {"n", 1},
                       {"content-LENGTH", "7"},      {"Transfer-Encoding", "chunked"}};
    for (const auto& c : cases) {
        relay.send_text(req(++id, "/media/x?y=1", headers));
        Answer answer = collect_answer(relay);
        ASSERT_TRUE(answer.last) << c.what;
        if (!c.status) {
            EXPECT_EQ(*answer.last, Json::parse(R"({"id":)" + std::to_string(id) + R"(,"status":502,"t":"err"})"))
                << c.what;
            EXPECT_FALSE(answer.head) << c.what;
            continue;
        }
        ASSERT_TRUE(answer.head) << c.what;
        EXPECT_EQ(answer.head->at("status"), *c.status) << c.what;
        EXPECT_EQ(answer.last->at("t"), "end") << c.what;
        EXPECT_EQ(answer.body, c.body) << c.what;
        std::vector<std::string> names;
        for (const auto& [name, value] : answer.head->at("headers").items()) names.push_back(name);
        EXPECT_EQ(names, c.header_names) << c.what;
    }
    // A line break in a header never reaches the server.
    relay.send_text(req(200, "/x", Json{{"X-Bad", "a\nInjected: 1"}}));
    EXPECT_EQ(*collect_answer(relay).last, Json::parse(R"({"id":200,"status":502,"t":"err"})"));
    relay.send_text(req(201, "/last"));
    EXPECT_EQ(collect_answer(relay).head->at("status"), 204);

    const auto heads = scripted.request_heads();
    ASSERT_EQ(heads.size(), 7u);
    EXPECT_EQ(heads[0],
              "GET /media/x?y=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nRange: bytes=0-\r\n"
              "X-Forwarded-For: 1.2.3.4\r\nZeta: z\r\n\r\n");
    EXPECT_EQ(heads[6], "GET /last HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    relay.command(Json{{"close", true}});
    EXPECT_EQ(finish_session(), std::nullopt);
}

TEST_F(Tunnel, ChildProcessesGetNeitherTheRelayConnectionNorTheForwardersOwn) {
    const auto before = descriptors_a_child_inherits();
    // A local server that holds the request until the test has looked.
    std::atomic<bool> arrived{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    HttpServerOptions options;
    options.handler = [&arrived, released](AppState&, HttpRequest&) {
        arrived = true;
        released.wait();
        return text_response("late", 200);
    };
    const auto holding = start_test_server(*state, options);
    AppState held = *state;
    held.port = holding->port();

    FakeService relay;
    start_session(relay.relay_url(), &held);
    ASSERT_TRUE(relay.next_of("text", "hello"));
    relay.send_text(req(3, "/api/info"));
    ASSERT_TRUE(wait_until("the relayed request to reach the server", [&] { return arrived.load(); }));
    EXPECT_EQ(descriptors_a_child_inherits(), before);
    release.set_value();
    Answer answer = collect_answer(relay);
    ASSERT_TRUE(answer.head && answer.last);
    EXPECT_EQ(answer.body, "late");
}

TEST_F(Tunnel, NoLocalServerGivesErrAndTheSessionGoesOn) {
    AppState nobody = *state;
    nobody.port = free_port();
    FakeService relay;
    start_session(relay.relay_url(), &nobody);
    ASSERT_TRUE(relay.next_of("text", "hello"));
    relay.send_text(req(5, "/api/info"));
    EXPECT_EQ(*collect_answer(relay).last, Json::parse(R"({"id":5,"status":502,"t":"err"})"));
    relay.send_text(req(6, "/api/info"));
    EXPECT_EQ(*collect_answer(relay).last, Json::parse(R"({"id":6,"status":502,"t":"err"})"));
    EXPECT_FALSE(finished);
}

TEST_F(Tunnel, SharingSwitchedOffEndsTheSessionWithinALookEvenDuringAnAnswer) {
    FakeService relay;
    // Idle: a close message follows within a read timeout, and the end is clean.
    start_session(relay.relay_url());
    ASSERT_TRUE(relay.next_of("text", "hello"));
    state->library.remote->write([](RemoteConfig& remote) { remote.sharing = false; });
    const auto closed = relay.next_of("closed", "", 1s);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->at("code").is_null());  // a close without a status code
    EXPECT_EQ(finish_session(), std::nullopt);

    // Pings wait for the answer on its way.
    ScriptedServer slow({
        {{{"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\naaaa"}, {"bbbb", 300ms}}},
        // Then an answer that stops halfway for longer than the test lasts.
        {{{"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\naaaa"}}, 20s},
    });
    AppState slow_state = *state;
    slow_state.port = slow.port();
    state->library.remote->write([](RemoteConfig& remote) { remote.sharing = true; });
    start_session(relay.relay_url(), &slow_state);
    ASSERT_TRUE(relay.next_of("text", "hello"));

    relay.send_text(req(1, "/slow"));
    ASSERT_TRUE(relay.next_of("text", "head"));
    relay.command(Json{{"ping", "during"}});
    std::vector<std::string> order;
    for (auto event = relay.next(); event; event = relay.next()) {
        const std::string kind = event->at("event");
        if (kind == "pong") {
            order.push_back("pong");
            break;
        }
        if (kind == "text") order.push_back(Json::parse(event->at("data").get<std::string>()).at("t"));
        if (kind == "frame") order.push_back("frame");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"frame", "frame", "end", "pong"}));

    // Switched off while the answer waits for the media server: the session
    // does not wait for the rest.
    relay.send_text(req(2, "/stops-halfway"));
    ASSERT_TRUE(relay.next_of("frame"));
    const auto switched_off = std::chrono::steady_clock::now();
    state->library.remote->write([](RemoteConfig& remote) { remote.sharing = false; });
    EXPECT_TRUE(relay.next_of("closed", "", 2s));
    EXPECT_TRUE(wait_until("the session to end", [&] { return finished.load(); }, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - switched_off, 2s);
    EXPECT_EQ(finish_session(), std::nullopt);
}

// The relayed request has no body: headers that announce one are not passed
// on, so the media server never waits for it and nothing queues behind it.
TEST_F(Tunnel, RequestsThatAnnounceABodyAreAnsweredAtOnceAndHoldNothingUp) {
    FakeService relay;
    TunnelTimings timings = quick_timings();
    timings.local_read = 20s;  // a request held for its body would wait this long
    start_session(relay.relay_url(), nullptr, timings);
    ASSERT_TRUE(relay.next_of("text", "hello"));

    const Json announcing[] = {
        {{"Content-Length", "100"}},
        {{"transfer-encoding", "chunked"}},
        {{"CONTENT-LENGTH", "5"}, {"Transfer-Encoding", "gzip, chunked"}},
    };
    std::uint32_t id = 10;
    for (const auto& headers : announcing) {
        relay.send_text(req(++id, "/api/info", headers));
        relay.command(Json{{"ping", std::to_string(id)}});
    }
    relay.send_text(req(++id, "/api/info"));

    std::map<std::uint32_t, int> statuses;
    std::vector<std::string> ends, pongs;
    while (ends.size() < 4 || pongs.size() < 3) {
        const auto event = relay.next(3s);
        ASSERT_TRUE(event) << ends.size() << " answers and " << pongs.size() << " pongs in time";
        const std::string kind = event->at("event");
        if (kind == "pong") pongs.push_back(event->at("data"));
        if (kind != "text") continue;
        const Json message = Json::parse(event->at("data").get<std::string>());
        if (message.at("t") == "head") statuses[message.at("id")] = message.at("status");
        if (message.at("t") == "end" || message.at("t") == "err") ends.push_back(json_text(message));
    }
    EXPECT_EQ(statuses, (std::map<std::uint32_t, int>{{11, 200}, {12, 200}, {13, 200}, {14, 200}}));
    EXPECT_EQ(ends, (std::vector<std::string>{R"({"id":11,"t":"end"})", R"({"id":12,"t":"end"})",
                                              R"({"id":13,"t":"end"})", R"({"id":14,"t":"end"})"}));
    EXPECT_EQ(pongs, (std::vector<std::string>{"11", "12", "13"}));
    EXPECT_FALSE(finished);
}

TEST_F(Tunnel, SessionsEndWithAnErrorForDenialDropsAndStalledBodies) {
    FakeService relay({"--account", "acct-1", "other-secret"});
    start_session(relay.relay_url());
    EXPECT_EQ(finish_session(), "relay refused the account");

    FakeService manual({"--hello", "manual"});
    start_session(manual.relay_url());
    ASSERT_TRUE(manual.next_of("text", "hello"));
    manual.command(Json{{"drop", true}});
    const auto dropped = finish_session();
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(dropped->empty());

    ScriptedServer stalled({{{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}}, 1s}});
    AppState stalled_state = *state;
    stalled_state.port = stalled.port();
    TunnelTimings timings = quick_timings();
    timings.local_read = 300ms;
    start_session(manual.relay_url(), &stalled_state, timings);
    ASSERT_TRUE(manual.next_of("text", "hello"));
    manual.send_text(req(3, "/stalls"));
    Answer answer = collect_answer(manual, 2s);
    EXPECT_TRUE(answer.head);
    EXPECT_EQ(answer.body, "0123456789");
    EXPECT_FALSE(answer.last);  // neither "end" nor "err"
    const auto stalled_end = finish_session();
    ASSERT_TRUE(stalled_end);
    EXPECT_NE(stalled_end->find("timed out"), std::string::npos) << *stalled_end;
}

TEST_F(Tunnel, TextsBeyondTheJsonBoundsAreIgnoredAndTheNextRequestIsServed) {
    FakeService relay;
    start_session(relay.relay_url());
    ASSERT_TRUE(relay.next_of("text", "hello"));
    const std::size_t peak_before = peak_resident_bytes();

    // 16 MiB of "[" (the largest message the session takes), a request
    // nested too deeply and one with too many values: none is answered.
    relay.send_text(std::string(16 << 20, '['));
    relay.send_text(R"({"t":"req","id":1,"path":"/api/info","x":)" + std::string(100, '[') + std::string(100, ']') +
                    "}");
    std::string many = R"({"t":"req","id":2,"path":"/api/info","x":[0)";
    for (int i = 0; i < 200000; ++i) many += ",0";
    relay.send_text(many + "]}");

    relay.send_text(req(3, "/api/info"));
    Answer info = collect_answer(relay);
    ASSERT_TRUE(info.head && info.last);
    EXPECT_EQ(info.head->at("id"), 3);
    EXPECT_EQ(info.last->at("t"), "end");
    EXPECT_FALSE(finished);
    // Parsing stops at the bounds; the messages themselves are the bulk of
    // what the process took for them.
    EXPECT_LT(peak_resident_bytes() - std::min(peak_before, peak_resident_bytes()), std::size_t{256} << 20);
}

TEST_F(Tunnel, DialingFollowsRedirectsAndKeepsTheSecretOffPlainWs) {
    FakeService relay({"--hello", "manual"});
    const auto dial = [&](const std::string& url, TunnelTimings timings = quick_timings()) {
        start_session(url, nullptr, timings);
        return finish_session();
    };

    // Three redirects are followed, a fourth is not.
    start_session(relay.relay_url("/r/3"));
    const auto connected = relay.next_of("connected");
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->at("target"), "/r/0");
    ASSERT_TRUE(relay.next_of("text", "hello"));
    relay.command(Json{{"close", true}});
    EXPECT_EQ(finish_session(), std::nullopt);
    const auto too_many = dial(relay.relay_url("/r/4"));
    ASSERT_TRUE(too_many);
    EXPECT_NE(too_many->find("redirect"), std::string::npos);

    // Plain ws only to this computer, in any letter case; nothing is dialed.
    for (const std::string url : {"ws://relay.example/tunnel", "WS://relay.example/tunnel", "Ws://10.1.2.3:80/t"}) {
        const auto refused = dial(url);
        ASSERT_TRUE(refused) << url;
        EXPECT_NE(refused->find("wss"), std::string::npos) << *refused;
        EXPECT_EQ(refused->find("secret-1"), std::string::npos);
    }
    // A redirect to plain ws elsewhere is refused the same way.
    const auto redirected_away = dial(relay.relay_url("/go/ws://relay.example/tunnel"));
    ASSERT_TRUE(redirected_away);
    EXPECT_NE(redirected_away->find("wss"), std::string::npos) << *redirected_away;

    // A relay that never answers the handshake is given up in time.
    TunnelTimings short_dial = quick_timings();
    short_dial.dial = 300ms;
    const auto started = std::chrono::steady_clock::now();
    const auto stalled = dial(relay.relay_url("/stall"), short_dial);
    EXPECT_TRUE(stalled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

    // wss: the test's own certificate authority is trusted, nothing else.
    TempDir certs;
    make_test_certificates(certs.path().string());
    FakeService secure({"--hello", "manual", "--tls", (certs / "server.pem").string(), (certs / "server.key").string()});
    TunnelTimings trusted = quick_timings();
    trusted.trust_file = (certs / "ca.pem").string();
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        start_session("wss://" + host + ":" + std::to_string(secure.port()) + "/tunnel", nullptr, trusted);
        ASSERT_TRUE(secure.next_of("text", "hello")) << host;
        secure.command(Json{{"close", true}});
        EXPECT_EQ(finish_session(), std::nullopt) << host;
    }
    const auto untrusted = dial(secure.relay_url());  // the system's store does not know the test's authority
    ASSERT_TRUE(untrusted);
    EXPECT_NE(untrusted->find("TLS"), std::string::npos) << *untrusted;
    const auto downgrade = dial(secure.relay_url("/go/ws://127.0.0.1:" + std::to_string(relay.port()) + "/tunnel"),
                                trusted);
    ASSERT_TRUE(downgrade);
    EXPECT_NE(downgrade->find("wss to plain ws"), std::string::npos) << *downgrade;
    EXPECT_FALSE(relay.next_of("connected", "", 200ms));
}

TEST_F(Tunnel, SupervisorFollowsTheSettings) {
    FakeService relay;
    state->library.remote->write([&](RemoteConfig& remote) {
        remote.accountId = "";
        remote.accountSecret = "wrong-secret";
        remote.api = "http://127.0.0.1:" + std::to_string(relay.port());
    });
    testing::internal::CaptureStdout();
    std::jthread loop([copy = *state](std::stop_token stop) { tunnel_loop(copy, quick_timings(), stop); });

    // No account id: nothing is dialed.
    EXPECT_FALSE(relay.next_of("connected", "", 300ms));

    // A refused account is retried after a pause; the address comes from "api".
    state->library.remote->write([](RemoteConfig& remote) { remote.accountId = "acct-1"; });
    const auto first = relay.next_of("connected");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at("target"), "/tunnel");
    ASSERT_TRUE(relay.next_of("connected"));

    // "relay" is used exactly as stored.
    state->library.remote->write([&](RemoteConfig& remote) {
        remote.accountSecret = "secret-1";
        remote.relay = relay.relay_url("/custom");
    });
    for (auto event = relay.next_of("connected"); event; event = relay.next_of("connected")) {
        if (event->at("target") == "/custom") break;
    }
    ASSERT_TRUE(relay.next_of("text", "hello"));
    relay.send_text(req(1, "/api/info"));  // answered after the "ready" before it was read
    EXPECT_EQ(collect_answer(relay).head->at("status"), 200);

    state->library.remote->write([](RemoteConfig& remote) { remote.sharing = false; });
    ASSERT_TRUE(relay.next_of("closed", "", 1s));
    loop.request_stop();
    loop.join();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[tunnel] session ended: relay refused the account\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[tunnel] up\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

// The supervisor against a scripted relay until `connections` sessions have
// been dialed (or a generous limit has passed); its log.
std::string supervise_until(AppState& state, ScriptedServer& relay, std::size_t connections,
                            const TunnelTimings& timings = quick_timings()) {
    state.library.remote->write([&](RemoteConfig& remote) {
        remote.relay = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/tunnel";
    });
    testing::internal::CaptureStdout();
    std::jthread loop([copy = state, timings](std::stop_token stop) { tunnel_loop(copy, timings, stop); });
    const auto dialed = wait_until("the supervisor to dial " + std::to_string(connections) + " sessions",
                                   [&] { return relay.request_heads().size() >= connections; }, 20s);
    state.library.remote->write([](RemoteConfig& remote) { remote.sharing = false; });
    loop.request_stop();
    loop.join();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(dialed) << log;
    return log;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

using End = ScriptedServer::End;

// A relay session that reads the hello, sends `bytes` and then ends its
// connection as `end` says.
ScriptedServer::Answer relay_sends(std::string bytes, End end) {
    return {{{std::move(bytes)}}, 0ms, true, end, true};
}

const std::string kRelayClose = server_frame(0x88, "\x03\xe8");  // close, 1000 (normal)

TEST_F(Tunnel, TheRelaysCloseIsACleanEndHoweverItsConnectionGoes) {
    // Ended at once, with a FIN or a reset: still a clean end. Kept open
    // after the close: this side ends the connection after a moment.
    ScriptedServer relay({
        relay_sends(kRelayClose, End::close),
        relay_sends(kRelayClose, End::reset),
        relay_sends(kRelayClose, End::keep_open),
        relay_sends("", End::keep_open),
    });
    const std::string log = supervise_until(*state, relay, 4);
    EXPECT_EQ(count_of(log, "[tunnel] dialing "), 4u) << log;
    EXPECT_EQ(log.find("session ended"), std::string::npos) << log;
}

TEST_F(Tunnel, ARelayThatBreaksTheProtocolEndsTheSessionEvenWhenItKeepsTheConnection) {
    const std::string huge_length("\x82\x7f\x00\x00\x01\x00\x00\x00\x00\x00", 10);  // a 1 TiB binary message
    ScriptedServer relay({
        relay_sends(server_frame(0x81, "\xc3\x28"), End::keep_open),  // text that is not UTF-8
        relay_sends(server_frame(0x83, ""), End::keep_open),             // a reserved opcode
        relay_sends(huge_length, End::keep_open),
        relay_sends("", End::keep_open),
    });
    const std::string log = supervise_until(*state, relay, 4);
    EXPECT_EQ(count_of(log, "[tunnel] session ended: "), 3u) << log;
}

// A relay that reads the hello and the request it sends, then nothing more.
ScriptedServer::Answer relay_asks_then_stops_reading(std::string request) {
    return {{{server_frame(0x81, request)}}, 0ms, true, End::keep_open, true};
}

TEST_F(Tunnel, ARelayThatStopsTakingAnAnswerIsGivenUpOrSwitchedOff) {
    // An answer larger than the relay's socket and ours hold between them.
    const std::string big_answer =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(32 << 20) + "\r\n\r\n" + std::string(32 << 20, 'm');
    ScriptedServer media({{{{big_answer}}}, {{{big_answer}}}});
    AppState media_state = *state;
    media_state.port = media.port();
    const auto relay_url = [](const ScriptedServer& relay) {
        return "ws://127.0.0.1:" + std::to_string(relay.port()) + "/tunnel";
    };

    // Switched off while the answer cannot get out: closed within a look.
    bool ended = false;
    std::chrono::steady_clock::duration took{};
    {
        ScriptedServer relay({relay_asks_then_stops_reading(req(1, "/media/big", Json{{"Range", "bytes=0-"}}))});
        start_session(relay_url(relay), &media_state);
        ASSERT_TRUE(wait_until("the request to reach the media server", [&] { return media.request_heads().size() == 1; }));
        std::this_thread::sleep_for(300ms);  // the relay's socket and ours fill up
        const auto switched_off = std::chrono::steady_clock::now();
        state->library.remote->write([](RemoteConfig& remote) { remote.sharing = false; });
        ended = wait_until("the session to end", [&] { return finished.load(); }, 2s);
        took = std::chrono::steady_clock::now() - switched_off;
    }  // (a relay that goes away also ends a session still waiting on it)
    EXPECT_TRUE(ended);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(finish_session(), std::nullopt);

    // Left on: the session ends as a failure once the relay has taken
    // nothing for the write limit.
    state->library.remote->write([](RemoteConfig& remote) { remote.sharing = true; });
    TunnelTimings timings = quick_timings();
    timings.relay_write = 300ms;
    finished = false;
    {
        ScriptedServer relay({relay_asks_then_stops_reading(req(2, "/media/big", Json{{"Range", "bytes=0-"}}))});
        start_session(relay_url(relay), &media_state, timings);
        ended = wait_until("the session to give the relay up", [&] { return finished.load(); }, 10s);
    }
    EXPECT_TRUE(ended);
    const auto failure = finish_session();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "the relay took nothing for 300 ms");
}

TEST_F(Tunnel, ASilentRelayIsGivenUpAndTheNextSessionDialed) {
    // Each relay reads the hello, then sends nothing and reads nothing.
    ScriptedServer relay({relay_sends("", End::keep_open), relay_sends("", End::keep_open)});
    TunnelTimings timings = quick_timings();
    timings.ping_after = 100ms;
    timings.relay_silence = 400ms;
    const std::string log = supervise_until(*state, relay, 2, timings);
    EXPECT_NE(log.find("[tunnel] session ended: nothing came from the relay for 400 ms\n"), std::string::npos) << log;
}

TEST_F(Tunnel, ARelayThatAnswersPingsIsNeverDroppedForBeingQuiet) {
    FakeService relay({"--hello", "manual"});  // sends nothing of its own; answers pings
    TunnelTimings timings = quick_timings();
    timings.ping_after = 100ms;
    timings.relay_silence = 600ms;
    start_session(relay.relay_url(), nullptr, timings);
    ASSERT_TRUE(relay.next_of("text", "hello"));

    // Several silence limits go by with nothing but pongs from the relay.
    int pings = 0;
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        if (relay.next_of("ping", "", std::chrono::duration_cast<std::chrono::milliseconds>(until - now))) ++pings;
    }
    EXPECT_GE(pings, 4);
    EXPECT_FALSE(finished);
    relay.send_text(req(1, "/api/info"));
    Answer info = collect_answer(relay);
    ASSERT_TRUE(info.head && info.last);
    EXPECT_EQ(info.last->at("t"), "end");
}

// A stored secret that will not open (another user's or computer's key)
// loads as the empty text: the account is not linked, so nothing is dialed
// until the user signs in again.
TEST_F(Tunnel, AnAccountWhoseSecretWillNotOpenIsNotDialed) {
    FakeService relay;
    write_config(data.path(), "\"remote\": {\"accountId\": \"acct-1\", \"accountSecret\": \"" +
                                  std::string(kProtectedPrefix) + "bm90IGEgYm94\", \"sharing\": true, \"relay\": " +
                                  json_quote(relay.relay_url()) + "}");
    load_config(state->library);
    const RemoteConfig loaded = state->library.remote->snapshot();
    ASSERT_EQ(loaded.accountId, "acct-1");
    ASSERT_EQ(loaded.accountSecret, "");
    ASSERT_TRUE(loaded.sharing);

    std::jthread loop([copy = *state](std::stop_token stop) { tunnel_loop(copy, quick_timings(), stop); });
    EXPECT_FALSE(relay.next_of("connected", "", 300ms));

    // Signing in again stores a secret, and the next look dials with it.
    state->library.remote->write([](RemoteConfig& remote) { remote.accountSecret = "secret-1"; });
    ASSERT_TRUE(relay.next_of("connected"));
    const auto hello = relay.next_of("text", "hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->at("data"), R"({"accountId":"acct-1","accountSecret":"secret-1","t":"hello"})");

    state->library.remote->write([](RemoteConfig& remote) { remote.sharing = false; });
    loop.request_stop();
    loop.join();
}

}  // namespace
}  // namespace sv::test
