// The tunnel's pure rules: the relay address, the relayed request's
// fallbacks, the exact bytes of our messages, the local answer head, and the
// pauses between sessions.

#include <gtest/gtest.h>

#include "relay/forward_request.h"
#include "relay/relay_messages.h"
#include "relay/relay_url.h"
#include "relay/tunnel.h"

namespace sv::test {
namespace {

// Each row pairs an API base with the relay address derived from it. An empty base gives the
// default relay. Otherwise a lower-case "https" at the start selects wss and anything else ws,
// leading schemes are dropped, a host starting with "api." gets "relay." instead, and "/tunnel" is
// appended as is, so a trailing slash in the base yields two.
TEST(RelayUrl, FollowsTheApiBase) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "wss://relay.solvarine.tv/tunnel"},
        {"https://api.example.com", "wss://relay.example.com/tunnel"},
        {"https://api.example.com/", "wss://relay.example.com//tunnel"},
        {"https://api.example.com:8443/v2", "wss://relay.example.com:8443/v2/tunnel"},
        {"http://192.168.1.5:9000", "ws://192.168.1.5:9000/tunnel"},
        {"http://localhost:9000", "ws://localhost:9000/tunnel"},
        {"https://https://api.example.com", "wss://relay.example.com/tunnel"},
        {"https://http://api.example.com", "wss://relay.example.com/tunnel"},
        {"HTTPS://api.example.com", "ws://HTTPS://api.example.com/tunnel"},
        {"http://https://api.x", "ws://https://api.x/tunnel"},  // "https://" only counts before "http://"
        {"api.example.com", "ws://relay.example.com/tunnel"},
        {"http", "ws://http/tunnel"},
        {"httpsapi.x", "wss://httpsapi.x/tunnel"},
    };
    for (const auto& [base, expected] : cases) EXPECT_EQ(relay_url(base), expected) << base;
}

TEST(RelayUrl, AddressesAreParsedAndPlainWsIsOnlyForThisComputer) {
    // The scheme matches in any case while the host keeps its spelling. A query without a path
    // gets "/" in front, so the target is a valid request target.
    const auto wss = parse_relay_address("WSS://Relay.Example:8443?x=1");
    ASSERT_TRUE(wss.address) << wss.error;
    EXPECT_TRUE(wss.address->tls);
    EXPECT_EQ(wss.address->host, "Relay.Example");
    EXPECT_EQ(wss.address->port, "8443");
    EXPECT_EQ(wss.address->target, "/?x=1");

    // The brackets of an IPv6 address are removed from the host, and a ws address without a port
    // gets 80.
    const auto v6 = parse_relay_address("ws://[::1]/tunnel");
    ASSERT_TRUE(v6.address) << v6.error;
    EXPECT_EQ(v6.address->host, "::1");
    EXPECT_EQ(v6.address->port, "80");
    EXPECT_EQ(v6.address->target, "/tunnel");

    // Refused in turn: a scheme other than ws or wss, no scheme, an empty host, a port above
    // 65535, user information, and a port that is not a number.
    for (const char* bad : {"https://relay.example/tunnel", "relay.example", "ws://:80/", "ws://host:99999/",
                            "ws://user:pw@host/", "ws://host:x/"}) {
        EXPECT_FALSE(parse_relay_address(bad).address) << bad;
    }
    for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.8.9.10", "::1"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    for (const char* host : {"relay.example", "10.0.0.1", "128.0.0.1", "::2", "localhost.example"}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

// A missing or wrongly typed key falls back alone, leaving the others as sent: id to 0, method to
// "GET", path to "/".
TEST(RelayMessages, RequestsFallBackKeyByKey) {
    struct Case {
        const char* message;
        std::uint32_t id;
        const char* method;
        const char* path;
    };
    // Only non-negative whole numbers count as ids, and they keep their low 32 bits: 4294967297 is
    // 2^32 + 1 and becomes 1, and 2^64 - 1 becomes 0xffffffff. 3.0 and 3e2 are floating point in
    // JSON, and 2^64 no longer fits an unsigned 64-bit integer, so all three give 0.
    const Case cases[] = {
        {R"({"t":"req"})", 0, "GET", "/"},
        {R"({"t":"req","id":4294967297,"method":"HEAD","path":"/api/rows?x=1"})", 1, "HEAD", "/api/rows?x=1"},
        {R"({"t":"req","id":7,"method":5,"path":null})", 7, "GET", "/"},
        {R"({"t":"req","id":-3})", 0, "GET", "/"},
        {R"({"t":"req","id":3.0})", 0, "GET", "/"},
        {R"({"t":"req","id":3e2})", 0, "GET", "/"},
        {R"({"t":"req","id":"5"})", 0, "GET", "/"},
        {R"({"t":"req","id":18446744073709551615})", 0xffffffffu, "GET", "/"},
        {R"({"t":"req","id":18446744073709551616})", 0, "GET", "/"},
    };
    for (const auto& c : cases) {
        const RelayedRequest request = read_relayed_request(Json::parse(c.message));
        EXPECT_EQ(request.id, c.id) << c.message;
        EXPECT_EQ(request.method, c.method) << c.message;
        EXPECT_EQ(request.path, c.path) << c.message;
    }
    const RelayedRequest headers =
        read_relayed_request(Json::parse(R"({"headers":{"b":"2","a":"1","n":5,"o":{"x":"y"},"B":"up"}})"));
    // Non-string values are dropped. Names are ordered by byte value, so "B" comes before "a", and
    // "b" and "B" remain two headers.
    const std::vector<std::pair<std::string, std::string>> expected{{"B", "up"}, {"a", "1"}, {"b", "2"}};
    EXPECT_EQ(headers.headers, expected);
    EXPECT_TRUE(read_relayed_request(Json::parse(R"({"headers":["a"]})")).headers.empty());
}

// Anything but an object with a string "t" yields nothing instead of throwing, broken JSON and
// empty text included.
TEST(RelayMessages, TextsAreJsonObjectsWithATextType) {
    EXPECT_EQ(parse_relay_text(R"({"t":"ready","x":1})")->type, "ready");
    for (const char* ignored : {"", "ready", "42", "[\"ready\"]", "null", R"({"t":5})", R"({"type":"ready"})", "{"}) {
        EXPECT_FALSE(parse_relay_text(ignored)) << ignored;
    }
}

TEST(RelayMessages, OurMessagesAreCompactWithSortedKeys) {
    EXPECT_EQ(hello_message("acct \"1\"", "s\xc3\xa9"), R"({"accountId":"acct \"1\"","accountSecret":"sé","t":"hello"})");
    EXPECT_EQ(head_message(1, 206, {{"b", "2"}, {"Content-Type", "x/y"}, {"a", "1"}}),
              R"({"headers":{"Content-Type":"x/y","a":"1","b":"2"},"id":1,"status":206,"t":"head"})");
    EXPECT_EQ(head_message(0, 404, {}), R"({"headers":{},"id":0,"status":404,"t":"head"})");
    EXPECT_EQ(end_message(4294967295u), R"({"id":4294967295,"t":"end"})");
    EXPECT_EQ(err_message(3), R"({"id":3,"status":502,"t":"err"})");
}

