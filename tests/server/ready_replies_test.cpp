// Replies that the I/O thread sends itself, through a real server on
// loopback: the very bytes a worker sends for the same request, sent only
// once the published index has made them, and never a view narrowed for
// another client.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "library/view_index_fixture.h"
#include "server/router.h"
#include "server/router_fixture.h"

namespace sv::test {
namespace {

// 200 items in two groups; the March ones lie under E:\Photos, which the
// access record of 127.0.0.1 allows, so a relayed client sees only those.
std::vector<MediaItem> library_items() {
    std::vector<MediaItem> items;
    for (int i = 0; i < 200; ++i) {
        const std::string id = "item" + std::to_string(1000 + i);
        MediaItem item = i < 150 ? photo(id, "July 2024", 1720180800 - i * 60)
                                 : at(video(id, "March 2023", 1679400000 - i * 60), "E:\\Photos", "p/" + id + ".mp4");
        items.push_back(std::move(item));
    }
    return items;
}

class ReadyReplies : public ::testing::Test {
protected:
    void SetUp() override {
        TvAccessMap access;
        access["127.0.0.1"] = custom({}, {"E:\\Photos"});
        state.library = state_with(library_items(), {}, std::move(access));
        HttpServerOptions options;
        options.handler = [this](AppState& s, HttpRequest& request) {
            ++worker_answers;
            return route_request(s, request);
        };
        options.ready = ready_reply;
        server = start_test_server(state, std::move(options));
        port = server->port();
    }

    // The same items as a new published index, of which nothing is made yet.
    void publish_again() { state.library.index->replace(library_items()); }

    std::string host_line() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

    HttpReply send_on_new_connection(const std::string& text, bool head) {
        Client client(port);
        client.send(text);
        return client.read_reply(head);
    }

    AppState state;
    std::atomic<int> worker_answers{0};
    std::unique_ptr<RunningHttpServer> server;
    std::uint16_t port = 0;
};

TEST_F(ReadyReplies, AMadeViewGoesOutAtOnceWithTheWorkersBytes) {
    struct Case {
        const char* method;
        const char* target;
        const char* version;
        const char* extra_headers;
        bool made_once;  // false: a worker answers every time
    };
    const Case cases[] = {
        {"GET", "/api/files", "1.1", "", true},  // chunked: over 32 KiB
        {"GET", "/api/files", "1.0", "", true},
        {"HEAD", "/api/index", "1.1", "", true},
        {"GET", "/api/index", "1.1", "Connection: close\r\n", true},
        {"GET", "/api/group?key=July%202024&offset=10&limit=20", "1.1", "Origin: http://elsewhere.example\r\n", true},
        {"GET", "/api/group?key=recent&limit=5", "1.0", "Connection: keep-alive\r\n", true},
        {"GET", "/api/rows", "1.1", "", true},
        {"GET", "/api/rows?offset=1&perRow=3", "1.1", "Origin: http://localhost:1\r\n", true},
        {"GET", "/api/group?key=&fileId=item1003", "1.1", "", false},
        {"GET", "/api/search?q=item10", "1.1", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " HTTP/" + c.version + " " + c.extra_headers);
        publish_again();
        const std::string text = std::string(c.method) + " " + c.target + " HTTP/" + c.version + "\r\n" +
                                 host_line() + c.extra_headers + "\r\n";
        const bool head = std::string_view(c.method) == "HEAD";

        const int workers_before = worker_answers;
        const HttpReply first = send_on_new_connection(text, head);
        EXPECT_EQ(worker_answers, workers_before + 1) << "nothing was made yet: a worker answers";
        const HttpReply second = send_on_new_connection(text, head);
        EXPECT_EQ(worker_answers, workers_before + (c.made_once ? 1 : 2));

        EXPECT_EQ(first.status, 200);
        EXPECT_EQ(second.head, first.head);
        EXPECT_EQ(second.chunked, first.chunked);
        EXPECT_EQ(second.body, first.body);
        EXPECT_EQ(second.header("Access-Control-Allow-Origin").has_value(),
                  std::string_view(c.extra_headers).find("elsewhere") == std::string_view::npos);
    }
}

TEST_F(ReadyReplies, ANarrowedViewNeverComesFromTheWholeIndex) {
    const char* targets[] = {"/api/index", "/api/group?key=recent", "/api/rows?offset=0"};
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        const std::string text = std::string("GET ") + target + " HTTP/1.1\r\n" + host_line() + "Connection: close\r\n\r\n";
        // Made for this computer, which sees everything.
        send_on_new_connection(text, false);
        const HttpReply whole = send_on_new_connection(text, false);

        // The relay tunnel's connection: a remote client whose access
        // record narrows what it sees.
        const std::uint16_t local = free_port();
        state.relayed_ports->write([&](auto& ports) { ports.insert(local); });
        const int workers_before = worker_answers;
        const HttpReply narrowed = exchange("127.0.0.1", port, text, local);
        state.relayed_ports->write([&](auto& ports) { ports.erase(local); });

        EXPECT_EQ(worker_answers, workers_before + 1);
        ASSERT_EQ(narrowed.status, 200);
        EXPECT_NE(narrowed.body, whole.body);
        EXPECT_EQ(narrowed.body.find("item1000"), std::string::npos) << narrowed.body.substr(0, 300);
    }
}

}  // namespace
}  // namespace sv::test
