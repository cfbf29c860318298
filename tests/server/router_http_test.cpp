// The router through real HTTP on loopback, against a tiny library that a
// real scan indexed: the keys of every read route, pictures and files of
// media ids, the remote-access settings refused to remote, relayed and
// cross-site clients, and the test server program, once from a second
// network namespace over a veth pair.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <set>
#include <thread>

#include "library/display_pictures.h"
#include "platform/child_process.h"
#include "server/http_server.h"
#include "server/router_fixture.h"
#include "test_support/child.h"
#include "test_support/wait_until.h"

namespace sv::test {
namespace {

using Keys = std::vector<std::string>;

// The quotes, angle brackets and ampersand test escaping on both sides: the name goes into
// config.json through json_quote and must come back unchanged from the API.
const std::string kMarkupName = "<img src=x onerror=\"alert(1)\"> & Trip";

std::string holiday_folder() { return (fixture_media() / "Holiday").string(); }

// A scanned fixture library served in this process at a port of its own.
class RouterHttp : public ::testing::Test {
protected:
    void SetUp() override {
        write_config(data.path(),
                     "\"albums\": [{\"id\": \"album1\", \"name\": " + json_quote(kMarkupName) +
                         ", \"folders\": [" + json_quote(holiday_folder()) + "], \"files\": [], \"created\": 1}],"
                         "\"tv_access\": {\"127.0.0.1\": {\"mode\": \"custom\", \"albums\": [], \"folders\": [" +
                         json_quote(holiday_folder()) + "]}}");
        state = std::make_unique<AppState>(scanned_state(data.path()));
        // With one device already in the list, the /api/rokus route answers from it and does not
        // search the network.
        state->tv.rokus->replace({RokuDevice{"192.0.2.20", "Den", "3930X", ChannelState::installed, false}});
        server = start_server_on_free_port(*state);
        ASSERT_TRUE(server);
        port = state->port;
        photo = id_of(*state, "beach.jpg");
        video = id_of(*state, "clip.mp4");
        ASSERT_FALSE(photo.empty());
        ASSERT_FALSE(video.empty());
    }

    // A request from a loopback connection that the relay tunnel registered.
    HttpReply relayed(std::string_view target) {
        // The request is sent from a local port chosen beforehand, because the server tells a
        // relayed connection by its source port. The port has to be registered before connecting
        // and is taken out afterwards, so a later connection that happens to reuse it is not
        // treated as relayed.
        const std::uint16_t local = free_port();
        state->relayed_ports->write([&](auto& ports) { ports.insert(local); });
        HttpReply reply = exchange("127.0.0.1", port, request_text("GET", target, port), local);
        state->relayed_ports->write([&](auto& ports) { ports.erase(local); });
        return reply;
    }

