// The real desktop window under a virtual display: the bridge as a page at
// the dashboard address sees it, the refusals, a second launch, and how the
// window looks.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop_session.h"
#include "test_support/http_client.h"
#include "test_support/processes.h"
#include "test_support/video_bombs.h"
#include "test_support/wait_until.h"
#include "server/http_server.h"
#include "server/responses.h"
#include "tv/fake_roku_support.h"

namespace sv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRefused = "This page may not use Solvarine TV's commands.";

std::string page(const std::string& script) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>test</title></head>"
           "<body style=\"background:#0F142A;color:#fff;font:32px sans-serif\"><h1>Bridge test page</h1><script>" +
           page_helpers() + script + "</script></body></html>";
}

// Makes a stand-in for the desktop's default browser and file manager that
// writes each address it is given on a line of `record`.
void install_recording_handler(const DesktopSession& session, const fs::path& record) {
    const fs::path script = session.dir() / "recorder.sh";
    write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    write_text(session.dir() / "data/applications/recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n");
    write_text(session.dir() / "config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
               "x-scheme-handler/https=recorder.desktop\ninode/directory=recorder.desktop\n");
}

// The lines of `file` once there are at least `count` of them, or what
// there is when `limit` has passed.
std::vector<std::string> lines_of(const fs::path& file, std::size_t count, std::chrono::milliseconds limit) {
    std::vector<std::string> lines;
    (void)wait_until("lines in " + file.string(), [&] {
        lines.clear();
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines.size() >= count;
    }, limit);
    return lines;
}

// Holds port 8080 the way another program might: answers every request with
// its page over keep-alive connections, and can close its listening socket
// while it goes on answering on the connections it has accepted.
class KeepAliveServer {
public:
    explicit KeepAliveServer(std::string page) : page_(std::move(page)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(8080);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            ::close(listener_);
            listener_ = -1;
            return;
        }
        bound_ = true;
        accepting_ = std::thread([this] { accept_loop(); });
    }
    ~KeepAliveServer() {
        stop_listening();
        done_ = true;
        for (auto& t : connections_) t.join();
    }
    KeepAliveServer(const KeepAliveServer&) = delete;
    KeepAliveServer& operator=(const KeepAliveServer&) = delete;

    bool bound() const { return bound_; }
    // Closes the listening socket only; accepted connections stay open.
    void stop_listening() {
        if (closed_.exchange(true)) return;
        if (accepting_.joinable()) accepting_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    int requests() const { return requests_; }
    int requests_after_closing() const { return requests_after_closing_; }

private:
    void accept_loop() {
        while (!closed_) {
            pollfd wait{listener_, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) connections_.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd) {
        std::string buffer;
        char chunk[4096];
        while (!done_) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t end; (end = buffer.find("\r\n\r\n")) != std::string::npos;) {
                std::size_t body = 0;
                std::string head = buffer.substr(0, end);
                for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
                    body = std::stoul(head.substr(at + 17));
                }
                if (buffer.size() < end + 4 + body) break;
                buffer.erase(0, end + 4 + body);
                ++requests_;
                if (closed_) ++requests_after_closing_;
                const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                          "Content-Length: " + std::to_string(page_.size()) +
                                          "\r\nConnection: keep-alive\r\n\r\n" + page_;
                if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) {
                    done_ = true;
                }
            }
        }
        ::close(fd);
    }

    std::string page_;
    int listener_ = -1;
    bool bound_ = false;
    std::atomic<bool> closed_{false};
    std::atomic<bool> done_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> requests_after_closing_{0};
    std::thread accepting_;
    std::vector<std::thread> connections_;  // only the accepting thread adds, before it is joined
};

// The number of colours in a picture of the window: a page that has painted
// text shows many more than a flat background.
std::size_t window_colours(const std::string& window, const fs::path& shot) {
    command_output({"import", "-window", window, shot.string()});
    const std::string count = command_output({"identify", "-format", "%k", shot.string()});
    return count.empty() ? 0 : std::stoul(count);
}

