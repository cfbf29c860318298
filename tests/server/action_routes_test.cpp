// The action routes called as the router calls them, with injected peers,
// real temporary folders and a real config.json.

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "library/settings_file.h"
#include "platform/secret_box.h"
#include "server/request_helpers.h"
#include "test_support/no_desktop_handlers.h"
#include "test_support/route_fixture.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"

namespace sv {
namespace {

using test::call_json;
using test::call_route;
using test::error_json;
using test::header_value;
using test::kLocalPeer;
using test::kPhonePeer;
using test::NoDesktopHandlers;
using test::RouteCall;

using ActionRoutes = test::RouteStateFixture;

// The whole reply of a route that has nothing to report. Comparing against it is exact, so a reply
// with one extra key, or with another status, fails the test.
Json ok_json() { return Json{{"status", "ok"}}; }

// Reads the settings back through load_config into an empty LibraryState, so a comparison sees
// what a restart would see and not what the running state holds in memory. A protected account
// secret therefore comes back opened; stored_secret_text gives it as written in the file.
DiskConfig saved_config(const std::filesystem::path& config_path) {
    LibraryState fresh;
    fresh.config_path = config_path;
    load_config(fresh);
    return DiskConfig{fresh.folders->snapshot(), fresh.albums->snapshot(), fresh.tv_access->snapshot(),
                      fresh.remote->snapshot()};
}

// One "kind: text" line per event, in the log's own order. The expected lists below show that
// order to be newest first, so the last call of a test comes at the top.
std::vector<std::string> activity_texts(const AppState& state) {
    std::vector<std::string> texts;
    for (const auto& event : state.library.activity->snapshot()) texts.push_back(event.kind + ": " + event.text);
    return texts;
}

// The near misses matter most here: a trailing slash or a capital letter must not reach the
// action, so paths are compared exactly.
TEST(ActionRouteTable, OtherPathsAreNotActionRoutes) {
    AppState state;
    for (const char* path : {"/", "/api/rows", "/api/rescan/", "/api/Rescan", "/api/cast/", "/api/albums",
                             "/api/folders", "/api/access", "/api/remote"}) {
        // Each is another route or none: nothing acts, nothing answers "status".
        const auto reply = call_route(state, {path, ""});
        // With exceptions turned off, a body that is not JSON parses to a discarded value, for
        // which is_object() is false. A page or a plain text reply therefore passes the check.
        const Json json = Json::parse(reply->body, nullptr, false);
        EXPECT_FALSE(json.is_object() && json.contains("status")) << path;
    }
    // Still zero after "/api/rescan/" and "/api/Rescan", so neither of them started a scan.
    EXPECT_EQ(state.library.scan_generation->snapshot(), 0u);
}

// Every local-only route, asked by someone it must refuse, changes nothing.
TEST_F(ActionRoutes, LocalOnlyRoutesRefuseRemoteAndCrossSiteClients) {
    // Both folders exist, so the add and remove requests below are valid in themselves, and a
    // refusal can only come from who is asking.
    const auto media = dir / "media";
    std::filesystem::create_directories(media / "more");
    state.library.folders->replace({media.string()});
    state.library.remote->replace(RemoteConfig{"", "acct", "secret", false, "", "me@example.com"});
    save_config(state.library);
    const std::string config_before = test::read_text(state.library.config_path);
    // The relay tunnel connects from the local address like the dashboard does. Its source port,
    // listed here, is what tells the two apart: 41000 is refused while 50000 from the same address
    // is judged by its headers.
    state.relayed_ports->replace({41000});

    // One client that must be refused: its address and source port, and the headers it sends. The
    // text in what names it in failure messages.
    struct Asker {
        const char* what;
        const char* peer;
        std::uint16_t port;
        std::vector<HttpHeader> headers;
    };
    // The phone and the relay are refused for their connection. The other five come from this
    // computer on a port that is not relayed, so their headers alone must get them refused: a
    // foreign, missing or wrong-port Host, or an Origin that is foreign or "null".
    const std::vector<Asker> askers = {
        {"phone on the network", kPhonePeer, 50000, {{"Host", "192.168.1.10:8080"}}},
        {"relay tunnel", kLocalPeer, 41000, {{"Host", "127.0.0.1:8080"}}},
        {"foreign Origin", kLocalPeer, 50000, {{"Host", "127.0.0.1:8080"}, {"Origin", "http://evil.example"}}},
        {"foreign Host", kLocalPeer, 50000, {{"Host", "evil.example:8080"}}},
        {"wrong port in Host", kLocalPeer, 50000, {{"Host", "127.0.0.1:8081"}}},
        {"no Host", kLocalPeer, 50000, {}},
        {"null Origin", kLocalPeer, 50000, {{"Host", "localhost:8080"}, {"Origin", "null"}}},
    };
    // Each body would change the state set up above if it were let through: a new TV record,
    // another account id, a second folder, or the loss of the only folder. That is what gives the
    // unchanged-state checks at the end their meaning.
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"/api/access/set", R"({"ip":"192.168.1.20","mode":"albums","albums":["a"]})"},
        {"/api/remote/set", R"({"accountId":"other","sharing":true})"},
        {"/api/folders/add", "{\"folder\":" + json_quote((media / "more").string()) + "}"},
        {"/api/folders/remove", "{\"folder\":" + json_quote(media.string()) + "}"},
    };
    for (const Asker& asker : askers) {
        for (const auto& [path, body] : routes) {
            // Seven askers times four routes gives 28 refusals, all sharing one state, so a single
            // request that slipped through would show in the checks after the loops.
            const auto reply = call_route(state, {path, body, asker.peer, asker.port, asker.headers});
            ASSERT_TRUE(reply) << path;
            EXPECT_EQ(reply->status, 403) << asker.what << " " << path;
            EXPECT_EQ(reply->body, "Forbidden") << asker.what << " " << path;
            EXPECT_EQ(header_value(*reply, "Content-Type"), "text/plain; charset=UTF-8");
            // Without this header a browser doesn't let a page from another origin read the reply.
            EXPECT_FALSE(header_value(*reply, "Access-Control-Allow-Origin")) << asker.what << " " << path;
        }
        // Opening a folder is tested apart from the other four because it mostly refuses in its
        // own way: a JSON error the caller can show, in place of the plain 403.
        const auto reply = call_route(state, {"/api/open-folder", "{\"folder\":" + json_quote(media.string()) + "}",
                                              asker.peer, asker.port, asker.headers});
        ASSERT_TRUE(reply);
        // The string_view makes this compare the text; two const char pointers would be compared
        // by address.
        if (std::string_view(asker.what) == "foreign Host") {
            // A page whose own name points here is refused before any route.
            EXPECT_EQ(reply->status, 403);
            EXPECT_EQ(reply->body, "Forbidden");
        } else {
            EXPECT_EQ(Json::parse(reply->body), error_json("Opening a folder only works from this computer."))
                << asker.what;
        }
        EXPECT_FALSE(header_value(*reply, "Access-Control-Allow-Origin")) << asker.what;
    }
    // Compared as raw text, so even a save that wrote the same values in another form would be
    // noticed.
    EXPECT_EQ(test::read_text(state.library.config_path), config_before);
    EXPECT_EQ(state.library.folders->snapshot(), std::vector<std::string>{media.string()});
    EXPECT_TRUE(state.library.tv_access->snapshot().empty());
    EXPECT_EQ(state.library.remote->snapshot().accountId, "acct");
    // A refused request leaves no line in the activity log either.
    EXPECT_TRUE(state.library.activity->snapshot().empty());
}

