// Every JSON route's reply on a small hand-made library, byte for byte
// (status, the headers a client reads, body), against replies recorded in
// tests/server/golden/. Work on how replies are built (caches, writers,
// shared bodies) must leave these bytes alone.
//
// To record the files again after a deliberate change of a reply, run the
// test with SOLVARINE_WRITE_GOLDEN=1 and review the difference.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library/view_index_fixture.h"
#include "server/router.h"

namespace sv {
namespace {

namespace fs = std::filesystem;

const fs::path kGoldenDir = fs::path(SOLVARINE_SOURCE_DIR) / "tests/server/golden";

// Only ever written into requests as text: nothing is sent to it.
constexpr const char* kCustomTv = "192.168.1.50";
constexpr const char* kOtherTv = "192.168.1.51";

// Taken times on distinct days of the year, so that at most one item ever
// falls on today's month and day and the "On This Day" row never appears:
// the replies do not depend on the date the test runs.
MediaItem item(MediaItem base, std::string name, std::string title, std::string folder, std::string root,
               std::string path) {
    base.name = std::move(name);
    base.title = std::move(title);
    base.folder = std::move(folder);
    base.rootFolder = std::move(root);
    base.path = std::move(path);
    return base;
}

AppState golden_state() {
    using test::photo;
    using test::video;
    std::vector<MediaItem> items = {
        item(photo("AAAAAAAAAAAAAAAAAAAAAA", "July 2024", 1720180800), "Beach day.JPG", "Beach Day", "Trip",
             "D:\\Media", "2024/Trip/Beach day.JPG"),
        item(video("BBBBBBBBBBBBBBBBBBBBBB", "July 2024", 1720008000), "surf \"big\" wave.mp4", "Surf Big Wave",
             "Trip", "D:\\Media", "2024/Trip/surf \"big\" wave.mp4"),
        item(photo("CCCCCCCCCCCCCCCCCCCCCC", "July 2024", 1719835200), "Ünïcödé \xF0\x9F\x8C\x8A tab\t.png",
             "Ünïcödé 🌊", "Trip 2", "D:\\Media", "2024/Trip 2/Ünïcödé \xF0\x9F\x8C\x8A tab\t.png"),
        item(photo("DDDDDDDDDDDDDDDDDDDDDD", "March 2023", 1679400000), "back\\slash.jpg", "Back Slash",
             "Root", "E:\\Photos", "back\\slash.jpg"),
        item(video("EEEEEEEEEEEEEEEEEEEEEE", "March 2023", 1678190400), "beach_party.mov", "Party",
             "Parties", "E:\\Photos", "Parties/beach_party.mov"),
        item(photo("FFFFFFFFFFFFFFFFFFFFFF", "December 2019", 1576800000), "bad \xC3 byte.jpg", "Bad Byte",
             "Old", "D:\\Media", "Old/bad \xC3 byte.jpg"),
        item(photo("GGGGGGGGGGGGGGGGGGGGGG", "Undated", 0), "scan0001.jpg", "Scan 1", "Scans", "D:\\Media",
             "Scans/scan0001.jpg"),
        item(video("HHHHHHHHHHHHHHHHHHHHHH", "Undated", 0), "noise.mp4", "Noise", "Scans", "D:\\Media",
             "Scans/noise.mp4"),
    };
    items[1].state = Readiness::preparing;
    items[1].rotation = 90;
    items[2].size = 18446744073709551615ull;
    items[2].sizeLabel = "16384.0 PB";
    items[4].state = Readiness::unverified;
    items[4].prepared = true;
    items[4].mime = "video/mp4";
    items[6].has_thumb_url = false;

    std::vector<Album> albums = {
        test::album("album-trip", {"D:\\Media\\Trip"}, {"ZZZZZZZZZZZZZZZZZZZZZZ"}),
        test::album("album-pick", {}, {"DDDDDDDDDDDDDDDDDDDDDD", "HHHHHHHHHHHHHHHHHHHHHH"}),
        test::album("album-empty", {}, {}),
    };
    TvAccessMap access;
    access[kCustomTv] = test::custom({"album-trip"}, {"E:\\Photos\\Parties"});
    AppState state;
    state.library = test::state_with(std::move(items), std::move(albums), std::move(access));
    state.host = "192.168.1.20";
    state.library.folders->replace({"D:\\Media", "E:\\Photos"});
    state.library.progress->replace(ScanProgress{false, 8, 2, 1, "Preparing videos…"});
    state.tv.rokus->replace({RokuDevice{"192.168.1.60", "Living Room", "4800X", ChannelState::installed, false}});
    state.library.activity->replace({ActivityEvent{1720180900, "album", "Album \"Trip\" created"},
                                     ActivityEvent{1720180800, "folder", "Added D:\\Media"}});
    state.library.remote->replace(RemoteConfig{"", "acct-1", "secret-1", true, "", "me@example.com"});
    return state;
}

// When ready_reply may give a case's reply without a worker.
enum class Ready {
    never,      // a worker must answer (filtered views, uncached routes, ...)
    once_made,  // only after the published index has made the text
    at_once,    // needs nothing made (OPTIONS, an unknown path)
};

struct Case {
    const char* name;    // file name under golden/
    const char* method;
    const char* target;
    const char* peer;
    Ready ready;
};

// Only ever written into requests as text: nothing is sent to it.
constexpr const char* kPlainTv = "192.168.1.52";

const Case kCases[] = {
    {"info", "GET", "/api/info", "127.0.0.1", Ready::never},
    {"files", "GET", "/api/files", "127.0.0.1", Ready::once_made},
    {"files-custom-tv", "POST", "/api/files", kCustomTv, Ready::never},
    {"index", "GET", "/api/index", "127.0.0.1", Ready::once_made},
    {"index-custom-tv", "GET", "/api/index", kCustomTv, Ready::never},
    {"index-album", "GET", "/api/index?album=album-pick", "127.0.0.1", Ready::never},
    {"group", "GET", "/api/group?key=July%202024", "127.0.0.1", Ready::once_made},
    {"group-page", "GET", "/api/group?key=July+2024&offset=1&limit=1", "127.0.0.1", Ready::once_made},
    {"group-recent", "GET", "/api/group?key=recent&offset=2&limit=3", "127.0.0.1", Ready::once_made},
    {"group-file-id", "GET", "/api/group?key=&fileId=EEEEEEEEEEEEEEEEEEEEEE", "127.0.0.1", Ready::never},
    {"group-missing", "GET", "/api/group?fileId=nothing", "127.0.0.1", Ready::never},
    {"group-custom-tv", "GET", "/api/group?key=March%202023", kCustomTv, Ready::never},
    // The first page of rows carries the album row, whose cards look
    // through the whole index: a worker makes it every time.
    {"rows", "GET", "/api/rows", "127.0.0.1", Ready::never},
    {"rows-page", "GET", "/api/rows?offset=1&limit=2&perRow=1", "127.0.0.1", Ready::once_made},
    {"rows-bounds", "GET", "/api/rows?limit=0&perRow=999", "127.0.0.1", Ready::never},
    {"rows-album", "GET", "/api/rows?album=album-trip", "127.0.0.1", Ready::never},
    {"rows-custom-tv", "GET", "/api/rows", kCustomTv, Ready::never},
    {"rows-other-tv", "GET", "/api/rows?perRow=2", kOtherTv, Ready::never},
    {"search", "GET", "/api/search?q=%20Beach%20", "127.0.0.1", Ready::never},
    {"search-page", "GET", "/api/search?q=a&offset=2&limit=3", "127.0.0.1", Ready::never},
    {"search-unicode", "GET", "/api/search?q=%C3%9CN%C3%8F", "127.0.0.1", Ready::never},
    {"search-blank", "GET", "/api/search?q=%20%20", "127.0.0.1", Ready::never},
    {"search-none", "GET", "/api/search", "127.0.0.1", Ready::never},
    {"search-custom-tv", "GET", "/api/search?q=beach", kCustomTv, Ready::never},
    {"albums", "GET", "/api/albums", "127.0.0.1", Ready::never},
    {"access", "GET", "/api/access", "127.0.0.1", Ready::never},
    {"activity", "GET", "/api/activity", "127.0.0.1", Ready::never},
    {"remote", "GET", "/api/remote", "127.0.0.1", Ready::never},
    {"remote-refused", "GET", "/api/remote", kCustomTv, Ready::never},
    {"rokus", "GET", "/api/rokus", "127.0.0.1", Ready::never},
    {"options", "options", "/anything", kCustomTv, Ready::never},
    {"not-found", "GET", "/api/files/", "127.0.0.1", Ready::at_once},
    // A television without an access record sees the whole index, as this
    // computer does; its refusal of a local-only route needs nothing made.
    {"group", "GET", "/api/group?key=July%202024", kPlainTv, Ready::once_made},
    {"index", "HEAD", "/api/index", kPlainTv, Ready::once_made},
    {"remote-refused", "GET", "/api/remote", kPlainTv, Ready::at_once},
    {"options", "OPTIONS", "/api/files", kPlainTv, Ready::at_once},
};

HttpRequest request_of(const Case& c) {
    HttpRequest request;
    request.method = c.method;
    request.target = c.target;
    request.peer_address = c.peer;
    request.peer_port = 50000;
    request.headers = {{"Host", "127.0.0.1:8080"}};
    return request;
}

// The headers a client reads; the server adds the framing ones itself.
std::string reply_text(const HttpResponse& response) {
    std::ostringstream out;
    out << response.status << "\n";
    std::vector<std::string> headers;
    for (const auto& h : response.headers) headers.push_back(h.name + ": " + h.value);
    std::sort(headers.begin(), headers.end());
    for (const auto& h : headers) out << h << "\n";
    out << "\n" << body_text(response) << "\n";
    return out.str();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(GoldenReplies, EveryReadRouteAnswersTheRecordedBytes) {
    const bool write = std::getenv("SOLVARINE_WRITE_GOLDEN") != nullptr;
    AppState state = golden_state();
    for (const Case& c : kCases) {
        HttpRequest request = request_of(c);
        const std::string got = reply_text(route_request(state, request));
        const fs::path file = kGoldenDir / (std::string(c.name) + ".txt");
        if (write) {
            std::ofstream(file, std::ios::binary) << got;
            continue;
        }
        ASSERT_TRUE(fs::exists(file)) << file << " is missing";
        EXPECT_EQ(got, read_file(file)) << c.method << " " << c.target << " from " << c.peer;
    }
}

// The ready answer is the worker's reply to the byte, and is there only
// once the published index has made what it sends: a fresh state (nothing
// made) gets none, the same state after a worker's answer gets it. A page
// of another site gets it without the cross-origin header, as from a worker.
TEST(GoldenReplies, ReadyAnswersAreTheWorkersBytesOnceMade) {
    struct Variant {
        std::vector<HttpHeader> extra;
        const char* changed_case;  // a case whose readiness differs here
        Ready changed_ready;
    };
    const Variant variants[] = {
        {{}, "", Ready::never},
        // Another site's page is refused the local-only route outright.
        {{{"Origin", "http://elsewhere.example"}}, "remote", Ready::at_once},
    };
    for (const auto& [extra, changed_case, changed_ready] : variants) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.method) + " " + c.target + " from " + c.peer +
                         (extra.empty() ? "" : " with Origin"));
            const Ready ready = std::string_view(c.name) == changed_case ? changed_ready : c.ready;
            AppState state = golden_state();
            HttpRequest request = request_of(c);
            request.headers.insert(request.headers.end(), extra.begin(), extra.end());
            const std::optional<HttpResponse> before = ready_reply(state, request);
            const std::string worker = reply_text(route_request(state, request));
            const std::optional<HttpResponse> after = ready_reply(state, request);
            switch (ready) {
            case Ready::never:
                EXPECT_FALSE(before.has_value());
                EXPECT_FALSE(after.has_value());
                break;
            case Ready::once_made:
                EXPECT_FALSE(before.has_value());
                ASSERT_TRUE(after.has_value());
                EXPECT_EQ(reply_text(*after), worker);
                break;
            case Ready::at_once:
                ASSERT_TRUE(before.has_value());
                ASSERT_TRUE(after.has_value());
                EXPECT_EQ(reply_text(*before), worker);
                EXPECT_EQ(reply_text(*after), worker);
                break;
            }
            if (!extra.empty() && after) {
                EXPECT_EQ(worker.find("Access-Control-Allow-Origin"), std::string::npos);
            }
        }
    }
}

}  // namespace
}  // namespace sv