TEST(AnswerHead, StatusHeadersAndBodyLimit) {
    struct Case {
        std::string head;
        std::uint16_t status;
        std::optional<std::uint64_t> limit;
    };
    // A status that is missing, not a number or too big for 16 bits (65536) becomes 502. Header
    // names match in any case and the last Content-Length decides: 5 followed by "x" leaves no
    // limit. 2^64 - 1 is the largest limit that fits; one more means none.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n", 404, 9},
        {"HTTP/1.1 +206 Partial\r\nContent-Length:  +12 \r\n\r\n", 206, 12},
        {"HTTP/1.1 OK\r\n\r\n", 502, std::nullopt},
        {"HTTP/1.1\r\n\r\n", 502, std::nullopt},
        {"", 502, std::nullopt},
        {"HTTP/1.1 65536 Big\r\n\r\n", 502, std::nullopt},
        {"HTTP/1.1  200   OK\r\nContent-Length: 5\r\ncontent-length: x\r\n\r\n", 200, std::nullopt},
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 18446744073709551616\r\n\r\n", 200, std::nullopt},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 18446744073709551615\r\n\r\n", 200,
         18446744073709551615u},
    };
    for (const auto& c : cases) {
        const AnswerHead head = parse_answer_head(c.head);
        EXPECT_EQ(head.status, c.status) << c.head;
        EXPECT_EQ(head.body_limit, c.limit) << c.head;
    }

    const AnswerHead head = parse_answer_head(
        "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nCONNECTION: close\r\nX-A:  spaced \r\nno colon here\r\n"
        "X-A:  again\r\nx-a: lower\r\nTransfer-Encoding: chunked\r\nBad: \xff\r\n\r\n");
    // Connection headers are dropped in any case, as is the line without a colon. A repeated name
    // keeps its last value, and only one space after the colon is removed, hence " again". "X-A"
    // and "x-a" stay apart, and the invalid byte 0xff becomes U+FFFD.
    const std::map<std::string, std::string> expected{
        {"X-A", " again"}, {"x-a", "lower"}, {"Transfer-Encoding", "chunked"}, {"Bad", "\xef\xbf\xbd"}};
    EXPECT_EQ(head.headers, expected);
}

// `delay` carries the state from call to call. It is doubled before it is returned, so the first
// failure gives 2, and 16 leads to 30 instead of 32. A clean end returns 1, from which the next
// failure doubles again.
TEST(TunnelPauses, BackOffDoublesToThirtyAndACleanEndResetsIt) {
    int delay = 1;
    std::vector<int> pauses;
    for (bool clean : {false, false, false, false, false, false, true, false, false})
        pauses.push_back(pause_after_session(delay, clean));
    EXPECT_EQ(pauses, (std::vector<int>{2, 4, 8, 16, 30, 30, 1, 2, 4}));
}

}  // namespace
}  // namespace sv::test