    // Members are destroyed in reverse order, so the server goes first, then the state, and the
    // data folder they use is removed last. Keep the folder declared first.
    TempDir data;
    std::unique_ptr<AppState> state;
    std::uint16_t port = 0;
    std::unique_ptr<RunningHttpServer> server;
    std::string photo, video;
};

TEST_F(RouterHttp, EveryReadRouteAnswersItsKeys) {
    struct Case {
        std::string target;
        Keys keys;
    };
    // The keys are compared as a whole list, so an extra key fails the test just as a missing one
    // does. They must be listed in sorted order. A group request without a section still answers
    // 200, with a status and a message in place of items.
    const Case cases[] = {
        {"/api/info",
         {"builtAt", "configured", "ffmpeg", "fileCount", "folder", "folders", "ip", "name", "port", "progress",
          "remoteUrl", "rokus", "url", "version"}},
        {"/api/files", {"files", "folder", "folders", "groups", "progress", "server", "serverUrl"}},
        {"/api/index", {"fileCount", "years"}},
        {"/api/group?key=recent", {"count", "items", "key", "more", "offset"}},
        {"/api/group", {"message", "status"}},
        {"/api/rows", {"extraRows", "fileCount", "more", "offset", "rows", "totalRows"}},
        {"/api/search?q=beach", {"count", "items", "more", "offset", "query"}},
        {"/api/rokus", {"rokus", "status"}},
        {"/api/albums", {"albums"}},
        {"/api/access", {"access"}},
        {"/api/activity", {"events"}},
        {"/api/remote", {"accountId", "accountSecret", "api", "email", "linkedAccount", "sharing"}},
    };
    for (const auto& c : cases) {
        const HttpReply reply = get(port, c.target);
        EXPECT_EQ(reply.status, 200) << c.target;
        EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8") << c.target;
        EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << c.target;
        // Part of the body is printed on failure, since a changed key list is easiest to
        // understand from the reply itself.
        EXPECT_EQ(keys_of(reply.json()), c.keys) << c.target << ": " << reply.body.substr(0, 300);
    }

    const Json info = get(port, "/api/info").json();
    // The server names itself by the host in its state, not by the loopback address that the test
    // connects to.
    const std::string base = "http://" + state->host + ":" + std::to_string(port);
    EXPECT_EQ(info.at("builtAt"), "1788454828");
    EXPECT_EQ(info.at("configured"), true);
    EXPECT_EQ(info.at("fileCount"), 2);
    EXPECT_EQ(info.at("ffmpeg"), true);
    EXPECT_EQ(info.at("folder"), fixture_media().string());
    EXPECT_EQ(info.at("folders"), Json::array({fixture_media().string()}));
    EXPECT_EQ(info.at("ip"), state->host);
    EXPECT_EQ(info.at("name"), "Solvarine TV");
    EXPECT_EQ(info.at("port"), port);
    EXPECT_EQ(info.at("url"), base);
    EXPECT_EQ(info.at("remoteUrl"), base + "/remote");
    EXPECT_EQ(info.at("version"), "2.1.0");
    EXPECT_EQ(info.at("progress").at("scanning"), false);
    EXPECT_EQ(info.at("rokus").at(0).at("name"), "Den");

    const Json files = get(port, "/api/files").json();
    EXPECT_EQ(files.at("files").size(), 2u);
    EXPECT_EQ(files.at("server"), "Solvarine TV");
    EXPECT_EQ(files.at("serverUrl"), base);
    EXPECT_TRUE(files.at("groups").is_array());

    EXPECT_EQ(get(port, "/api/group").json().at("message"), "No section was given.");
    // An unknown file id gives the same message as no section at all. An empty key together with a
    // known id, as in the next request, finds the section that holds the item.
    EXPECT_EQ(get(port, "/api/group?fileId=no-such-id").json().at("message"), "No section was given.");
    const Json by_item = get(port, "/api/group?key=&fileId=" + photo).json();
    EXPECT_EQ(by_item.at("items").at(0).at("id"), photo) << by_item.dump();
    // A limit of 0 is raised to one item instead of giving an empty page.
    EXPECT_EQ(get(port, "/api/group?key=recent&limit=0").json().at("items").size(), 1u);
    EXPECT_EQ(get(port, "/api/search?q=beach").json().at("items").at(0).at("id"), photo);
    EXPECT_EQ(get(port, "/api/search").json().at("query"), "");
    EXPECT_EQ(get(port, "/api/rokus").json().at("rokus").size(), 1u);  // known list: no discovery
    EXPECT_EQ(get(port, "/api/access").json().at("access").at("127.0.0.1").at("mode"), "custom");
}

TEST_F(RouterHttp, AnAlbumNamedWithMarkupComesBackAsPlainJsonText) {
    const HttpReply albums = get(port, "/api/albums");
    EXPECT_EQ(albums.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(albums.header("X-Content-Type-Options"), "nosniff");
    const Json list = albums.json().at("albums");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("name"), kMarkupName);
    // The album lists only the Holiday folder, so it counts the photo and leaves out the clip.
    EXPECT_EQ(list[0].at("count"), 1);

    // The home screen starts with the "Your Albums" row, unless an album is asked for.
    const Json rows = get(port, "/api/rows").json();
    ASSERT_GE(rows.at("rows").size(), 1u);
    EXPECT_EQ(rows.at("rows")[0].at("key"), "albums");
    EXPECT_EQ(rows.at("rows")[0].at("title"), "Your Albums");
    EXPECT_EQ(rows.at("rows")[0].at("items")[0].at("title"), kMarkupName);
    // The albums row is missing when an album is given, even an unknown one, and also from offset
    // 1 on, because it belongs only to the start of the list.
    for (const char* target : {"/api/rows?album=album1", "/api/rows?album=unknown", "/api/rows?offset=1"}) {
        const Json other = get(port, target).json();
        for (const auto& row : other.at("rows")) EXPECT_NE(row.at("key"), "albums") << target;
    }
    // The same album filter narrows the index: one file instead of the library's two.
    const Json in_album = get(port, "/api/index?album=album1").json();
    EXPECT_EQ(in_album.at("fileCount"), 1) << in_album.dump();
}

TEST_F(RouterHttp, PicturesAndFilesOfMediaIds) {
    const HttpReply thumb = get(port, "/thumbnails/" + photo);
    ASSERT_EQ(thumb.status, 200) << thumb.body;
    EXPECT_EQ(thumb.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(thumb.header("Cache-Control"), "public, max-age=86400");
    // FF D8 are the bytes that open a JPEG file, so this checks the content and not just the
    // declared type.
    EXPECT_TRUE(thumb.body.starts_with("\xFF\xD8"));
    // The id may carry a .jpg ending or a second /thumbnails/ prefix; both forms must give the
    // same picture.
    EXPECT_EQ(get(port, "/thumbnails/" + photo + ".jpg").body, thumb.body);
    EXPECT_EQ(get(port, "/thumbnails//thumbnails/" + photo).body, thumb.body);
    // Ids that contain dots as path steps, plain or percent-encoded, get the ordinary 404 and
    // never a file from outside the cache.
    for (const char* bad : {"/thumbnails/..", "/thumbnails/..jpg", "/thumbnails/%2e%2e", "/thumbnails/a/../b"}) {
        const HttpReply reply = get(port, bad);
        EXPECT_EQ(reply.status, 404) << bad;
        EXPECT_EQ(reply.body, "No thumbnail") << bad;
    }

    // The requested height is moved to a fixed step: 100 becomes 360, the smallest one seen here,
    // and 9000 is cut to 2160. The file name in the cache shows which step was used.
    const HttpReply display = get(port, "/display/" + photo + "?h=100");
    ASSERT_EQ(display.status, 200);
    EXPECT_EQ(display.header("Content-Type"), "image/jpeg");
    EXPECT_TRUE(std::filesystem::exists(display_picture_path(state->library, photo, 360)));
    get(port, "/display/" + photo + "?h=9000");
    EXPECT_TRUE(std::filesystem::exists(display_picture_path(state->library, photo, 2160)));
    // Heights in between share the picture of the next screen height up.
    for (const char* h : {"400", "479", "361"}) EXPECT_EQ(get(port, "/display/" + photo + "?h=" + h).status, 200);
    // Five different heights were asked for, yet just three files may exist: 100 made the 360
    // picture, 9000 the 2160 one, and 361, 400 and 479 all share 480. Only names that begin with
    // the photo's id and a dash are collected, so other files in the cache do not matter.
    std::set<std::string> pictures;
    for (const auto& entry : std::filesystem::directory_iterator(state->library.cache_dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(photo + "-")) pictures.insert(name);
    }
    EXPECT_EQ(pictures, (std::set<std::string>{photo + "-2160.jpg", photo + "-360.jpg", photo + "-480.jpg"}));

    // A video has no scaled picture, so /display/ sends the clip itself and ignores the height. A
    // doubled /media/ prefix is accepted as well.
    const std::string clip = read_text(fixture_media() / "clip.mp4");
    for (const std::string& target : {"/media/" + video, "/media//media/" + video, "/display/" + video + "?h=720"}) {
        const HttpReply reply = get(port, target);
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_EQ(reply.header("Content-Type"), "video/mp4") << target;
        // The comparison is made inside EXPECT_TRUE so that a failure does not print the bytes of
        // the whole clip.
        EXPECT_TRUE(reply.body == clip) << target;
    }
    EXPECT_EQ(get(port, "/media/no-such-id").status, 404);

    // A page of another web site gets the file, but its browser may not
    // read it; a page of this computer may.
    const HttpReply foreign = get(port, "/media/" + video, "Origin: http://evil.example\r\n");
    EXPECT_EQ(foreign.status, 200);
    EXPECT_FALSE(foreign.header("Access-Control-Allow-Origin"));
    // The port does not matter for a page of this computer: localhost on 5173 is allowed although
    // the server listens elsewhere.
    EXPECT_EQ(get(port, "/media/" + video, "Origin: http://localhost:5173\r\n").header("Access-Control-Allow-Origin"),
              "*");
}

TEST_F(RouterHttp, RemoteSettingsOnlyForThisComputersOwnPages) {
    EXPECT_EQ(get(port, "/api/remote").status, 200);
    // Even an allowed reply leaves this header out, so a browser will not let a page of another
    // origin read the settings.
    EXPECT_FALSE(get(port, "/api/remote").header("Access-Control-Allow-Origin"));
    const HttpReply foreign_origin = get(port, "/api/remote", "Origin: http://evil.example\r\n");
    EXPECT_EQ(foreign_origin.status, 403);
    EXPECT_EQ(foreign_origin.body, "Forbidden");
    EXPECT_FALSE(foreign_origin.header("Access-Control-Allow-Origin"));
    // This connection comes from loopback and has no Origin, so only the Host header gives it
    // away. A browser sends such a Host when another site's name resolves to this computer, which
    // is why the address of the connection is not enough.
    const HttpReply foreign_host = exchange(
        "127.0.0.1", port, "GET /api/remote HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(foreign_host.status, 403);
    EXPECT_EQ(foreign_host.body, "Forbidden");

    // Through the relay tunnel: remote, and narrowed by the record of its address.
    const HttpReply through_relay = relayed("/api/remote");
    EXPECT_EQ(through_relay.status, 403);
    EXPECT_EQ(through_relay.body, "Forbidden");
    EXPECT_EQ(relayed("/api/index").json().at("fileCount"), 1);
    EXPECT_EQ(relayed("/api/search?q=clip").json().at("count"), 0);
    EXPECT_EQ(relayed("/api/files").json().at("files").size(), 2u);  // never narrowed
    EXPECT_EQ(get(port, "/api/index").json().at("fileCount"), 2);    // this computer sees all

    // A browser's preflight question is answered with 204 and no body, even on this restricted
    // route; the real request that follows is still checked. The method name is matched in either
    // letter case.
    for (const char* method : {"OPTIONS", "options"}) {
        const HttpReply reply = exchange("127.0.0.1", port, request_text(method, "/api/remote", port));
        EXPECT_EQ(reply.status, 204) << method;
        EXPECT_TRUE(reply.body.empty());
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
    }
}

// ---- the test server program ----

const std::string kTestServer = std::string(SOLVARINE_TEST_TOOLS_DIR) + "/solvarine-test-server";

// Used for polling, so a server that is not ready must give false and not an exception. Any status
// but 200 ends the check early, and the last argument of the parse makes bad JSON a discarded
// value. Both the scan and the queue of preparations must be finished.
bool scanned(const HttpReply& info) {
    if (info.status != 200) return false;
    const Json body = Json::parse(info.body, nullptr, false);
    return !body.is_discarded() && body.at("fileCount") == 2 && body.at("progress").at("scanning") == false &&
           body.at("progress").at("queued") == 0;
}

TEST(TestServerProgram, ServesAndScansTheDataFolderAndStopsOnSigterm) {
    TempDir data;
    write_config(data.path());
    const std::uint16_t port = free_port();
    RunningChild child = start_logged({kTestServer, data.path().string(), std::to_string(port)}, data / "server.log");
    ASSERT_TRUE(child.running());
    const auto ready = wait_until("the test server to answer with its scan finished",
                                  [&] { return scanned(get(port, "/api/info")); });
    // A failed wait is recorded without ending the test, so the child is still stopped below and
    // its log is shown.
    EXPECT_TRUE(ready) << read_text(data / "server.log");
    if (ready) {
        EXPECT_EQ(get(port, "/api/info").json().at("port"), port);
        EXPECT_EQ(get(port, "/api/remote").status, 200);
        EXPECT_EQ(get(port, "/api/search?q=clip").json().at("count"), 1);
    }
    // An exit code of 0 shows that the program handled SIGTERM and ended by itself; a process
    // killed by the signal would have no such code.
    EXPECT_EQ(child.stop(SIGTERM), 0);
    EXPECT_NE(read_text(data / "server.log").find("[media] data folder " + data.path().string()), std::string::npos)
        << read_text(data / "server.log");

    // Bad arguments are refused with a clear message.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{kTestServer}, {kTestServer, data.path().string(), "port"},
          {kTestServer, data.path().string(), "70000"}}) {
        // The three calls lack the data folder, give a port that is not a number, and give 70000,
        // which is above the largest port, 65535. Each must end with code 2 and some text on the
        // error stream.
        ChildOptions options;
        options.standard_error = ChildOutput::capture;
        const ChildResult result = run_command(args, options);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_FALSE(result.errors.empty());
    }
}

// The network namespace of a process, as its link text ("net:[4026...]").
std::string net_namespace(pid_t pid) {
    // A process that has ended has no link to read; the error code turns that into an empty string
    // instead of an exception.
    std::error_code ec;
    const auto link = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", ec);
    return ec ? std::string() : link.string();
}

// The server runs in a network namespace of its own and the client in
// another; a veth pair with private addresses joins only those two, so
// nothing is added to the namespace the other tests run in.
TEST(TestServerProgram, AClientOnAnotherMachineIsRemote) {
    // Making a network namespace needs rights that a build machine may not give, so one trial run
    // decides whether the test can go on.
    if (!run_quietly({"/usr/bin/unshare", "--net", "true"})) GTEST_SKIP() << "cannot make network namespaces here";
    TempDir data;
    // The record names the address that the client's end of the pair gets below, so the server
    // narrows what this visitor sees.
    write_config(data.path(), "\"tv_access\": {\"10.77.0.2\": {\"mode\": \"custom\", \"albums\": [], \"folders\": [" +
                                  json_quote(holiday_folder()) + "]}}");
    const std::string own = net_namespace(getpid());
    // The sleeping process does nothing but keep the client's namespace alive. Without a fork
    // option, unshare turns into the command it runs, so the child's pid leads straight to the new
    // namespace.
    RunningChild client = start_logged({"/usr/bin/unshare", "--net", "sleep", "120"}, data / "client.log");
    RunningChild server = start_logged({"/usr/bin/unshare", "--net", kTestServer, data.path().string()},
                                       data / "server.log");
    ASSERT_TRUE(client.running());
    ASSERT_TRUE(server.running());
    // A child is still in our own namespace until unshare has done its work. Entering it too early
    // would run the setup commands on the network of the tests themselves.
    ASSERT_TRUE(wait_until("both children to be in network namespaces of their own", [&] {
        return net_namespace(client.pid()) != own && net_namespace(server.pid()) != own;
    }));

    const std::string server_ns = "--net=/proc/" + std::to_string(server.pid()) + "/ns/net";
    const std::string client_ns = "--net=/proc/" + std::to_string(client.pid()) + "/ns/net";
    // The order matters: the pair must exist before its ends can get addresses. It is made inside
    // the server's namespace, with the far end placed in the client's by pid, so neither end ever
    // appears in ours. The shared /24 network lets the two reach each other without a route of
    // their own.
    const std::vector<std::vector<std::string>> setup = {
        {"/usr/bin/nsenter", server_ns, "ip", "link", "set", "lo", "up"},
        {"/usr/bin/nsenter", server_ns, "ip", "link", "add", "svr0", "type", "veth", "peer", "name", "svr1", "netns",
         std::to_string(client.pid())},
        {"/usr/bin/nsenter", server_ns, "ip", "addr", "add", "10.77.0.1/24", "dev", "svr0"},
        {"/usr/bin/nsenter", server_ns, "ip", "link", "set", "svr0", "up"},
        {"/usr/bin/nsenter", client_ns, "ip", "addr", "add", "10.77.0.2/24", "dev", "svr1"},
        {"/usr/bin/nsenter", client_ns, "ip", "link", "set", "svr1", "up"},
    };
    for (const auto& command : setup) {
        EXPECT_TRUE(run_quietly(command)) << command[2] << " " << command[3] << " " << command[4];
    }

    // One thread of ours joins the client's namespace; its sockets live there.
    struct Seen {
        // The thread only fills in these fields and the main thread checks them after the join.
        // The result of the wait starts as a failure, so leaving early cannot look like success.
        bool joined = false;
        ::testing::AssertionResult ready = ::testing::AssertionFailure();
        HttpReply remote_settings, index, files;
    } seen;
    std::thread visitor([&] {
        const int fd = ::open(("/proc/" + std::to_string(client.pid()) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        // setns moves only the calling thread, so the rest of the test program stays on its own
        // network. The descriptor is not needed once the thread has joined, and the thread never
        // has to go back because it ends here.
        seen.joined = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) ::close(fd);
        if (!seen.joined) return;
        // The server was started without a port argument, so it listens on 8080. That cannot clash
        // with another program, since its namespace has ports of its own.
        auto ask = [](std::string_view target) {
            return exchange("10.77.0.1", 8080, request_text("GET", target, 8080));
        };
        seen.ready = wait_until("the server in the other namespace to answer with its scan finished",
                                [&] { return scanned(ask("/api/info")); });
        seen.remote_settings = ask("/api/remote");
        seen.index = ask("/api/index");
        seen.files = ask("/api/files");
    });
    // The checks below read what the thread wrote, so it has to be finished first.
    visitor.join();

    ASSERT_TRUE(seen.joined);
    EXPECT_TRUE(seen.ready) << read_text(data / "server.log");
    EXPECT_EQ(seen.remote_settings.status, 403);
    EXPECT_EQ(seen.remote_settings.body, "Forbidden");
    // The bodies are parsed only after a successful wait, because a reply from a server that never
    // answered holds no JSON to read.
    if (seen.ready) {
        EXPECT_EQ(seen.index.json().at("fileCount"), 1);          // narrowed by its access record
        EXPECT_EQ(seen.files.json().at("files").size(), 2u);      // the whole library, as ever
    }
    EXPECT_EQ(server.stop(SIGTERM), 0);
    // The sleeping client has nothing to clean up, so it is killed outright and its exit result is
    // not checked.
    client.stop(SIGKILL);
}

}  // namespace
}  // namespace sv::test
