// Who may call the bridge, which dropped items reach the page, and which
// addresses count as web links.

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
