// "/api/cast" and "/api/cast/file" against fake Roku sets on loopback. Each
// test has its own 127.85.N.0/24 so tests running side by side in the
// namespace never meet each other's fake sets.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/media_id.h"
#include "test_support/route_fixture.h"
#include "test_support/temp_dir.h"
#include "tv/fake_roku_support.h"

namespace sv {
namespace {

using test::call_json;
using test::error_json;
using test::FakeRoku;
using test::FakeSet;
using test::kLocalPeer;
using test::kPhonePeer;
using test::RouteCall;

constexpr const char* kServerUrl = "http%3A%2F%2F127.0.0.1%3A8080";
// Both routes give this same text to a phone that names a TV missing from state.tv.rokus.
constexpr const char* kUnknownTv = "That TV isn't one Solvarine has found on this network.";

// Sets just the id and the name: a cast by id looks the name up in the index for its reply, and
// the other fields keep their defaults.
MediaItem indexed(std::string id, std::string name) {
    MediaItem item;
    item.id = std::move(id);
    item.name = std::move(name);
    return item;
}

// Gives each test a fresh AppState and a temporary folder, so the TV list, index, registry and
// activity log start out new. dir is declared before state and is therefore destroyed after it.
class CastRoutes : public test::NamespaceTest {
protected:
    test::TempDir dir;
    AppState state;

    // Without this the library would keep its default configuration path, outside the folder that
    // belongs to the test.
    CastRoutes() { state.library.config_path = dir / "config.json"; }

