/*
 * Exercises the client side of the Roku control protocol over real sockets: raw requests, the two
 * queries, and the launch and cast commands. A test starts one or more FakeRoku servers on their
 * own addresses, sets their app state or scripts their replies, calls the client, then compares
 * the result and often the requests the fake recorded. The fake serves from its own threads, so a
 * client call may block in the test's thread. Scripts have to be in place before the request they
 * answer, because the fake looks them up when the request arrives.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tv/ecp_client.h"
#include "tv/fake_roku_support.h"
#include "tv/tcp_probe.h"
#include "test_support/inherited_descriptors.h"
#include "test_support/wait_until.h"

// Every test here has its own 127.82.N.0/24 so that tests running side by
// side in the namespace never meet each other's fake sets.

namespace sv {
namespace {

using test::FakeRoku;
using test::FakeSet;
using test::http_reply;
using test::ScriptedReply;

class EcpClient : public test::NamespaceTest {};

// Whole requests are compared, so header order, the port in Host and the zero Content-Length on
// the GET are all part of the contract. An extra request would fail the test too.
TEST_F(EcpClient, SendsTheExactRequestBytesForGetAndPost) {
    FakeRoku tv("127.82.1.1");
    ASSERT_TRUE(ecp_request("127.82.1.1", "GET", "/query/device-info").has_value());
    ASSERT_TRUE(ecp_request("127.82.1.1", "POST", "/launch/dev?serverUrl=x").has_value());
    const std::vector<std::string> expected = {
        "GET /query/device-info HTTP/1.1\r\nHost: 127.82.1.1:8060\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
        "POST /launch/dev?serverUrl=x HTTP/1.1\r\nHost: 127.82.1.1:8060\r\nConnection: close\r\n"
        "Content-Length: 0\r\n\r\n",
    };
    EXPECT_EQ(tv.requests(), expected);
}

TEST_F(EcpClient, ReadsEveryReplyShapeThatMatters) {
    FakeRoku tv("127.82.2.1");
    const std::string big_body(100000 - 64, 'x');
    struct Case {
        std::string path;
        ScriptedReply reply;
        std::optional<std::string> body;
    };
    // The head ends at "\r\n\r\n". A reply without that sequence has no recognisable end of head,
    // so the entire text, status line included, is expected back as the body.
    const std::string lf_only = http_reply(200, "<apps/>", true);
    const std::string no_blank_line = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n<apps/>";
    // An empty string and nullopt are different results: 204 succeeds with nothing in it, while
    // 404, 500 and a close without a byte give no value. The stray byte FF comes back as EF BF BD,
    // the UTF-8 form of U+FFFD. Chunk framing is returned undecoded. The literal "a\xFF" "b" is
    // split because b is a hex digit and would otherwise join the escape.
    const std::vector<Case> cases = {
        {"/ok", {http_reply(200, "<apps/>")}, "<apps/>"},
        {"/no-content", {"HTTP/1.1 204 No Content\r\n\r\n"}, ""},
        {"/not-found", {http_reply(404, "<error/>")}, std::nullopt},
        {"/server-error", {http_reply(500, "")}, std::nullopt},
        {"/silent-close", {""}, std::nullopt},
        {"/lf-only", {lf_only}, lf_only},
        {"/no-blank-line", {no_blank_line}, no_blank_line},
        {"/bad-utf8", {http_reply(200, "a\xFF" "b")}, "a\xEF\xBF\xBD" "b"},
        {"/chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
         "3\r\nabc\r\n0\r\n\r\n"},
    };
    // Scripts match by prefix and the newest match wins, so a new path that begins with another
    // case's path could get the wrong reply.
    for (const auto& c : cases) tv.script("GET " + c.path, c.reply);
    for (const auto& c : cases) {
        EXPECT_EQ(ecp_request("127.82.2.1", "GET", c.path), c.body) << c.path;
    }
}

TEST_F(EcpClient, UsesOnlyTheFirst65536BytesOfAHugeReply) {
    FakeRoku tv("127.82.3.1");
    const std::string reply = http_reply(200, std::string(100000, 'x'));
    tv.script("GET /huge", {reply});
    const auto body = ecp_request("127.82.3.1", "GET", "/huge");
    ASSERT_TRUE(body.has_value());
    // The limit covers head and body together. The head here is 126 bytes, so a limit of 65536
    // leaves 65410 for the body.
    const std::size_t head = reply.find("\r\n\r\n") + 4;
    EXPECT_EQ(body->size(), kEcpReplyLimit - head);
}

TEST_F(EcpClient, AReadThatStallsEndsTheReadingAndKeepsThePart) {
    FakeRoku tv("127.82.4.1");
    // The pause has to outlast the client's wait for one read, or the tail would arrive as well.
    // Destroying the fake interrupts whatever is left of the six seconds.
    tv.script("GET /stall", {"HTTP/1.1 200 OK\r\n\r\n<part", std::chrono::seconds(6), "-rest/>"});
    EXPECT_EQ(ecp_request("127.82.4.1", "GET", "/stall"), "<part");
}

TEST_F(EcpClient, ChildProcessesGetNoConnectionToASet) {
    // Taken before the fake exists, so the fake's own sockets must be close-on-exec too for the
    // later comparison to hold.
    const auto before = test::descriptors_a_child_inherits();
    FakeRoku tv("127.82.11.1");
    // One second leaves time to inspect the descriptors, yet is short enough for the client to
    // keep reading and return the complete body.
    tv.script("GET /stall", {"HTTP/1.1 200 OK\r\n\r\n<part", std::chrono::seconds(1), "-rest/>"});
    std::optional<std::string> body;
    std::thread caller([&] { body = ecp_request("127.82.11.1", "GET", "/stall"); });
    // The request has arrived, so the connection is open while the set stalls.
    EXPECT_TRUE(test::wait_until("the request to arrive", [&] { return !tv.requests().empty(); }));
    EXPECT_EQ(test::descriptors_a_child_inherits(), before);
    // The caller thread writes body, so it may be read here only after the join.
    caller.join();
    EXPECT_EQ(body, "<part-rest/>");
}

TEST_F(EcpClient, ASetThatDripsBytesCannotHoldTheCallerBeyondTheWholeReplyTime) {
    FakeRoku tv("127.82.10.1");
    // 400 bytes at 20 ms apart take about 8 s. No single gap is long, so it is the 300 ms limit on
    // the whole reply that must end the reading, after roughly 15 bytes.
    tv.script("GET /drip", {"HTTP/1.1 200 OK\r\n\r\n", std::chrono::milliseconds(0), std::string(400, 'x'),
                            std::chrono::milliseconds(20)});
    EcpTimeouts short_reply;
    short_reply.whole_reply = std::chrono::milliseconds(300);
    const auto body = ecp_request("127.82.10.1", "GET", "/drip", kEcpPort, short_reply);
    ASSERT_TRUE(body.has_value());
    // The exact count depends on scheduling, so just the upper bound and the content are checked.
    EXPECT_LT(body->size(), 400u);
    EXPECT_EQ(*body, std::string(body->size(), 'x'));
}

TEST_F(EcpClient, RefusesAddressesThatAreNotPlainIpAddressesWithoutConnecting) {
    FakeRoku tv("127.82.5.1");
    for (const char* address : {"localhost", "::1", "127.82.5.1:8060", " 127.82.5.1", "127.82.5.1 ", "",
                                "127.82.5.1/query", "[127.82.5.1]", "[::1]:8060"}) {
        EXPECT_EQ(ecp_request(address, "GET", "/query/device-info"), std::nullopt) << address;
        EXPECT_FALSE(tcp_port_open(address, kEcpPort, kEcpConnectTimeout)) << address;
    }
    EXPECT_TRUE(tv.requests().empty());
    // Shows that the fake was answering all along, so the empty request list above is due to the
    // refusals.
    EXPECT_TRUE(ecp_request("127.82.5.1", "GET", "/query/device-info").has_value());
}

TEST_F(EcpClient, NothingListeningAndASwallowedConnectGiveNoReply) {
    EXPECT_EQ(ecp_request("127.82.6.1", "GET", "/query/device-info"), std::nullopt);
    EXPECT_FALSE(tcp_port_open("127.82.6.1", kEcpPort, kEcpConnectTimeout));
    // A loopback address without a listener refuses at once. Here the connect gets no answer, so
    // the client's own timeout has to end it.
    test::BlackHole hole("127.82.6.2");
    EXPECT_EQ(ecp_request("127.82.6.2", "GET", "/query/device-info"), std::nullopt);
    EXPECT_FALSE(tcp_port_open("127.82.6.2", kEcpPort, kEcpConnectTimeout));
    EXPECT_EQ(launch_channel("127.82.6.2", "dev", "http://192.168.1.20:8080").error,
              "Couldn't open Solvarine on that Roku. Make sure the channel is installed on 127.82.6.2.");
}

TEST_F(EcpClient, QueriesTheActiveAppAndTheChannelVersion) {
    FakeSet in_front;
    in_front.active_app = "dev";
    FakeRoku dev_tv("127.82.7.1", in_front);
    FakeRoku home_tv("127.82.7.2");
    FakeSet without;
    without.apps = {{"12", "5.1.0", "Netflix"}};
    FakeRoku bare_tv("127.82.7.3", without);
    FakeRoku refusing_tv("127.82.7.4");
    // The prefix covers both the active-app and the apps query.
    refusing_tv.script("GET /query/", {http_reply(403, "")});

    EXPECT_EQ(query_active_app("127.82.7.1"), "dev");
    EXPECT_EQ(query_active_app("127.82.7.2"), std::nullopt);  // home screen: <app> without attributes
    EXPECT_EQ(query_active_app("127.82.7.4"), std::nullopt);
    EXPECT_EQ(query_channel_version("127.82.7.1"), "2.0.200");
    EXPECT_EQ(query_channel_version("127.82.7.3"), std::nullopt);
    EXPECT_EQ(query_channel_version("127.82.7.4"), std::nullopt);
    EXPECT_EQ(query_channel_version("127.82.7.9"), std::nullopt);
}

TEST_F(EcpClient, LaunchChannelOpensTheChannelOnlyWhenItIsNotInFront) {
    const std::string server = "http://192.168.1.20:8080";
    FakeSet in_front;
    in_front.active_app = "dev";
    FakeRoku running("127.82.8.1", in_front);
    EXPECT_TRUE(launch_channel("127.82.8.1", "dev", server).ok());
    EXPECT_EQ(running.request_lines(), std::vector<std::string>{"GET /query/active-app"});

    FakeRoku home("127.82.8.2");
    EXPECT_TRUE(launch_channel("127.82.8.2", "dev", server).ok());
    // The server address is percent-encoded as a query value: ":" becomes %3A and "/" becomes %2F.
    EXPECT_EQ(home.request_lines(), (std::vector<std::string>{
                                        "GET /query/active-app",
                                        "POST /launch/dev?serverUrl=http%3A%2F%2F192.168.1.20%3A8080"}));
    EXPECT_EQ(home.active_app(), "dev");

    // A failing active-app query is no error: the launch is still sent.
    FakeRoku mute("127.82.8.3");
    mute.script("GET /query/active-app", {""});
    EXPECT_TRUE(launch_channel("127.82.8.3", "dev", server).ok());
    EXPECT_EQ(mute.request_lines().size(), 2u);

    FakeSet without;
    without.apps = {{"12", "5.1.0", "Netflix"}};
    // The fake answers 404 to a launch of an app it doesn't list. The two cases below reach the
    // same message through an address with no listener and a host name the client refuses.
    FakeRoku missing("127.82.8.4", without);
    EXPECT_EQ(launch_channel("127.82.8.4", "dev", server).error,
              "Couldn't open Solvarine on that Roku. Make sure the channel is installed on 127.82.8.4.");
    EXPECT_EQ(launch_channel("127.82.8.9", "dev", server).error,
              "Couldn't open Solvarine on that Roku. Make sure the channel is installed on 127.82.8.9.");
    EXPECT_EQ(launch_channel("tv.local", "dev", server).error,
              "Couldn't open Solvarine on that Roku. Make sure the channel is installed on tv.local.");
}

TEST_F(EcpClient, CastFileUsesInputWhenTheChannelRunsAndLaunchOtherwise) {
    const std::string server = "http://192.168.1.20:8080";
    // Mixes characters that must survive encoding (- and _) with ones that must be escaped (+, /
    // and =).
    const std::string id = "Ab-_9zXY+/=";
    const std::string query = "contentId=Ab-_9zXY%2B%2F%3D&mediaType=video&serverUrl=http%3A%2F%2F192.168.1.20%3A8080";

    FakeSet in_front;
    in_front.active_app = "dev";
    FakeRoku running("127.82.9.1", in_front);
    EXPECT_TRUE(cast_file("127.82.9.1", server, id).ok());
    EXPECT_EQ(running.request_lines(), (std::vector<std::string>{"GET /query/active-app", "POST /input?" + query}));

    FakeSet other;
    other.active_app = "12";
    FakeRoku busy("127.82.9.2", other);
    EXPECT_TRUE(cast_file("127.82.9.2", server, id).ok());
    // Another app in front counts as not running: the query string stays the same and the path
    // changes from /input to /launch/dev.
    EXPECT_EQ(busy.request_lines(),
              (std::vector<std::string>{"GET /query/active-app", "POST /launch/dev?" + query}));

    FakeRoku mute("127.82.9.3");
    mute.script("GET /query/active-app", {http_reply(404, "")});
    EXPECT_TRUE(cast_file("127.82.9.3", server, id).ok());
    EXPECT_EQ(mute.request_lines().back(), "POST /launch/dev?" + query);

    FakeRoku refusing("127.82.9.4");
    // Matches /input and /launch alike, so the cast fails whichever one is chosen, while the
    // active-app query still works.
    refusing.script("POST /", {http_reply(404, "")});
    EXPECT_EQ(cast_file("127.82.9.4", server, id).error, "Couldn't reach the Roku at 127.82.9.4.");
    EXPECT_EQ(cast_file("127.82.9.9", server, id).error, "Couldn't reach the Roku at 127.82.9.9.");
}

}  // namespace
}  // namespace sv
