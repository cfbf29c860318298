// Who may call the bridge, which addresses the window shows, which dropped
// items reach the page, and which addresses count as web links.

#include <gtest/gtest.h>

#include "desktop/bridge_rules.h"
#include "desktop/commands.h"

namespace sv {
namespace {

TEST(BridgePermission, OnlyTheMainWindowOnOurOwnServersAddress) {
    struct Case {
        const char* label;
        const char* address;
        bool listening;
        bool allowed;
    };
    const Case cases[] = {
        {"main", "http://127.0.0.1:8080/", true, true},
        {"main", "http://localhost:8080/index.html?x=1#top", true, true},
        {"main", "http://LOCALHOST:8080/", true, true},
        {"main", "HTTP://127.0.0.1:8080/", true, true},
        {"main", "http://127.0.0.1:8080/", false, false},  // another program holds the port
        {"second", "http://127.0.0.1:8080/", true, false},
        {"Main", "http://127.0.0.1:8080/", true, false},
        {"main", "http://127.0.0.1/", true, false},  // no port given: 80
        {"main", "http://127.0.0.1:8081/", true, false},
        {"main", "https://127.0.0.1:8080/", true, false},
        {"main", "http://127.0.0.2:8080/", true, false},
        {"main", "http://[::1]:8080/", true, false},
        {"main", "http://127.0.0.1.evil.example:8080/", true, false},
        {"main", "http://127.0.0.1:8080.evil.example/", true, false},
        {"main", "http://evil.example/http://127.0.0.1:8080/", true, false},
        {"main", "http://127.0.0.1:80800/", true, false},
        {"main", "file:///home/me/page.html", true, false},
        {"main", "about:blank", true, false},
        {"main", "", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bridge_call_allowed(c.label, c.address, 8080, c.listening), c.allowed)
            << c.label << " " << c.address << " listening=" << c.listening;
    }
}

// Every address the window is asked to show, in a frame of its view (the
// page or a frame inside it) and in a new window, with and without the
// person's click.
TEST(NavigationPolicy, OnlyTheDashboardsOriginLoadsAndFollowedWebLinksGoToTheBrowser) {
    using enum NavigationVerdict;
    struct Case {
        const char* address;
        NavigationVerdict frame;              // a script navigates, or a frame loads
        NavigationVerdict followed;           // the person follows a link in the view
        NavigationVerdict new_window;         // a script opens a window
        NavigationVerdict followed_new_window;  // the person follows a link to a new window
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/", load, load, refuse, refuse},
        {"http://127.0.0.1:8080/remote?x=1#top", load, load, refuse, refuse},
        {"http://localhost:8080/page/a.html", load, load, refuse, refuse},
        {"HTTP://LOCALHOST:8080/", load, load, refuse, refuse},
        {"http://user@127.0.0.1:8080/", load, load, refuse, refuse},
        // Another port, scheme or host of this computer is another origin.
        {"http://127.0.0.1:8081/page/frame.html", refuse, open_in_browser, refuse, open_in_browser},
        {"http://localhost:8081/", refuse, open_in_browser, refuse, open_in_browser},
        {"http://127.0.0.1/", refuse, open_in_browser, refuse, open_in_browser},
        {"https://127.0.0.1:8080/", refuse, open_in_browser, refuse, open_in_browser},
        {"http://[::1]:8080/", refuse, open_in_browser, refuse, open_in_browser},
        {"http://127.0.0.2:8080/", refuse, open_in_browser, refuse, open_in_browser},
        {"http://192.168.1.40:8080/remote", refuse, open_in_browser, refuse, open_in_browser},
        // Look-alikes: the address is parsed, never compared by its start.
        {"http://127.0.0.1.evil.example:8080/", refuse, open_in_browser, refuse, open_in_browser},
        {"http://127.0.0.1:8080.evil.example/", refuse, refuse, refuse, refuse},
        {"http://127.0.0.1:80800/", refuse, refuse, refuse, refuse},
        {"http://evil.example/http://127.0.0.1:8080/", refuse, open_in_browser, refuse, open_in_browser},
        {"http://127.0.0.1:8080@evil.example/", refuse, open_in_browser, refuse, open_in_browser},
        {"https://example.com/help", refuse, open_in_browser, refuse, open_in_browser},
        // Not web pages: nothing loads and nothing opens.
        {"about:blank", refuse, refuse, refuse, refuse},
        {"about:srcdoc", refuse, refuse, refuse, refuse},
        {"data:text/html,<script>alert(1)</script>", refuse, refuse, refuse, refuse},
        {"blob:http://127.0.0.1:8080/0f1e2d3c", refuse, refuse, refuse, refuse},
        {"file:///home/me/Videos/a.mp4", refuse, refuse, refuse, refuse},
        {"javascript:alert(1)", refuse, refuse, refuse, refuse},
        {"mailto:me@example.com", refuse, refuse, refuse, refuse},
        {"ftp://example.com/", refuse, refuse, refuse, refuse},
        {"http://", refuse, refuse, refuse, refuse},
        {"", refuse, refuse, refuse, refuse},
    };
    const auto name = [](NavigationVerdict verdict) {
        return verdict == load ? "load" : verdict == refuse ? "refuse" : "open_in_browser";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(name(navigation_verdict(c.address, NavigationTarget::frame, false, 8080)), name(c.frame));
        EXPECT_EQ(name(navigation_verdict(c.address, NavigationTarget::frame, true, 8080)), name(c.followed));
        EXPECT_EQ(name(navigation_verdict(c.address, NavigationTarget::new_window, false, 8080)),
                  name(c.new_window));
        EXPECT_EQ(name(navigation_verdict(c.address, NavigationTarget::new_window, true, 8080)),
                  name(c.followed_new_window));
    }
    // The origin follows the server's port.
    EXPECT_EQ(navigation_verdict("http://127.0.0.1:9090/", NavigationTarget::frame, false, 9090), load);
    EXPECT_EQ(navigation_verdict("http://127.0.0.1:8080/", NavigationTarget::frame, false, 9090), refuse);
}

TEST(FileDrop, LocalPathsInTheirOrder) {
    const std::vector<std::string> uris = {
        "file:///home/me/Videos",     "https://example.com/a.mp4", "file:///home/me/My%20Pictures",
        "file://otherhost/share/x",  "file:///home/me/caf%C3%A9",  "not a uri",
        "file://localhost/home/me/a",
    };
    const std::vector<std::string> expected = {"/home/me/Videos", "/home/me/My Pictures", "/home/me/caf\u00e9",
                                               "/home/me/a"};
    EXPECT_EQ(local_paths_from_uris(uris), expected);
}

TEST(WebLinks, OnlyHttpAndHttpsAfterTrimming) {
    struct Case {
        const char* url;
        std::optional<std::string> opened;
    };
    const Case cases[] = {
        {"https://example.com/", "https://example.com/"},
        {"\u00a0\u2003 http://example.com/?a=1&b=^c\n", "http://example.com/?a=1&b=^c"},
        {"http://", "http://"},
        {"HTTPS://example.com/", std::nullopt},
        {"Http://example.com/", std::nullopt},
        {"ftp://example.com/", std::nullopt},
        {"mailto:me@example.com", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"  ", std::nullopt},
        {"", std::nullopt},
        {"x https://example.com/", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(web_link_to_open(c.url), c.opened) << c.url;
}

}  // namespace
}  // namespace sv