TEST_F(ActionRoutes, SameSiteHostsAndOriginsAreServedWithoutCrossOriginHeader) {
    // Host and Origin may use different names for this computer, as in the third entry, and
    // neither the header's name nor the host name depends on letter case, as in the fourth.
    const std::vector<std::vector<HttpHeader>> accepted = {
        {{"Host", "127.0.0.1:8080"}},
        {{"Host", "localhost:8080"}, {"Origin", "http://localhost:8080"}},
        {{"Host", "[::1]:8080"}, {"Origin", "http://127.0.0.1:8080"}},
        {{"host", "LOCALHOST:8080"}},
    };
    for (const auto& headers : accepted) {
        // An empty body names no folder, so the route runs through and changes nothing. That makes
        // it a harmless way to see whether the request was let in, and the folder list stays empty
        // for all four header sets.
        const auto reply = call_route(state, {"/api/folders/remove", "", kLocalPeer, 50000, headers});
        ASSERT_TRUE(reply);
        // The first header is the Host in each entry, so it identifies the failing one.
        EXPECT_EQ(reply->status, 200) << headers.front().value;
        // Compared as text, which also fixes the key order: "folders" comes before "status".
        EXPECT_EQ(reply->body, R"({"folders":[],"status":"ok"})");
        EXPECT_FALSE(header_value(*reply, "Access-Control-Allow-Origin"));
        EXPECT_EQ(header_value(*reply, "X-Content-Type-Options"), "nosniff");
    }
    // Routes open to every client keep the cross-origin permissions.
    const auto open = call_route(state, {"/api/albums/delete", R"({"id":"x"})"});
    ASSERT_TRUE(open);
    // The counterpart of the check in the loop: this route is not limited to the local computer,
    // so pages of any origin may read its reply.
    EXPECT_EQ(header_value(*open, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(header_value(*open, "Access-Control-Allow-Methods"), "GET, HEAD, POST, OPTIONS");
}

TEST_F(ActionRoutes, BodiesThatAreNotJsonCountAsEmpty) {
    // Each message is what the route answers when its first required field is missing. For
    // "/api/open-folder" that is the lack of any saved folder, which holds because this test never
    // adds one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/api/access/set", "No TV was given."},
        {"/api/folders/add", "No folder was provided."},
        {"/api/albums/save", "Give the album a name."},
        {"/api/open-folder", "No folders have been added yet."},
    };
    // In turn: nothing, plain text, an object cut off in the middle, valid JSON that is an array
    // or a string and not an object, and bytes that are not UTF-8. None may throw, and all must
    // end in the same message as an empty body.
    for (const char* body : {"", "not json", "{\"ip\":", "[\"ip\"]", "\"ip\"", "\xff\xfe{}"}) {
        for (const auto& [path, message] : cases) {
            EXPECT_EQ(post(path, std::string(body)), error_json(message)) << path << " " << body;
        }
    }
    // So do bodies that nest too deeply: every field the routes look for is
    // there, but the body never gets parsed far enough to count. The last is
    // the shape of an attack, megabytes of "[" that never close.
    const std::string nested_65 = std::string(65, '[') + std::string(65, ']');
    // Ends right after "pad":, so a caller adds the nested value and the closing brace. The folder
    // named here does not exist, so if the body were parsed, adding it would give a different
    // error from "No folder was provided."
    const std::string fields =
        R"({"ip":"192.168.1.20","name":"Deep","folder":)" + json_quote((dir / "absent").string()) + R"(,"pad":)";
    // The 65 arrays sit inside the object, which makes 66 levels. The second body is 16 << 20, or
    // 16,777,216, opening brackets. A parser that went one call deeper for each bracket could run
    // out of stack on it.
    for (const std::string& body : {fields + nested_65 + "}", std::string(16 << 20, '[')}) {
        for (const auto& [path, message] : cases) {
            // Only the first 80 characters go into the failure message, since the second body is
            // megabytes long.
            EXPECT_EQ(post(path, body), error_json(message)) << path << " " << body.substr(0, 80);
        }
    }
    // Had one of the deep bodies counted, an album called "Deep" would be here.
    EXPECT_TRUE(state.library.albums->snapshot().empty());
    // The same fields with 63 arrays, 64 levels with the object, are accepted. This shows that
    // depth alone made the bodies above fail, and puts the limit at 64 or 65 levels.
    EXPECT_EQ(post("/api/albums/save", fields + std::string(63, '[') + std::string(63, ']') + "}")["status"], "ok");

    // Keys of the wrong type count as missing.
    EXPECT_EQ(post("/api/access/set", Json{{"ip", 7}}), error_json("No TV was given."));
    // A list holding a path is not unpacked into a path; the value itself has to be text.
    EXPECT_EQ(post("/api/folders/add", Json{{"folder", Json::array({"/tmp"})}}),
              error_json("No folder was provided."));
}

TEST_F(ActionRoutes, RescanAnswersTheCountBeforeTheNewScan) {
    // Three blank items stand in for an earlier scan's result. No folders are set, so a fresh scan
    // would have nothing to count, and the 3 in the answer must come from the index as it was when
    // the request arrived.
    state.library.index->replace(std::vector<MediaItem>(3));
    EXPECT_EQ(post("/api/rescan", ""), (Json{{"scanning", true}, {"status", "ok"}, {"totalFiles", 3}}));
}

TEST_F(ActionRoutes, SuggestionsAnswerAList) {
    // Only the shape is checked: a list must be there, even if it is empty.
    const Json reply = post("/api/suggestions", "");
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_TRUE(reply["suggestions"].is_array());
}

TEST_F(ActionRoutes, AccessSetStoresReplacesAndDeletesRecords) {
    // Gives the address a known name, which is why the activity lines below say "Den" for this TV
    // but show the bare address for 10.1.1.1.
    state.tv.rokus->replace({RokuDevice{"192.168.1.20", "Den", "Roku Ultra"}});
    EXPECT_EQ(post("/api/access/set", R"({"ip":"","mode":"albums"})"), error_json("No TV was given."));

    // Entries that are not text are dropped one by one, so ["a1",5,"a2",null] becomes a1 and a2. A
    // "folders" value that is not a list gives an empty list, and the request still succeeds.
    EXPECT_EQ(post("/api/access/set",
                   R"({"ip":"192.168.1.20","mode":"albums","albums":["a1",5,"a2",null],"folders":"x"})"),
              ok_json());
    const TvAccess narrowed{"albums", {"a1", "a2"}, {}};
    EXPECT_EQ(state.library.tv_access->snapshot(), (TvAccessMap{{"192.168.1.20", narrowed}}));
    // The record must have reached the file as well, not just the running state.
    EXPECT_EQ(saved_config(state.library.config_path).tv_access, (TvAccessMap{{"192.168.1.20", narrowed}}));

    // "ALL" is not "all": a record is stored, and it narrows nothing elsewhere.
    EXPECT_EQ(post("/api/access/set", R"({"ip":"10.1.1.1","mode":"ALL"})"), ok_json());
    EXPECT_EQ(state.library.tv_access->snapshot().at("10.1.1.1"), (TvAccess{"ALL", {}, {}}));

    // A missing mode means "all": the record goes.
    EXPECT_EQ(post("/api/access/set", R"({"ip":"192.168.1.20"})"), ok_json());
    EXPECT_EQ(post("/api/access/set", R"({"ip":"10.1.1.1","mode":"all"})"), ok_json());
    EXPECT_TRUE(state.library.tv_access->snapshot().empty());
    // Deleting is saved too; otherwise the old limits would come back at the next start.
    EXPECT_TRUE(saved_config(state.library.config_path).tv_access.empty());

    // Newest first. The four accepted calls give four lines, and a deletion reads the same as a
    // change. The refused call with the empty address adds none.
    EXPECT_EQ(activity_texts(state), (std::vector<std::string>{
                                         "tv: Sharing updated for 10.1.1.1",
                                         "tv: Sharing updated for Den",
                                         "tv: Sharing updated for 10.1.1.1",
                                         "tv: Sharing updated for Den",
                                     }));
}

TEST_F(ActionRoutes, RemoteSetChangesOnlyTheKeysGivenAsTheirType) {
    // The values are, in order: api, account id, secret, sharing, relay and email. All are set, so
    // a key that is wrongly overwritten shows up.
    state.library.remote->replace(RemoteConfig{"https://api.example", "acct", "s3cret", true, "wss://relay.example", "a@b.c"});

    // Four keys, two outcomes. "sharing" as text and "accountId" as a number have the wrong type
    // and are ignored. The empty "email" is still text, so it clears the old one, and "relay" is
    // replaced.
    Json view = post("/api/remote/set", R"({"sharing":"false","email":"","accountId":42,"relay":"ws://127.0.0.1:9"})");
    // Success is answered with the bare settings view, without a "status", unlike the other routes
    // here that change something.
    EXPECT_FALSE(view.contains("status"));
    // The relay address was changed but is not part of the view, so the stored record has to be
    // checked separately below.
    EXPECT_EQ(view, (Json{{"accountId", "acct"},
                          {"accountSecret", "s3cret"},
                          {"api", "https://api.example"},
                          {"email", ""},
                          {"linkedAccount", true},
                          {"sharing", true}}));
    const RemoteConfig expected{"https://api.example", "acct", "s3cret", true, "ws://127.0.0.1:9", ""};
    EXPECT_EQ(state.library.remote->snapshot(), expected);
    EXPECT_EQ(saved_config(state.library.config_path).remote, expected);

    // A body that is not JSON changes nothing, but the settings are still saved.
    std::filesystem::remove(state.library.config_path);
    EXPECT_EQ(post("/api/remote/set", "sharing=false")["sharing"], true);
    // The file was deleted just before the call, so reading the right values back proves that the
    // call wrote it anew.
    EXPECT_EQ(saved_config(state.library.config_path).remote, expected);

    view = post("/api/remote/set", R"({"sharing":false,"api":"","accountId":"","accountSecret":""})");
    // An empty api is shown as the default address, so the view has a usable one even when none is
    // set.
    EXPECT_EQ(view["api"], "https://api.solvarine.tv");
    // Clearing the account id and the secret unlinks the account.
    EXPECT_EQ(view["linkedAccount"], false);
    EXPECT_EQ(view["sharing"], false);
}

// A stored secret that will not open loads as the empty text; the account id
// stays in the record (a later sign-in writes over it), but the account is
// not linked, so the dashboard offers to sign in.
TEST_F(ActionRoutes, AccountWhoseSecretWillNotOpenIsNotLinked) {
    // Starts from a properly linked account, so that the file holds a really protected secret for
    // the first case to reuse.
    state.library.remote->replace(RemoteConfig{"", "acct", "s3cret", true, "", "me@example.com"});
    save_config(state.library);
    // This went through load_config, so it holds the opened text. The protected form is cut out of
    // the raw file below.
    const std::string sealed = saved_config(state.library.config_path).remote.accountSecret;
    ASSERT_EQ(sealed, "s3cret");  // opens with this user's key
    const std::string file = test::read_text(state.library.config_path);
    const auto at = file.find(std::string(kProtectedPrefix));
    ASSERT_NE(at, std::string::npos);
    // Takes the text from the prefix up to the closing quote of its JSON string, which is the
    // protected secret as the file stores it.
    const std::string stored = file.substr(at, file.find('"', at) - at);

    const std::string prefix(kProtectedPrefix);
    // One stored secret that must fail to open. With other_key set, the text itself is good and it
    // is the key file that gets replaced.
    struct Case {
        const char* what;
        std::string secret;
        bool other_key;
    };
    // The first case fails because of the key. The other three fail on their own text whatever the
    // key is, so it does no harm that the replaced key file stays in place for them.
    const std::vector<Case> cases = {
        {"another user's key", stored, true},
        {"not base64 after the prefix", prefix + "%%%not base64%%%", false},
        {"too short to hold a box", prefix + "bm90IGEgYm94", false},
        {"nothing after the prefix", prefix, false},
    };
    for (const Case& c : cases) {
        // 32 bytes is the length of a usable key file, so this one is taken as a real key that
        // just doesn't fit the stored secret.
        if (c.other_key) test::write_text(dir / kSecretKeyFileName, std::string(32, 'k'));
        test::write_text(state.library.config_path,
                         json_text(Json{{"remote", {{"accountId", "acct"}, {"accountSecret", c.secret},
                                                    {"sharing", true}, {"email", "me@example.com"}}}}));
        // A new state for each case, filled from the file alone, so nothing is left over from the
        // sign-in of the case before.
        AppState loaded;
        loaded.library.config_path = state.library.config_path;
        load_config(loaded.library);
        // The account id is still shown and sharing is still on, yet linkedAccount is false: an id
        // without a secret does not count as linked.
        EXPECT_EQ(call_json(loaded, {"/api/remote", ""}), (Json{{"accountId", "acct"},
                                                                {"accountSecret", ""},
                                                                {"api", "https://api.solvarine.tv"},
                                                                {"email", "me@example.com"},
                                                                {"linkedAccount", false},
                                                                {"sharing", true}}))
            << c.what;
        EXPECT_FALSE(account_linked(loaded.library.remote->snapshot())) << c.what;

        // Signing in again links the account.
        EXPECT_EQ(call_json(loaded, {"/api/remote/set", R"({"accountId":"acct-2","accountSecret":"new"})"})
                      .at("linkedAccount"),
                  true)
            << c.what;
    }
}

// Makes a folder read-only, for root too: a read-only bind mount in a mount
// namespace of this test's own (each test runs in a process of its own), or
// plain permissions where no namespace can be made.
class ReadOnlyFolder {
public:
    // The steps build on each other, and the first failure ends the chain. A mount namespace of
    // its own comes first, then making all mounts private so that nothing spreads back to the
    // system's namespace, then binding the folder onto itself, which makes it a mount that can
    // have flags of its own.
    explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        mounted_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        // Linux ignores the read-only flag on the first bind, so it takes this second call to set
        // it. The result is not looked at here; callers ask holds() whether the folder really
        // refuses writes.
        if (mounted_) {
            (void)::mount(nullptr, folder_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
        } else {
            // Read and search rights remain, so files inside can still be opened and listed, but
            // none can be created, renamed or removed.
            std::filesystem::permissions(folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec,
                                         std::filesystem::perm_options::replace);
        }
    }
    // Undoes whichever of the two ways was used. It has to run before the temporary folder is
    // deleted, as its contents can't be removed while it is read-only.
    ~ReadOnlyFolder() {
        if (mounted_) {
            (void)::umount2(folder_.c_str(), MNT_DETACH);
        } else {
            // Gives the owner full rights, not the exact rights from before.
            std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace);
        }
    }
    // A copy would undo the same mount or permissions a second time.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Tries a real write, because root passes over permission bits and the fallback may then have
    // no effect. If the folder turns out to be writable, the probe file is removed again.
    bool holds() const {
        const auto probe = folder_ / "probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        // A failed open is taken as proof of a read-only folder, whatever the reason for the
        // failure.
        if (fd < 0) return true;
        ::close(fd);
        ::unlink(probe.c_str());
        return false;
    }

private:
    std::filesystem::path folder_;
    // Decides how the destructor undoes the change: by unmounting or by setting permissions.
    bool mounted_ = false;
};

// The secret exactly as the file holds it, still protected, so two saves can be compared without
// opening it. If the file is missing or is not an object, a marker text comes back and the
// comparison fails readably. An object must contain remote.accountSecret, since operator[] on a
// const Json needs the key to exist.
std::string stored_secret_text(const std::filesystem::path& config_path) {
    const Json config = Json::parse(test::read_text(config_path), nullptr, false);
    return config.is_object() ? config["remote"]["accountSecret"].get<std::string>() : "(no settings)";
}

// The key that protects the account secret, found in every state it can be
// in: a save never swaps the stored secret for the empty text, a new secret
// is either stored (and still there after a restart) or refused with an
// error, and an unusable key file is kept aside, never deleted.
TEST_F(ActionRoutes, AccountSecretSurvivesEveryStateOfItsKeyFile) {
    namespace fs = std::filesystem;
    enum class Folder { writable, read_only };
    // One state of the key file and what must come of it. The loop runs the same sequence for
    // each: first save, arrange, restart, an unrelated save, a new secret, then a look at the
    // files.
    struct Case {
        const char* what;
        // Gets the key file's path after a working key has been made, and turns it into the state
        // under test.
        std::function<void(const fs::path& key)> arrange;
        // Also decides the fate of the new secret: stored in a writable folder, refused in a
        // read-only one.
        Folder folder;
        bool old_secret_opens;   // the stored secret still opens after the restart
        std::string aside_name;  // where the unusable key file is kept; empty: nowhere
    };
    // Half and twice the 32 bytes of a usable key. The different letters let the check on the file
    // kept aside recognise either one.
    const std::string short_key(16, 's');
    const std::string long_key(64, 'l');
    // An unusable key in a writable folder is moved aside and the old secret is lost with it. A
    // key that is merely readable by others still works. The two read-only cases stand last, so a
    // skip there comes after the writable ones have run.
    const std::vector<Case> cases = {
        {"a folder", [](const fs::path& key) {
             // A folder in the key's place, with a file in it, so that the check at the end can
             // tell a folder kept whole from one that was emptied.
             fs::remove(key);
             fs::create_directory(key);
             test::write_text(key / "note.txt", "kept");
         }, Folder::writable, false, "secret.key.bad"},
        {"a short file", [&](const fs::path& key) { test::write_text(key, short_key); }, Folder::writable, false,
         "secret.key.bad"},
        {"a long file", [&](const fs::path& key) { test::write_text(key, long_key); }, Folder::writable, false,
         "secret.key.bad"},
        {"a short file, with an older one kept aside already", [&](const fs::path& key) {
             // The name ".bad" is taken already, so the unusable key must go to ".bad.2" and the
             // older file must not be overwritten.
             test::write_text(key, short_key);
             test::write_text(key.string() + ".bad", "older");
         }, Folder::writable, false, "secret.key.bad.2"},
        {"readable by others", [](const fs::path& key) { fs::permissions(key, fs::perms(0644)); }, Folder::writable,
         true, ""},
        {"missing, in a folder that can't be written", [](const fs::path& key) { fs::remove(key); },
         Folder::read_only, false, ""},
        {"usable, in a folder that can't be written", [](const fs::path&) {}, Folder::read_only, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A separate folder for each case, so key files and files kept aside don't mix. It is
        // declared before read_only, so it is destroyed after it, even when the skip below leaves
        // the test early.
        test::TempDir data;
        const fs::path config_path = data / "config.json";
        const fs::path key = data / kSecretKeyFileName;
        // This first state stands for the program's earlier run: it creates the key and stores a
        // secret protected with it.
        AppState first;
        first.library.config_path = config_path;
        first.library.remote->replace(RemoteConfig{"", "acct-1", "old-secret", true, "", "a@example.com"});
        save_config(first.library);
        const std::string sealed = stored_secret_text(config_path);
        // Stops here if the secret was stored in the clear, as the later comparisons would then
        // mean nothing.
        ASSERT_TRUE(is_protected_text(sealed)) << sealed;
        // Read before arrange, which may replace or delete the file.
        const std::string key_before = test::read_text(key);
        c.arrange(key);
        // Gives a state that knows nothing but what the files hold, as after a real restart.
        const auto restart = [&] {
            AppState next;
            next.library.config_path = config_path;
            load_config(next.library);
            return next;
        };

        // Made after arrange, which still has to write in the folder, and before the restart, so
        // that loading already meets the read-only folder.
        std::optional<ReadOnlyFolder> read_only;
        if (c.folder == Folder::read_only) {
            read_only.emplace(data.path());
            // Leaves the whole test, not just this case; the destructors still put the folder
            // right.
            if (!read_only->holds()) GTEST_SKIP() << "cannot make a folder read-only here";
        }
        AppState state = restart();
        // The full view of the old account, used further down for the case where its secret still
        // opens.
        const Json linked_view = {{"accountId", "acct-1"}, {"accountSecret", "old-secret"},
                                  {"api", "https://api.solvarine.tv"}, {"email", "a@example.com"},
                                  {"linkedAccount", true}, {"sharing", true}};
        const Json view_before = call_json(state, {"/api/remote", ""});
        EXPECT_EQ(view_before["linkedAccount"], c.old_secret_opens) << view_before;

        // Any other save keeps the stored secret as it is.
        EXPECT_EQ(call_json(state, {"/api/access/set", R"({"ip":"192.168.1.50","mode":"custom"})"}), ok_json());
        // A save writes the whole settings file, the secret included. If the secret did not open,
        // memory holds the empty text, and writing that out would lose the stored one for good. In
        // a read-only folder the route must still answer ok and the file must keep its text.
        EXPECT_EQ(stored_secret_text(config_path), sealed);

        // A new secret: stored where a key can be had, else refused.
        const std::string file_before = test::read_text(config_path);
        // Sends an id, a secret and an email together, so a refusal has to hold back all three and
        // not just the secret.
        const Json answer = call_json(
            state, {"/api/remote/set", R"({"accountId":"acct-2","accountSecret":"new-secret","email":"b@example.com"})"});
        if (c.folder == Folder::writable) {
            EXPECT_EQ(answer["linkedAccount"], true) << answer;
            EXPECT_EQ(answer["accountSecret"], "new-secret") << answer;
            const std::string stored = stored_secret_text(config_path);
            // Protected, and different from the old text, so the new secret really took its place
            // in the file.
            EXPECT_TRUE(is_protected_text(stored) && stored != sealed) << stored;
            // The answer above could come from memory alone. Starting again shows that the new
            // secret opens with the key now on disk.
            AppState again = restart();
            const Json after_restart = call_json(again, {"/api/remote", ""});
            EXPECT_EQ(after_restart["linkedAccount"], true) << after_restart;
            EXPECT_EQ(after_restart["accountSecret"], "new-secret") << after_restart;
        } else {
            EXPECT_EQ(answer, error_json("The account's secret couldn't be stored safely on this computer, so nothing "
                                         "was changed. Make sure Solvarine TV's data folder can be written to, then "
                                         "try again."));
            // Nothing claims the new account: memory and file keep the old one.
            EXPECT_EQ(call_json(state, {"/api/remote", ""}), view_before);
            // Compared with the text taken after the unrelated save, so any write by the refused
            // request would show.
            EXPECT_EQ(test::read_text(config_path), file_before);
            if (c.old_secret_opens) {
                // Here the old secret opened, so the old account must be complete after the
                // refusal, secret included, and not just look linked.
                EXPECT_EQ(view_before, linked_view);
            }
        }
        // Holds for both outcomes: at no point may the file end up with an empty secret.
        EXPECT_EQ(test::read_text(config_path).find(R"("accountSecret": "")"), std::string::npos);

        // The key file: an unusable one kept aside as it was, the one in use private.
        struct stat info {};
        // There may be no key at all, as when it is missing from a read-only folder; then there
        // are no rights to check. The mask drops the file type bits, and the key that was set to
        // 0644 must have come back to 0600.
        if (::stat(key.c_str(), &info) == 0) {
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
        if (!c.aside_name.empty()) {
            const fs::path aside = data / c.aside_name;
            // The first case keeps a folder aside, the others a file, so the proof that it was
            // left as it was differs.
            if (fs::is_directory(aside)) {
                EXPECT_EQ(test::read_text(aside / "note.txt"), "kept");
            } else {
                const std::string kept = test::read_text(aside);
                EXPECT_TRUE(kept == short_key || kept == long_key) << kept;
            }
            // True for the ".bad.2" case alone, where the file kept aside earlier must still have
            // its own content.
            if (c.aside_name != "secret.key.bad") {
                EXPECT_EQ(test::read_text(data / "secret.key.bad"), "older");
            }
            // A new key of the right length has taken the place of the unusable one.
            EXPECT_TRUE(fs::is_regular_file(key) && fs::file_size(key) == 32u);
        } else if (c.old_secret_opens) {
            // A key that still works must keep its bytes, even where its rights were tightened;
            // another key would make the stored secret unreadable.
            EXPECT_EQ(test::read_text(key), key_before);
        }
        // Makes the folder writable again before the TempDir deletes it at the end of this round.
        read_only.reset();
    }
}

TEST_F(ActionRoutes, OpenFolderTargetsAndErrors) {
    // Has to stay alive through the whole test, since the calls further down go as far as asking
    // the desktop.
    const NoDesktopHandlers no_handlers(dir);
    EXPECT_EQ(post("/api/open-folder", ""), error_json("No folders have been added yet."));

    const std::string gone = (dir / "gone").string();
    // The missing folder is first and an existing one second, so the error shows that the route
    // takes the first entry and does not move on to one that works.
    state.library.folders->replace({gone, dir.path().string()});
    // No folder in the body: the first saved folder.
    EXPECT_EQ(post("/api/open-folder", "{}"), error_json("That folder is no longer on this computer: " + gone));
    // An empty folder text counts as given.
    EXPECT_EQ(post("/api/open-folder", R"({"folder":""})"), error_json("That folder is no longer on this computer: "));
    // "path" is accepted in place of "folder", and the message repeats it unchanged, file name
    // included.
    EXPECT_EQ(post("/api/open-folder", Json{{"path", gone + "/clip.mp4"}}),
              error_json("That folder is no longer on this computer: " + gone + "/clip.mp4"));

    // A folder, or a file (whose folder is shown; the file itself is never
    // launched), reaches the desktop, which has nothing to open it with here.
    const auto file = dir / "album" / "run.sh";
    test::write_text(file, "#!/bin/sh\ntouch ran\n");
    // Runnable, so that a missing "ran" at the end can't be put down to the script's permissions.
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    for (const std::string& target : {(dir / "album").string(), file.string()}) {
        const Json reply = post("/api/open-folder", Json{{"folder", target}});
        ASSERT_EQ(reply["status"], "error") << reply.dump();
        // Just the start is compared, because the code that follows depends on the system.
        EXPECT_TRUE(reply["message"].get<std::string>().starts_with("The system could not open that folder (code "))
            << reply.dump();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "album" / "ran"));
}

TEST_F(ActionRoutes, FoldersAddAndRemove) {
    const auto media = dir / "media";
    std::filesystem::create_directories(media / "sub");
    // The temporary folder may be reached through a symbolic link, and the routes store and return
    // the resolved path.
    const std::string canonical = std::filesystem::canonical(media).string();

    EXPECT_EQ(post("/api/folders/add", "{}"), error_json("No folder was provided."));
    // "folderPath" and "path" both work as names for the folder, besides "folder". The missing
    // folder is reported as it was given, since there is nothing to resolve.
    EXPECT_EQ(post("/api/folders/add", Json{{"folderPath", (dir / "none").string()}}),
              error_json("That folder doesn't exist: " + (dir / "none").string()));
    // "media/sub/.." is another spelling of media and must be stored as the plain path, so that
    // one folder can't be listed twice under two spellings. The folder sub has to exist for the
    // path to resolve.
    EXPECT_EQ(post("/api/folders/add", Json{{"path", media.string() + "/sub/.."}}),
              (Json{{"folders", {canonical}}, {"status", "ok"}}));
    EXPECT_EQ(saved_config(state.library.config_path).media_folders, std::vector<std::string>{canonical});

    // Without a folder in the body nothing is removed, and the answer is still ok with the current
    // list.
    EXPECT_EQ(post("/api/folders/remove", ""), (Json{{"folders", {canonical}}, {"status", "ok"}}));
    EXPECT_EQ(post("/api/folders/remove", Json{{"folder", canonical}}),
              (Json{{"folders", Json::array()}, {"status", "ok"}}));
    EXPECT_TRUE(saved_config(state.library.config_path).media_folders.empty());
}

// The system reads a path only up to a NUL; a path text holding one names no
// folder or file, whatever lies in front of the NUL.
TEST_F(ActionRoutes, PathsWithNulNameNothing) {
    const NoDesktopHandlers no_handlers(dir);
    // Resolved like the paths the routes store, so that a path cut at the NUL would match the
    // saved entry exactly.
    const std::string saved = std::filesystem::canonical(dir.path()).string() + "/lib";
    const std::string lib2 = (dir / "lib2").string();
    test::write_text(saved + "/one.jpg", "x");
    test::write_text(lib2 + "/two.jpg", "x");
    state.library.folders->replace({saved});
    save_config(state.library);
    const std::string config_before = test::read_text(state.library.config_path);

    // Built by length, as a "\0" literal would be read as a C string and give an empty text.
    const std::string nul(1, '\0');
    // What lies in front of the NUL is a real folder that is not in the list yet. If the path were
    // cut there, the add would succeed.
    const std::string folder_cut = lib2 + nul + "/anything";
    // The same trap for a file: cut at the NUL, this names the existing two.jpg.
    const std::string file_cut = lib2 + "/two.jpg" + nul + ".jpg";
    struct Case {
        const char* route;
        Json body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"/api/folders/add", {{"folder", folder_cut}}, "That folder doesn't exist: " + folder_cut},
        {"/api/folders/add", {{"folderPath", lib2 + nul}}, "That folder doesn't exist: " + lib2 + nul},
        {"/api/folders/add", {{"path", saved + nul}}, "That folder doesn't exist: " + saved + nul},
        {"/api/open-folder", {{"folder", folder_cut}}, "That folder is no longer on this computer: " + folder_cut},
        {"/api/open-folder", {{"path", file_cut}}, "That folder is no longer on this computer: " + file_cut},
    };
    for (const Case& c : cases) {
        // Takes the raw reply and not parsed JSON, so the escaped form of the NUL is compared as
        // well.
        const auto reply = test::call_route(state, {c.route, json_text(c.body)});
        ASSERT_TRUE(reply);
        // The NUL is written in the message as JSON writes it: \u0000.
        EXPECT_EQ(reply->body, json_text(error_json(c.message))) << c.route << " " << c.body.dump();
    }
    EXPECT_EQ(state.library.folders->snapshot(), std::vector<std::string>{saved});
    EXPECT_EQ(test::read_text(state.library.config_path), config_before);
    EXPECT_TRUE(state.library.activity->snapshot().empty());
    // A refused add starts no scan.
    EXPECT_EQ(state.library.scan_generation->snapshot(), 0u);

    // Removing one is removing a folder that is not in the list: the saved
    // folder in front of the NUL stays.
    EXPECT_EQ(post("/api/folders/remove", Json{{"folder", saved + nul + "/x"}}),
              (Json{{"folders", {saved}}, {"status", "ok"}}));
    // Had the path been cut at the NUL, it would have matched the saved folder and this list would
    // be empty.
    EXPECT_EQ(state.library.folders->snapshot(), std::vector<std::string>{saved});
    EXPECT_EQ(test::read_text(state.library.config_path), config_before);
    // The scan that removal starts holds a copy of the state until it ends.
    EXPECT_TRUE(test::wait_until("the scan to end", [&] { return state.library.registry.use_count() == 1; }));
}

TEST_F(ActionRoutes, AlbumNamesAreRequiredAndTrimmed) {
    // Blank means more than ordinary spaces: the third body holds a tab, a line break and the wide
    // space U+3000. A number as the name, or no name at all, gets the same answer.
    for (const char* body : {R"({"name":""})", R"({"name":"   "})", "{\"name\":\"\\t\\n\\u3000\"}", R"({"name":5})",
                             R"({"folders":["x"]})"}) {
        EXPECT_EQ(post("/api/albums/save", std::string(body)), error_json("Give the album a name.")) << body;
    }
    EXPECT_TRUE(state.library.albums->snapshot().empty());

    // The name loses the spaces at both ends but keeps the one inside, and the 1 in "folders" is
    // dropped because it is not text.
    const Json made = post("/api/albums/save", R"({"name":"  Summer 2024 ","folders":["/a",1],"files":["f1"]})");
    ASSERT_EQ(made["status"], "ok");
    const auto albums = state.library.albums->snapshot();
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_EQ(albums[0].id, made["id"]);
    EXPECT_EQ(albums[0].name, "Summer 2024");
    EXPECT_EQ(albums[0].folders, std::vector<std::string>{"/a"});
    EXPECT_EQ(albums[0].files, std::vector<std::string>{"f1"});
    EXPECT_GT(albums[0].created, 1700000000);
    // The whole record is compared, so the id and the creation time must survive the trip through
    // the file too.
    EXPECT_EQ(saved_config(state.library.config_path).albums, albums);
    EXPECT_EQ(activity_texts(state), std::vector<std::string>{"album: Album \"Summer 2024\" created"});
}

TEST_F(ActionRoutes, NewAlbumIdsNeverRepeatAnExistingOne) {
    // Makes an album and returns just its id.
    auto create = [&](const std::string& name) { return post("/api/albums/save", Json{{"name", name}})["id"]; };
    const Json first = create("Trip");
    const Json second = create("Trip");
    EXPECT_NE(first, second);  // the count differs

    // After a delete the count repeats; the id of the album that is still
    // there must not be handed out again.
    EXPECT_EQ(post("/api/albums/delete", Json{{"id", first}}), ok_json());
    // One album is left, as when the second was made, and the name differs only in case. An id
    // built from name and count alone would therefore come out equal to the second one.
    const Json third = create("trip");  // ids ignore letter case
    EXPECT_NE(third, second);
    EXPECT_NE(third, first);

    // Create, delete, create again: one album, never two with one id.
    EXPECT_EQ(post("/api/albums/delete", Json{{"id", second}}), ok_json());
    EXPECT_EQ(post("/api/albums/delete", Json{{"id", third}}), ok_json());
    const Json again = create("Trip");
    const auto albums = state.library.albums->snapshot();
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_EQ(albums[0].id, again);

    for (int i = 0; i < 5; ++i) create("Trip");
    std::set<std::string> ids;
    for (const Album& album : state.library.albums->snapshot()) ids.insert(album.id);
    // The set folds equal ids together. The one album left plus five new ones give 6 only if no
    // two ids are the same.
    EXPECT_EQ(ids.size(), 6u);
}

TEST_F(ActionRoutes, ChangingAnAlbum) {
    const std::string id = post("/api/albums/save", R"({"name":"Pets","folders":["/p"],"files":["f"]})")["id"];
    // Clears the line about the album's creation, so the log check at the end sees the changes
    // alone.
    state.library.activity->replace({});

    // The name is valid here, so the unknown id is the reason for the error, and no new album is
    // made in its place.
    EXPECT_EQ(post("/api/albums/save", R"({"id":"nope","name":"Pets"})"), error_json("That album no longer exists."));
    EXPECT_EQ(post("/api/albums/save", Json{{"id", id}, {"name", " "}}), error_json("Give the album a name."));

    // Without "folders" and "files" the lists stay.
    EXPECT_EQ(post("/api/albums/save", Json{{"id", id}, {"name", "Pets"}}), (Json{{"id", id}, {"status", "ok"}}));
    // The creation time is taken from the same snapshot, so this compares the other four fields.
    EXPECT_EQ(state.library.albums->snapshot()[0], (Album{id, "Pets", {"/p"}, {"f"}, state.library.albums->snapshot()[0].created}));

    // A key of another type clears its list.
    EXPECT_EQ(post("/api/albums/save", Json{{"id", id}, {"name", "Cats"}, {"folders", 5}, {"files", {"g", 1}}}),
              (Json{{"id", id}, {"status", "ok"}}));
    const Album changed = state.library.albums->snapshot()[0];
    EXPECT_EQ(changed.name, "Cats");
    EXPECT_TRUE(changed.folders.empty());
    EXPECT_EQ(changed.files, std::vector<std::string>{"g"});
    EXPECT_EQ(saved_config(state.library.config_path).albums[0], changed);

    // Newest first. Saving under the same name is logged as an update and under a new name as a
    // rename; the two refused calls log nothing.
    EXPECT_EQ(activity_texts(state), (std::vector<std::string>{"album: Album renamed to \"Cats\"",
                                                               "album: Album \"Pets\" updated"}));
}

TEST_F(ActionRoutes, AlbumNamedWithMarkupIsKeptAsText) {
    // Tags, quotes and an ampersand together. The name must stay exactly as typed in the album,
    // the file and the log, so whoever shows it on a page has to escape it there.
    const std::string name = "<img src=x onerror=\"alert(1)\"> & </script>";
    const auto reply = call_route(state, {"/api/albums/save", json_text(Json{{"name", name}})});
    ASSERT_TRUE(reply);
    // Declared as JSON, so a browser that opens the reply directly does not render the name as a
    // page.
    EXPECT_EQ(header_value(*reply, "Content-Type"), "application/json; charset=utf-8");
    const Json made = Json::parse(reply->body);
    EXPECT_EQ(made["status"], "ok");
    EXPECT_EQ(state.library.albums->snapshot()[0].name, name);
    EXPECT_EQ(saved_config(state.library.config_path).albums[0].name, name);
    EXPECT_EQ(state.library.activity->snapshot()[0].text, "Album \"" + name + "\" created");
}

TEST_F(ActionRoutes, DeletingAnAlbum) {
    const std::string keep = post("/api/albums/save", R"({"name":"Keep"})")["id"];
    const std::string gone = post("/api/albums/save", R"({"name":"Gone"})")["id"];
    // The album to be deleted is listed twice, so a removal that stopped at the first match would
    // leave one behind. The second TV doesn't refer to it and must stay as it is.
    state.library.tv_access->replace({{"10.0.0.5", TvAccess{"albums", {gone, keep, gone}, {"/f"}}},
                                      {"10.0.0.6", TvAccess{"folders", {}, {"/g"}}}});
    state.library.activity->replace({});

    // An unknown id: ok, saved, nothing logged.
    std::filesystem::remove(state.library.config_path);
    EXPECT_EQ(post("/api/albums/delete", R"({"id":"unknown"})"), ok_json());
    EXPECT_EQ(post("/api/albums/delete", "garbage"), ok_json());
    // The file was deleted before these calls, so its presence shows that they saved even though
    // no album matched.
    EXPECT_TRUE(std::filesystem::exists(state.library.config_path));
    EXPECT_EQ(state.library.albums->snapshot().size(), 2u);
    EXPECT_TRUE(state.library.activity->snapshot().empty());

    EXPECT_EQ(post("/api/albums/delete", Json{{"id", gone}}), ok_json());
    // Just the references to the deleted album go. The mode, the folders and the other album's id
    // stay, so the TV keeps the rest of its limits.
    const TvAccessMap expected{{"10.0.0.5", TvAccess{"albums", {keep}, {"/f"}}},
                               {"10.0.0.6", TvAccess{"folders", {}, {"/g"}}}};
    EXPECT_EQ(state.library.tv_access->snapshot(), expected);
    const DiskConfig saved = saved_config(state.library.config_path);
    // The albums and the TV records must both be right in the file, or a restart would bring back
    // a reference to an album that is gone.
    EXPECT_EQ(saved.tv_access, expected);
    ASSERT_EQ(saved.albums.size(), 1u);
    EXPECT_EQ(saved.albums[0].id, keep);
    EXPECT_EQ(activity_texts(state), std::vector<std::string>{"album: Album \"Gone\" deleted"});
}

}  // namespace
}  // namespace sv