    // Sends the body as JSON text and returns the parsed reply. The peer decides which rules
    // apply: the default is this computer, and tests pass kPhonePeer to be treated as another
    // device.
    Json cast(const Json& body, const char* peer = kLocalPeer) {
        return call_json(state, RouteCall{"/api/cast", json_text(body), peer});
    }
    Json cast_file(const Json& body, const char* peer = kLocalPeer) {
        return call_json(state, RouteCall{"/api/cast/file", json_text(body), peer});
    }
    // Flattens each event to "kind: text", in the order of the snapshot. That order is newest
    // first, which is why a test can look at front() for the cast it has just made.
    std::vector<std::string> activity_texts() const {
        std::vector<std::string> texts;
        for (const auto& event : state.library.activity->snapshot()) texts.push_back(event.kind + ": " + event.text);
        return texts;
    }
};

// A body that is empty, not JSON, not an object or without a string under one of the three keys
// must end in the same error. An address inside an array does not count.
TEST_F(CastRoutes, CastNeedsATvAddress) {
    for (const char* body : {"", "not json", "{}", R"({"rokuIp":5,"ip":null,"roku":["x"]})", R"(["127.85.1.1"])"}) {
        // Calls the route directly because cast() serializes a Json value and so could not send
        // the empty or malformed bodies.
        EXPECT_EQ(call_json(state, {"/api/cast", body}), error_json("No Roku was specified.")) << body;
    }
    EXPECT_TRUE(state.library.activity->snapshot().empty());
}

TEST_F(CastRoutes, CastOpensTheChannelAndLogsTheTvName) {
    FakeRoku den("127.85.2.20");
    state.tv.rokus->replace({RokuDevice{"127.85.2.20", "Den", "Roku Ultra"}});
    // Any of the three keys names the TV; the first string among them wins.
    for (const Json& body : {Json{{"rokuIp", "127.85.2.20"}}, Json{{"ip", "127.85.2.20"}},
                             Json{{"roku", "127.85.2.20"}, {"rokuIp", 1}}}) {
        // The reply names the TV by its address even though the list knows it as Den; the name
        // appears in the activity log instead.
        EXPECT_EQ(cast(body), (Json{{"message", "Solvarine is opening on 127.85.2.20"}, {"status", "ok"}}))
            << body.dump();
    }
    // The launch is the second request of the first cast, hence index 1 and not 0.
    EXPECT_EQ(den.request_lines().at(1), std::string("POST /launch/dev?serverUrl=") + kServerUrl);
    // Three bodies were cast, so three equal entries are expected: whichever key held the address,
    // the log found the name Den for it.
    EXPECT_EQ(activity_texts(), std::vector<std::string>(3, "tv: Solvarine opened on Den"));

    // A TV missing from the list is logged by its address.
    FakeRoku other("127.85.2.21");
    EXPECT_EQ(cast({{"ip", "127.85.2.21"}})["status"], "ok");
    EXPECT_EQ(activity_texts().front(), "tv: Solvarine opened on 127.85.2.21");
}

TEST_F(CastRoutes, CastFailurePassesTheTvErrorAndLogsNothing) {
    // Nothing listens there.
    EXPECT_EQ(cast({{"rokuIp", "127.85.3.9"}}),
              error_json("Couldn't open Solvarine on that Roku. Make sure the channel is installed on 127.85.3.9."));
    // A host name that leads nowhere gives the same message as a silent address, with the text
    // from the request repeated in it. Both casts come from this computer, since a phone would be
    // stopped earlier by the list of known TVs.
    EXPECT_EQ(cast({{"rokuIp", "tv.example"}}),
              error_json("Couldn't open Solvarine on that Roku. Make sure the channel is installed on tv.example."));
    EXPECT_TRUE(state.library.activity->snapshot().empty());
}

TEST_F(CastRoutes, RemoteClientsCastOnlyToKnownTvs) {
    FakeRoku known("127.85.4.1");
    FakeRoku stranger("127.85.4.2");
    state.tv.rokus->replace({RokuDevice{"127.85.4.1", "Lounge", "Roku Express"}});
    state.library.index->replace({indexed("abc", "clip.mp4")});

    EXPECT_EQ(cast({{"rokuIp", "127.85.4.2"}}, kPhonePeer), error_json(kUnknownTv));
    EXPECT_EQ(cast_file({{"rokuIp", "127.85.4.2"}, {"fileId", "abc"}}, kPhonePeer), error_json(kUnknownTv));
    // The error text alone would not prove this: the refusal has to come before any request leaves
    // for the unlisted set.
    EXPECT_TRUE(stranger.requests().empty());

    EXPECT_EQ(cast({{"rokuIp", "127.85.4.1"}}, kPhonePeer)["status"], "ok");
    EXPECT_EQ(cast_file({{"rokuIp", "127.85.4.1"}, {"fileId", "abc"}}, kPhonePeer),
              (Json{{"fileId", "abc"}, {"name", "clip.mp4"}, {"status", "ok"}}));
    // This computer may name any TV.
    EXPECT_EQ(cast({{"rokuIp", "127.85.4.2"}})["status"], "ok");
}

// The TV is running and listed, so the phone rows get past the check for known TVs, and a row that
// wrongly reached the set would show up in its requests.
TEST_F(CastRoutes, CastFileErrorsBeforeAnyTvIsAsked) {
    FakeRoku tv("127.85.5.1");
    state.tv.rokus->replace({RokuDevice{"127.85.5.1", "Den", ""}});
    const auto text_file = dir / "notes.txt";
    const auto photo = dir / "photo.jpg";
    test::write_text(text_file, "hello");
    // CastFileByPathFromThisComputer casts a .jpg with these same four bytes successfully, so the
    // rows that use this photo fail because of the peer, the missing TV or the altered path, not
    // because of its content.
    test::write_text(photo, "\xFF\xD8\xFF\xD9");
    // Built by count because a "\0" literal would convert to an empty string, and the paths below
    // would then hold no NUL at all.
    const std::string nul(1, '\0');

    // One refused request: what labels a failed check, peer is who asks, and message is the exact
    // error expected.
    struct Case {
        const char* what;
        Json body;
        const char* peer;
        const char* message;
    };
    // The rows also fix the order of the checks. A missing TV is reported first, even when a file
    // is given; then a phone that gives a path is refused; what is left fails on the file itself.
    // A phone with neither id nor path gets the file error, not the path error.
    const std::vector<Case> cases = {
        {"nothing", Json::object(), kLocalPeer, "No TV was specified."},
        {"not json", Json("x"), kLocalPeer, "No TV was specified."},
        {"file but no TV", {{"fileId", "abc"}, {"path", photo.string()}}, kLocalPeer, "No TV was specified."},
        {"TV of the wrong type", {{"rokuIp", 5}, {"fileId", "abc"}}, kPhonePeer, "No TV was specified."},
        {"phone, path only", {{"rokuIp", "127.85.5.1"}, {"path", photo.string()}}, kPhonePeer,
         "Casting a file by path only works from this computer."},
        {"phone, filePath only", {{"ip", "127.85.5.1"}, {"filePath", photo.string()}}, kPhonePeer,
         "Casting a file by path only works from this computer."},
        {"phone, no file", {{"rokuIp", "127.85.5.1"}}, kPhonePeer,
         "That file isn't a video or photo Solvarine can play."},
        {"text file", {{"rokuIp", "127.85.5.1"}, {"path", text_file.string()}}, kLocalPeer,
         "That file isn't a video or photo Solvarine can play."},
        {"missing file", {{"rokuIp", "127.85.5.1"}, {"path", (dir / "gone.mp4").string()}}, kLocalPeer,
         "That file isn't a video or photo Solvarine can play."},
        // The system would read these only up to the NUL: the text file, the photo.
        {"text file behind a NUL", {{"rokuIp", "127.85.5.1"}, {"path", text_file.string() + nul + ".jpg"}},
         kLocalPeer, "That file isn't a video or photo Solvarine can play."},
        {"photo behind a NUL", {{"rokuIp", "127.85.5.1"}, {"path", photo.string() + nul + "/x.jpg"}}, kLocalPeer,
         "That file isn't a video or photo Solvarine can play."},
        {"folder", {{"rokuIp", "127.85.5.1"}, {"path", dir.path().string()}}, kLocalPeer,
         "That file isn't a video or photo Solvarine can play."},
        {"file id of the wrong type", {{"rokuIp", "127.85.5.1"}, {"fileId", 7}}, kLocalPeer,
         "That file isn't a video or photo Solvarine can play."},
    };
    for (const Case& c : cases) EXPECT_EQ(cast_file(c.body, c.peer), error_json(c.message)) << c.what;
    // The set is up and would have recorded a request, so an empty list shows that all the rows
    // were refused before the TV was contacted.
    EXPECT_TRUE(tv.requests().empty());
    // The phone's path was never looked at.
    EXPECT_TRUE(state.library.registry->snapshot().empty());
    EXPECT_TRUE(state.library.index->snapshot().empty());
}

// The third body mixes both spellings: rokuIp is 3 and fileId is false, so these are passed over
// as non-strings and the address comes from ip, the id from id.
TEST_F(CastRoutes, CastFileByIdUnderEitherKeys) {
    FakeRoku tv("127.85.6.1");
    state.library.index->replace({indexed("abc", "Beach.mp4")});
    for (const Json& body : {Json{{"rokuIp", "127.85.6.1"}, {"fileId", "abc"}}, Json{{"ip", "127.85.6.1"}, {"id", "abc"}},
                             Json{{"rokuIp", 3}, {"ip", "127.85.6.1"}, {"fileId", false}, {"id", "abc"}}}) {
        EXPECT_EQ(cast_file(body), (Json{{"fileId", "abc"}, {"name", "Beach.mp4"}, {"status", "ok"}})) << body.dump();
    }
    // The first cast launches the channel, later ones find it in front.
    const auto lines = tv.request_lines();
    EXPECT_EQ(lines.at(1), std::string("POST /launch/dev?contentId=abc&mediaType=video&serverUrl=") + kServerUrl);
    // With the channel already in front, the same query goes to /input instead of /launch/dev.
    // This is the last request of the third cast, because lines was taken before the cast of
    // "zzz".
    EXPECT_EQ(lines.back(), std::string("POST /input?contentId=abc&mediaType=video&serverUrl=") + kServerUrl);

    // An id the index does not hold still goes to the TV; its name is null.
    EXPECT_EQ(cast_file({{"rokuIp", "127.85.6.1"}, {"fileId", "zzz"}}),
              (Json{{"fileId", "zzz"}, {"name", nullptr}, {"status", "ok"}}));
    // Unlike opening the channel through /api/cast, a successful cast of a file by id adds no
    // activity entry.
    EXPECT_TRUE(state.library.activity->snapshot().empty());
}

TEST_F(CastRoutes, CastFileByPathFromThisComputer) {
    FakeRoku tv("127.85.7.1");
    const auto photo = dir / "Trip" / "sunset.jpg";
    test::write_text(photo, "\xFF\xD8\xFF\xD9");
    // The id is derived from the full path, so the test can work out in advance what the reply,
    // the registry and the TV request must contain.
    const std::string id = media_id(photo.string());

    // The body holds no id: the route computes it from the path and takes the last path component,
    // sunset.jpg without its folder Trip, as the name.
    EXPECT_EQ(cast_file({{"rokuIp", "127.85.7.1"}, {"path", photo.string()}}),
              (Json{{"fileId", id}, {"name", "sunset.jpg"}, {"status", "ok"}}));
    EXPECT_TRUE(state.library.registry->snapshot().contains(id));
    // The TV is sent mediaType=video here as well, although the file is a .jpg.
    EXPECT_EQ(tv.request_lines().at(1),
              "POST /launch/dev?contentId=" + id + "&mediaType=video&serverUrl=" + kServerUrl);
    // A file id in the body wins over the path.
    EXPECT_EQ(cast_file({{"rokuIp", "127.85.7.1"}, {"fileId", "given"}, {"path", photo.string()}})["fileId"], "given");
}

// Casting by path makes a file of this computer available through the library, so two things must
// hold: the request comes from the program's own page, and a failed cast leaves no entry that it
// added.
TEST_F(CastRoutes, APathJoinsTheLibraryOnlyFromOurOwnPagesAndOnlyWhenTheCastWorks) {
    FakeRoku tv("127.85.9.1");
    const auto photo = dir / "private" / "scan.jpg";
    test::write_text(photo, "\xFF\xD8\xFF\xD9");
    const Json body = {{"rokuIp", "127.85.9.1"}, {"path", photo.string()}};

    // A page of another web site, in a browser on this computer.
    for (const std::vector<HttpHeader>& headers :
         {std::vector<HttpHeader>{{"Host", "127.0.0.1:8080"}, {"Origin", "http://evil.example"}},
          std::vector<HttpHeader>{{"Host", "127.0.0.1:8080"}, {"Origin", "null"}},
          std::vector<HttpHeader>{{"Host", "evil.example:8080"}}}) {
        // The peer is this computer in all three calls, so only the headers can tell a foreign
        // page apart. An Origin of "null" must be refused just like a named foreign site.
        const RouteCall call{"/api/cast/file", json_text(body), kLocalPeer, 50000, headers};
        // Tells the third set of headers apart by its Host. That one is checked by its status of
        // 403, while the other two reach the route and get its JSON error.
        if (headers.front().value == "evil.example:8080") {
            // A page whose own name points here is refused before any route.
            EXPECT_EQ(test::call_route(state, call)->status, 403);
            continue;
        }
        EXPECT_EQ(call_json(state, call), error_json("Casting a file by path only works from this computer."))
            << headers.back().value;
    }
    EXPECT_TRUE(tv.requests().empty());

    // Our own page, but the TV cannot be reached: nothing stays behind.
    EXPECT_EQ(cast_file({{"rokuIp", "127.85.9.9"}, {"path", photo.string()}}),
              error_json("Couldn't reach the Roku at 127.85.9.9."));
    EXPECT_TRUE(state.library.registry->snapshot().empty());
    // Registry and index are checked separately, since a cast by path can leave the file in either
    // of them.
    EXPECT_TRUE(state.library.index->snapshot().empty());

    // A file the library already holds stays in it when a cast fails.
    EXPECT_EQ(cast_file(body)["status"], "ok");
    // The same path to an unreachable TV, but now the file was there beforehand. Undoing a failed
    // cast may take back only what that cast added.
    EXPECT_EQ(cast_file({{"rokuIp", "127.85.9.9"}, {"path", photo.string()}})["status"], "error");
    EXPECT_TRUE(state.library.registry->snapshot().contains(media_id(photo.string())));
    // One entry after a good and a failed cast of the same path: the second neither removed the
    // file nor listed it twice.
    EXPECT_EQ(state.library.index->snapshot().size(), 1u);
}

// The id is not in the index, which is no error in itself; the reply comes from the TV that cannot
// be reached, and the activity log stays empty.
TEST_F(CastRoutes, CastFileFailurePassesTheTvError) {
    EXPECT_EQ(cast_file({{"rokuIp", "127.85.8.9"}, {"fileId", "abc"}}),
              error_json("Couldn't reach the Roku at 127.85.8.9."));
    EXPECT_TRUE(state.library.activity->snapshot().empty());
}

}  // namespace
}  // namespace sv