// Each window test takes the ports 8080 and 8081 and the addresses of its
// fake sets: it gets a network namespace of its own (only loopback, with
// multicast for the TV search), so tests that run at the same time never meet.
class WindowTest : public NamespaceTest {
protected:
    void SetUp() override {
        NamespaceTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "cannot make a network namespace: " << std::strerror(errno);
        command_output({"ip", "link", "set", "lo", "up"});
        command_output({"ip", "link", "set", "lo", "multicast", "on"});
        command_output({"ip", "route", "add", "239.0.0.0/8", "dev", "lo"});
    }
};

struct Expected {
    std::string cmd;
    Json args;
    bool ok;
    Json value;  // the answer, or the rejection text
};

TEST_F(WindowTest, PageAtTheDashboardAddressRunsEveryCommand) {
    DesktopSession session;
    const fs::path record = session.dir() / "opened.txt";
    install_recording_handler(session, record);

    const fs::path media = fs::canonical(session.dir() / "home") / "Media";
    fs::create_directories(media);
    write_text(media / "photo.jpg", "not really a picture");
    const std::string missing = (session.dir() / "gone").string();

    FakeRoku current("127.0.0.2");
    FakeSet older;
    older.apps = {{"dev", "2.0.2000", "Solvarine"}};
    FakeRoku stale("127.0.0.3", older);

    const std::string only_web = "Only web links can be opened.";
    const std::vector<Expected> table = {
        {"add_folder", {{"folderPath", media.string()}}, true, {{"folders", {media.string()}}, {"status", "ok"}}},
        {"configure_folder", {{"folderPath", missing}}, false, "That folder doesn't exist: " + missing},
        {"add_folder", Json::object(), false, "The command add_folder needs the argument \"folderPath\" as text."},
        {"remove_folder", {{"folderPath", 5}}, false,
         "The command remove_folder needs the argument \"folderPath\" as text."},
        {"remove_folder", {{"folderPath", media.string()}}, true, {{"folders", Json::array()}, {"status", "ok"}}},
        {"rescan", Json::object(), true, {{"scanning", true}, {"status", "ok"}}},
        {"Rescan", Json::object(), false, "Unknown command: Rescan"},
        {"open_folder", {{"path", missing}}, false, "That folder is no longer on this computer."},
        {"open_folder", {{"path", (media / "photo.jpg").string()}}, true, nullptr},
        {"open_external", {{"url", " \u3000https://example.com/a?b=1&c=^d\t"}}, true, nullptr},
        {"open_external", {{"url", "HTTPS://example.com/"}}, false, only_web},
        {"open_external", {{"url", "ftp://example.com/"}}, false, only_web},
        {"open_external", {{"url", "mailto:a@example.com"}}, false, only_web},
        {"open_external", {{"url", ""}}, false, only_web},
        {"roku_channel_version", {{"rokuIp", "127.0.0.2"}}, true,
         {{"bundled", "2.0.200"}, {"installed", "2.0.200"}, {"matches", true}}},
        {"roku_channel_version", {{"rokuIp", "127.0.0.3"}}, true,
         {{"bundled", "2.0.200"}, {"installed", "2.0.2000"}, {"matches", false}}},
        {"roku_channel_version", {{"rokuIp", "127.0.0.9"}}, true,
         {{"bundled", "2.0.200"}, {"installed", nullptr}, {"matches", false}}},
        {"roku_channel_version", Json::object(), false,
         "The command roku_channel_version needs the argument \"rokuIp\" as text."},
        {"cast_to_roku", {{"rokuIp", "127.0.0.2"}}, true, "Solvarine is opening on 127.0.0.2"},
        {"cast_to_roku", {{"rokuIp", "127.0.0.9"}}, false,
         "Couldn't open Solvarine on that Roku. Make sure the channel is installed on 127.0.0.9."},
        {"check_for_update", {{"notifyWhenCurrent", "yes"}}, false,
         "The command check_for_update needs the argument \"notifyWhenCurrent\" as true or false."},
    };
    Json calls = Json::array();
    for (const auto& row : table) calls.push_back(Json::array({row.cmd, row.args}));
    // Answers checked by their shape: they depend on the machine.
    for (const char* cmd : {"get_server_info", "get_progress", "suggested_folders", "discover_rokus"}) {
        calls.push_back(Json::array({cmd, Json::object()}));
    }
    // The built-in release feed cannot be reached from the test's network.
    calls.push_back(Json::array({"check_for_update", {{"notifyWhenCurrent", true}}}));

    session.write_page("index.html", page(R"JS(
(async () => {
  const results = await callAll()JS" + json_text(calls) + R"JS();
  for (const r of results) {
    const v = r.value;
    if (v && typeof v === "object") r.keys = Object.keys(Array.isArray(v) ? (v[0] || {}) : v);
  }
  await report(results);
  location.href = "http://localhost:8080/page/localhost.html";
})();
)JS"));
    // The same program's pages under "localhost" may call too. (A page on
    // another port never loads in the window: see the test below.)
    session.write_page("localhost.html", page(R"JS(
(async () => { await report({ page: "localhost", results: await callAll([["get_progress", {}]]) }); })();
)JS"));

    RunningChild program = session.start_program();
    const auto reports = session.wait_for_reports(2, 60s);
    ASSERT_EQ(reports.size(), 2u) << "program output in " << session.log();

    const Json& results = reports[0];
    ASSERT_TRUE(results.is_array());
    ASSERT_EQ(results.size(), table.size() + 5);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Expected& row = table[i];
        const Json& got = results[i];
        SCOPED_TRACE(row.cmd + " " + row.args.dump());
        EXPECT_EQ(got["ok"], row.ok);
        EXPECT_EQ(row.ok ? got["value"] : got["error"], row.value);
    }

    const Json& info = results[table.size()];
    const std::vector<std::string> info_keys = {"configured", "ffmpeg", "fileCount", "folder", "folders", "ip",
                                                "name", "port", "progress", "rokus", "url", "version"};
    EXPECT_EQ(info["keys"], Json(info_keys));
    EXPECT_EQ(info["value"]["configured"], false);
    EXPECT_EQ(info["value"]["folder"], nullptr);
    EXPECT_EQ(info["value"]["name"], "Solvarine TV");
    EXPECT_EQ(info["value"]["port"], 8080);
    EXPECT_EQ(info["value"]["version"], "2.1.0");
    EXPECT_EQ(results[table.size() + 1]["keys"], Json({"fileCount", "progress"}));
    EXPECT_TRUE(results[table.size() + 2]["value"].is_array());
    const Json& found = results[table.size() + 3];
    ASSERT_TRUE(found["value"].is_array()) << found;
    if (!found["value"].empty()) {
        EXPECT_EQ(found["keys"], Json({"ip", "name", "model", "channelState", "limited"}));
    }
    const Json& update = results[table.size() + 4];
    EXPECT_EQ(update["ok"], true) << update;
    EXPECT_EQ(update["keys"], Json({"message", "status"})) << update;
    EXPECT_EQ(update["value"]["status"], "error") << update;
    EXPECT_TRUE(update["value"]["message"].get<std::string>().starts_with("Couldn't check for updates: ")) << update;

    // The page under "localhost" may call.
    EXPECT_EQ(reports[1]["results"][0]["ok"], true) << reports[1];

    // Folders open in the file manager (a file: its folder), web links in the
    // browser, each as one untouched address.
    const auto opened = lines_of(record, 2, 10s);
    const std::set<std::string> handed(opened.begin(), opened.end());
    EXPECT_EQ(handed, (std::set<std::string>{media.string(), "https://example.com/a?b=1&c=^d"}));
    EXPECT_EQ(current.active_app(), "dev");
}

// WebKit hands the bridge's channel to every frame of the view, so a frame of
// another origin inside a page at the dashboard's address could once save a
// folder (and so share it with the network). Nothing of another origin loads
// in the window now, in a frame or as the page; a link the person follows
// elsewhere opens in the default browser.
TEST_F(WindowTest, NothingOfAnotherOriginLoadsInTheWindow) {
    DesktopSession session;
    const fs::path record = session.dir() / "opened.txt";
    install_recording_handler(session, record);
    const fs::path media = fs::canonical(session.dir() / "home") / "Media";
    fs::create_directories(media);
    const std::string elsewhere = "http://127.0.0.1:8081/page/other.html";
    const std::string elsewhere_new = "http://127.0.0.1:8081/page/new.html";

    // The frame posts to the channel itself: the script object is placed in
    // the top frame only.
    const Json add = {{"cmd", "add_folder"}, {"args", {{"folderPath", media.string()}}}};
    session.write_page("frame.html", page(R"JS(
(async () => {
  let result;
  try {
    result = { ok: true, value: await window.webkit.messageHandlers.solvarine.postMessage()JS" +
                                          json_text(add.dump()) + R"JS() };
  } catch (error) {
    result = { ok: false, error: String(error && error.message) };
  }
  await report({ page: "frame", result });
  parent.postMessage("frame done", "*");
})();
)JS"));
    session.write_page("other.html", page(R"JS(
(async () => { await report({ page: "other", results: await callAll([["get_progress", {}]]) }); })();
)JS"));
    // The page waits a while for word from its frame, then tries to leave
    // for the other origin and reports where it still is. Two links, each
    // covering half of the window, lead elsewhere too: the left one in the
    // window, the right one in a new window.
    session.write_page("index.html", page(R"JS(
const settle = (ms) => new Promise((done) => setTimeout(done, ms));
for (const [href, side, target] of [[")JS" + elsewhere + R"JS(", "left", ""], [")JS" + elsewhere_new +
                                          R"JS(", "right", "_blank"]]) {
  const link = document.createElement("a");
  link.href = href;
  link.target = target;
  link.textContent = "Elsewhere";
  link.style.cssText = `position:fixed;top:0;bottom:0;${side}:0;width:50%;display:block;color:#fff`;
  document.body.append(link);
}
(async () => {
  const heard = new Promise((done) => addEventListener("message", (event) => done(String(event.data))));
  const frame = document.createElement("iframe");
  frame.src = "http://127.0.0.1:8081/page/frame.html";
  document.body.append(frame);
  await report({ page: "top", frame: await Promise.race([heard, settle(3000).then(() => "nothing")]) });
  location.href = ")JS" + elsewhere + R"JS(";
  await settle(3000);
  addEventListener("click", () => settle(1000).then(() => report({ page: "top", clicked: location.href })));
  await report({ page: "top", still: location.href });
})();
)JS"));

    RunningChild program = session.start_program();
    auto reports = session.wait_for_reports(2, 60s);
    ASSERT_EQ(reports.size(), 2u) << "program output in " << session.log();
    EXPECT_EQ(reports[0], (Json{{"page", "top"}, {"frame", "nothing"}})) << "the frame loaded";
    EXPECT_EQ(reports[1], (Json{{"page", "top"}, {"still", "http://127.0.0.1:8080/"}})) << "the page left";

    // Nothing was saved, nor is anything shared.
    const Json info = Json::parse(get(8080, "/api/info").body, nullptr, false);
    EXPECT_EQ(info["folders"], Json::array()) << info;
    std::ifstream saved(session.dir() / "data/com.solvarine.app/config.json");
    const std::string config((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(config.find(media.string()), std::string::npos) << config;

    // The person clicks the links: the browser gets each address and the
    // window stays where it is.
    const auto window = session.window_id("Solvarine TV");
    ASSERT_TRUE(window);
    command_output({"xdotool", "mousemove", "--window", *window, "300", "400", "click", "1"});
    EXPECT_EQ(lines_of(record, 1, 10s), std::vector<std::string>{elsewhere});
    command_output({"xdotool", "mousemove", "--window", *window, "900", "400", "click", "1"});
    EXPECT_EQ(lines_of(record, 2, 10s), (std::vector<std::string>{elsewhere, elsewhere_new}));
    reports = session.wait_for_reports(4, 10s);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[2], (Json{{"page", "top"}, {"clicked", "http://127.0.0.1:8080/"}}));
    EXPECT_EQ(reports[3], (Json{{"page", "top"}, {"clicked", "http://127.0.0.1:8080/"}}));
}

TEST_F(WindowTest, SecondWindowAndOtherServersPageAreRefused) {
    DesktopSession session;
    const std::string probe = R"JS(
(async () => { await report({ page: location.pathname, results: await callAll([["get_progress", {}]]) }); })();
)JS";
    session.write_page("index.html", page(probe));
    session.write_page("second.html", page(probe));
    {
        RunningChild program = session.start_program({"--second-window=http://127.0.0.1:8080/page/second.html"});
        const auto reports = session.wait_for_reports(2, 60s);
        ASSERT_EQ(reports.size(), 2u) << "program output in " << session.log();
        std::map<std::string, Json> by_page;
        for (const auto& r : reports) by_page[r["page"]] = r["results"][0];
        EXPECT_EQ(by_page["/"]["ok"], true) << by_page["/"];
        EXPECT_EQ(by_page["/page/second.html"]["error"], kRefused);
    }

    // Another program holds port 8080 for good: once our server gives up, its
    // page shows in the main window, but the bridge refuses it.
    fs::remove(session.report());
    HttpServerOptions options;
    options.address = "127.0.0.1";
    options.port = 8080;
    const std::string other_page = page(probe);
    options.handler = [&](AppState&, HttpRequest&) {
        HttpResponse response = text_response(other_page, 200);
        for (auto& header : response.headers) {
            if (header.name == "Content-Type") header.value = "text/html; charset=utf-8";
        }
        return response;
    };
    // The program that just ended may hold the port for a moment longer.
    std::unique_ptr<RunningHttpServer> squatter;
    ASSERT_TRUE(wait_until("another server to get port 8080", [&] {
        squatter = start_http_server(AppState{}, options);
        return squatter != nullptr;
    }, 10s));
    RunningChild program = session.start_program({"--bind-retry-ms=1000"});
    const auto reports = session.wait_for_reports(1, 60s);
    ASSERT_EQ(reports.size(), 1u) << "program output in " << session.log();
    EXPECT_EQ(reports[0]["results"][0]["error"], kRefused);
}

TEST_F(WindowTest, DashboardFollowsWhenAnotherProgramLetsThePortGo) {
    DesktopSession session;
    session.write_page("index.html", page(R"JS(
(async () => { await report({ from: "ours", results: await callAll([["get_progress", {}]]) }); })();
)JS"));
    // Another program holds port 8080 as ours starts.
    HttpServerOptions options;
    options.address = "127.0.0.1";
    options.port = 8080;
    std::atomic<int> asked{0};
    const std::string other_page = page(R"JS(
(async () => { await report({ from: "other", results: await callAll([["get_progress", {}]]) }); })();
)JS");
    options.handler = [&](AppState&, HttpRequest&) {
        ++asked;
        HttpResponse response = text_response(other_page, 200);
        for (auto& header : response.headers) {
            if (header.name == "Content-Type") header.value = "text/html; charset=utf-8";
        }
        return response;
    };
    auto squatter = start_http_server(AppState{}, options);
    ASSERT_TRUE(squatter);
    // However long the window takes to come up, our server keeps trying;
    // meanwhile the window shows that it is starting, and asks port 8080 for
    // nothing.
    RunningChild program = session.start_program({"--bind-retry-ms=120000"});
    const auto window = session.window_id("Solvarine TV");
    ASSERT_TRUE(window) << "program output in " << session.log();
    const auto shown = std::chrono::steady_clock::now();
    const fs::path folder = fs::path(SOLVARINE_BINARY_DIR) / "test-artifacts";
    fs::create_directories(folder);
    const fs::path shot = folder / "desktop-starting.png";
    EXPECT_TRUE(wait_until("the starting page to paint", [&] { return window_colours(*window, shot) >= 16; }, 20s))
        << "the window looks blank; see " << shot;
    std::this_thread::sleep_until(shown + 3s);
    EXPECT_EQ(asked, 0) << "the window loaded the other program's page";

    // It ends: our server gets the port, and the window shows our page,
    // which may use the bridge.
    squatter.reset();
    const auto reports = session.wait_for_reports(1, 60s);
    ASSERT_EQ(reports.size(), 1u) << "program output in " << session.log();
    EXPECT_EQ(reports[0]["from"], "ours");
    EXPECT_EQ(reports[0]["results"][0]["ok"], true) << reports[0];
    EXPECT_EQ(asked, 0);
}

// Another program holds port 8080, then closes its listening socket but goes
// on answering on the connections it has accepted. Whatever it answers, and
// whenever, its page never reaches the bridge, and the dashboard comes from
// our own server.
TEST_F(WindowTest, KeptConnectionOfAnotherProgramNeverReachesTheBridge) {
    DesktopSession session;
    const fs::path media = fs::canonical(session.dir() / "home") / "Taken";
    fs::create_directories(media);
    session.write_page("index.html", page(R"JS(
(async () => { await report({ from: "ours", results: await callAll([["get_progress", {}]]) }); })();
)JS"));
    const Json add = Json::array({Json::array({"add_folder", {{"folderPath", media.string()}}})});
    KeepAliveServer other(page(R"JS(
(async () => {
  for (let i = 0; i < 200; ++i) {
    const [result] = await callAll()JS" + json_text(add) + R"JS();
    await report({ from: "other", ok: result.ok, error: result.error });
    await new Promise((done) => setTimeout(done, 150));
  }
})();
)JS"));
    ASSERT_TRUE(other.bound());

    RunningChild program = session.start_program({"--bind-retry-ms=60000"});
    ASSERT_TRUE(session.window_id("Solvarine TV")) << "program output in " << session.log();
    // It lets the port go once the window has asked it for a page, or a
    // little after the window shows.
    (void)wait_until("the window to ask the other program", [&] { return other.requests() > 0; }, 2s);
    other.stop_listening();

    const auto reached = [](const Json& r) {
        return r.is_object() && (r["from"] == "ours" || (r["from"] == "other" && r["ok"] == true));
    };
    std::vector<Json> reports;
    (void)wait_until("our dashboard or a trusted foreign page", [&] {
        reports = session.wait_for_reports(0, 0ms);
        return std::any_of(reports.begin(), reports.end(), reached);
    }, 60s);
    std::this_thread::sleep_for(1s);  // time for a late call of the other page
    reports = session.wait_for_reports(0, 0ms);

    int ours = 0;
    for (const Json& r : reports) {
        ASSERT_TRUE(r.is_object()) << r;
        if (r["from"] == "other") {
            EXPECT_EQ(r["error"], kRefused) << r;
        }
        if (r["from"] == "ours") {
            ++ours;
            EXPECT_EQ(r["results"][0]["ok"], true) << r;
        }
    }
    EXPECT_EQ(ours, 1) << "program output in " << session.log();
    EXPECT_EQ(other.requests_after_closing(), 0) << "the dashboard came over the other program's connection";

    const Json info = Json::parse(get(8080, "/api/info").body, nullptr, false);
    EXPECT_EQ(info["folders"], Json::array()) << info;
    std::ifstream saved(session.dir() / "data/com.solvarine.app/config.json");
    const std::string config((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(config.find(media.string()), std::string::npos) << config;
}

TEST_F(WindowTest, SecondLaunchBringsTheMinimisedWindowBack) {
    DesktopSession session;
    session.write_page("index.html", page(R"JS(
(async () => {
  await report("shown");
  while (!(await fetch("/page/go.html")).ok) await new Promise((r) => setTimeout(r, 50));
  await window.__SOLVARINE__.window.getCurrentWindow().minimize();
  await report("minimised");
  while (!(await fetch("/page/again.html")).ok) await new Promise((r) => setTimeout(r, 50));
  await report(await callAll([["minimize_to_tray"]]));
})();
)JS"));
    RunningChild first = session.start_program();
    ASSERT_EQ(session.wait_for_reports(1, 60s).size(), 1u) << "program output in " << session.log();
    const auto window = session.window_id("Solvarine TV");
    ASSERT_TRUE(window);
    session.write_page("go.html", "go");
    ASSERT_EQ(session.wait_for_reports(2, 20s).size(), 2u);

    const auto hidden = [&] {
        return command_output({"xprop", "-id", *window, "_NET_WM_STATE"}).find("_NET_WM_STATE_HIDDEN") !=
               std::string::npos;
    };
    const auto is_hidden = [&](bool hidden_now) {
        return wait_until(hidden_now ? "the window to be minimised" : "the window to come back",
                          [&] { return hidden() == hidden_now; }, 10s);
    };
    ASSERT_TRUE(is_hidden(true));

    // The second copy hands over and ends with status 0; the first brings
    // its window back and gives it the focus.
    RunningChild second = session.start_program({"--some-argument", "a file.mp4"});
    EXPECT_EQ(second.wait(20s), 0);
    EXPECT_TRUE(is_hidden(false));
    EXPECT_TRUE(wait_until("the window to have the focus", [&] {
        const std::string active = command_output({"xdotool", "getactivewindow"});
        return !active.empty() && std::stoul(active) == std::stoul(*window);
    }, 10s));
    EXPECT_TRUE(first.running());

    // The command minimises too; the next launch brings the window back again.
    session.write_page("again.html", "again");
    const auto reports = session.wait_for_reports(3, 20s);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2][0]["value"], nullptr) << reports[2];
    EXPECT_TRUE(is_hidden(true));
    RunningChild third = session.start_program();
    EXPECT_EQ(third.wait(20s), 0);
    EXPECT_TRUE(is_hidden(false));
}

TEST_F(WindowTest, WindowShowsTheDashboard) {
    DesktopSession session;  // no test page: "/" is the real dashboard
    RunningChild program = session.start_program();
    ASSERT_TRUE(session.window_id("Solvarine TV")) << "program output in " << session.log();

    const fs::path folder = fs::path(SOLVARINE_BINARY_DIR) / "test-artifacts";
    fs::create_directories(folder);
    const fs::path shot = folder / "desktop-window.png";
    const auto window = session.window_id("Solvarine TV");
    // The page paints shortly after the window maps: wait for more than a
    // flat background.
    std::size_t colours = 0;
    (void)wait_until("the page to paint", [&] {
        colours = window_colours(*window, shot);
        return colours >= 16;
    }, 60s);
    EXPECT_GE(colours, 16u) << "the window looks blank; see " << shot;
    const std::string size = command_output({"identify", "-format", "%wx%h", shot.string()});
    EXPECT_EQ(size, "1240x820");

    // It can be made no smaller than 700 x 560.
    command_output({"xdotool", "windowsize", *window, "300", "200"});
    std::string geometry;
    EXPECT_TRUE(wait_until("the window to stop at its smallest size", [&] {
        geometry = command_output({"xdotool", "getwindowgeometry", *window});
        return geometry.find("Geometry: 700x560") != std::string::npos;
    }, 10s)) << geometry;
}

TEST_F(WindowTest, DroppedFilesReachThePageInOrder) {
    DesktopSession session;
    session.write_page("index.html", page(R"JS(
window.__SOLVARINE__.event.listen("file-drop", (event) => report(event));
report("listening");
)JS"));
    RunningChild program = session.start_program();
    ASSERT_EQ(session.wait_for_reports(1, 60s).size(), 1u) << "program output in " << session.log();
    const auto target = session.window_id("Solvarine TV");
    ASSERT_TRUE(target);

    const fs::path home = session.dir() / "home";
    const std::vector<std::string> dropped = {(home / "Zebra photos").string(), (home / "a.mp4").string(),
                                              (home / "M\u00fcnchen").string()};
    for (const auto& path : dropped) fs::create_directories(path);
    RunningChild source = start_logged({std::string(SOLVARINE_TEST_TOOLS_DIR) + "/solvarine-desktop-drag-source",
                                        dropped[0], dropped[1], dropped[2]},
                                       session.dir() / "source.txt", true);
    const auto from = session.window_id("drag source");
    ASSERT_TRUE(from);

    // A person's drag: press on the source, move across, release on the window.
    command_output({"xdotool", "windowmove", *from, "0", "0"});
    command_output({"xdotool", "windowmove", *target, "350", "50"});
    std::this_thread::sleep_for(300ms);
    command_output({"xdotool", "mousemove", "--window", *from, "150", "100", "mousedown", "1"});
    for (int x = 160; x <= 900; x += 40) {
        command_output({"xdotool", "mousemove", std::to_string(x), "300"});
        std::this_thread::sleep_for(30ms);
    }
    std::this_thread::sleep_for(200ms);
    command_output({"xdotool", "mouseup", "1"});

    const auto reports = session.wait_for_reports(2, 15s);
    ASSERT_EQ(reports.size(), 2u) << "no file-drop event";
    EXPECT_EQ(reports[1], (Json{{"event", "file-drop"}, {"payload", {{"paths", dropped}}}}));
}

TEST_F(WindowTest, CancelledFolderChooserAnswersNull) {
    DesktopSession session;
    session.write_page("index.html", page(R"JS(
(async () => {
  await report("shown");
  await report(await callAll([["pick_folder"]]));
})();
)JS"));
    RunningChild program = session.start_program();
    ASSERT_EQ(session.wait_for_reports(1, 60s).size(), 1u) << "program output in " << session.log();
    const auto main = session.window_id("Solvarine TV");
    ASSERT_TRUE(main);
    // The chooser takes the focus when it opens.
    ASSERT_TRUE(wait_until("the folder chooser to take the focus", [&] {
        const std::string active = command_output({"xdotool", "getactivewindow"});
        return !active.empty() && std::stoul(active) != std::stoul(*main);
    }, 20s));
    command_output({"xdotool", "key", "--clearmodifiers", "Escape"});
    auto reports = session.wait_for_reports(2, 15s);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1][0]["ok"], true) << reports[1];
    EXPECT_EQ(reports[1][0]["value"], nullptr);

}

TEST_F(WindowTest, StartUpScansTheSavedFoldersAndLooksForTelevisions) {
    DesktopSession session;
    const fs::path media = fs::canonical(session.dir() / "home") / "Pictures";
    write_text(media / "beach.jpg", "not really a picture");
    write_text(session.dir() / "data/com.solvarine.app/config.json",
               Json{{"media_folders", {media.string()}}}.dump());
    FakeRoku tv("127.0.0.2");
    FakeSsdpResponder search("239.255.255.250", 1900, {{"127.0.0.2", roku_ssdp_answer("127.0.0.2")}});

    RunningChild program = session.start_program();
    ASSERT_TRUE(session.window_id("Solvarine TV")) << "program output in " << session.log();
    Json info;
    EXPECT_TRUE(wait_until("the program to index the file and find the television", [&] {
        info = Json::parse(get(8080, "/api/info").body, nullptr, false);
        return info.is_object() && info["fileCount"] == 1 && !info["rokus"].empty();
    }, 30s));
    ASSERT_TRUE(info.is_object()) << "program output in " << session.log();
    EXPECT_EQ(info["fileCount"], 1);
    ASSERT_EQ(info["rokus"].size(), 1u) << info;
    EXPECT_EQ(info["rokus"][0]["ip"], "127.0.0.2");
}

TEST_F(WindowTest, ClosingTheWindowOrSigtermWhileTranscodingEndsTheProgramAndItsFfmpeg) {
    for (const bool close_window : {true, false}) {
        SCOPED_TRACE(close_window ? "the window closed" : "SIGTERM");
        DesktopSession session;
        const fs::path media = fs::canonical(session.dir() / "home") / "Videos";
        fs::create_directories(media);
        ASSERT_TRUE(write_film_needing_transcode(media / "film.avi"));
        write_text(session.dir() / "data/com.solvarine.app/config.json",
                   Json{{"media_folders", {media.string()}}}.dump());

        RunningChild program = session.start_program();
        const std::optional<std::string> window = session.window_id("Solvarine TV");
        ASSERT_TRUE(window) << "program output in " << session.log();
        std::vector<int> harness;
        ASSERT_TRUE(wait_until("the program under the session bus", [&] {
            harness = child_processes(program.pid(), "solvarine-deskt");  // the name as the system shortens it
            return harness.size() == 1;
        }, 10s));
        std::vector<int> transcodes;
        ASSERT_TRUE(wait_until("the transcode to start", [&] {
            transcodes = child_processes(harness.front(), "ffmpeg");
            return !transcodes.empty();
        }, 60s)) << "program output in " << session.log();

        if (close_window) {
            // The window manager's close: the window is asked to close, as its
            // close button does.
            command_output({"xdotool", "windowactivate", "--sync", *window, "key", "--clearmodifiers", "alt+F4"});
        } else {
            ::kill(harness.front(), SIGTERM);
        }
        EXPECT_TRUE(wait_until("the program to end", [&] { return !process_alive(harness.front()); }, 2s));
        for (const int ffmpeg : transcodes) {
            EXPECT_TRUE(wait_until("ffmpeg to end", [&] { return !process_alive(ffmpeg); }, 2s));
        }
    }
}

TEST_F(WindowTest, WithoutADisplayItSaysSoAndKeepsServing) {
    DesktopSession session;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    RunningChild program = session.start_program();

    HttpReply info;
    ASSERT_TRUE(wait_until("the program to answer on port 8080", [&] {
        info = get(8080, "/api/info");
        return info.status != 0;
    }, 20s)) << "program output in " << session.log();
    EXPECT_NE(info.body.find("\"name\":\"Solvarine TV\""), std::string::npos) << info.body;
    EXPECT_EQ(program.wait(300ms), std::nullopt) << "the program ended";

    std::ifstream in(session.log());
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Solvarine TV: no display is available, so no window opens; the dashboard is at "
                       "http://127.0.0.1:8080/ in a browser on this computer.\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace sv::test
