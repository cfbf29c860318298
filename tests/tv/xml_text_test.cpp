/*
 * Table checks for the small text helpers behind the TV code: taking an element's text out of XML,
 * percent-encoding, reading and writing dotted IPv4 addresses, and building ECP requests and
 * picking replies apart. The helpers work on strings in memory, so no socket or shared state is
 * involved and the tests can run in any order. The XML and reply helpers behave like plain text
 * searches rather than parsers, and the tables pin what they accept, what they pass over and where
 * they give nullopt.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tv/ecp_client.h"
#include "tv/ipv4_text.h"
#include "tv/xml_text.h"

namespace sv {
namespace {

struct TagCase {
    std::string text;
    std::string tag;
    // nullopt means no matching element was found; an empty string means the element is there but
    // holds nothing.
    std::optional<std::string> expected;
};

TEST(XmlTagText, FindsTheExactElementAndTrimsUnicodeWhiteSpace) {
    // A start tag with an attribute does not match, a closing tag ahead of the opening one is
    // passed over, and the first of two elements wins. Entities and inner markup come back as they
    // stand, so the result is still raw XML text.
    const TagCase cases[] = {
        {"<model-name>  Roku Ultra \t</model-name>", "model-name", "Roku Ultra"},
        {"<model-name lang=\"en\">X</model-name>", "model-name", std::nullopt},
        {"<model-name></model-name>", "model-name", ""},
        {"<model-name>X", "model-name", std::nullopt},
        {"</model-name><model-name>X</model-name>", "model-name", "X"},
        {"<a>first</a><a>second</a>", "a", "first"},
        {"<a>\u00A0\u3000\u2028 wide \u205F\u0085</a>", "a", "wide"},
        {"<a>\u200B x</a>", "a", "\u200B x"},  // zero-width space is not white space
        {"<user-device-name><img src=x onerror=alert(1)></user-device-name>", "user-device-name",
         "<img src=x onerror=alert(1)>"},
        {"<user-device-name>Mom &amp; Dad</user-device-name>", "user-device-name", "Mom &amp; Dad"},
        {"", "a", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xml_tag_text(c.text, c.tag), c.expected) << c.text;
    }
}

TEST(PercentEncode, KeepsUnreservedBytesAndEncodesEveryOtherByte) {
    // Encoding goes byte by byte, so a two-byte UTF-8 letter gives two escapes. The last input
    // needs its explicit length of 3, because a plain literal would end at its leading zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"http://192.168.1.20:8080", "http%3A%2F%2F192.168.1.20%3A8080"},
        {"a b+c&d=e?f#g%", "a%20b%2Bc%26d%3De%3Ff%23g%25"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string("\x00\x0A\xFF", 3), "%00%0A%FF"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

TEST(DottedIpv4, AcceptsOnlyPlainDottedAddresses) {
    EXPECT_EQ(parse_dotted_ipv4("192.168.1.20"), (std::array<unsigned char, 4>{192, 168, 1, 20}));
    EXPECT_EQ(parse_dotted_ipv4("0.0.0.0"), (std::array<unsigned char, 4>{0, 0, 0, 0}));
    // A leading zero is refused because some address readers take it as octal. Ports, brackets,
    // signs and surrounding spaces are refused as well, not trimmed.
    for (const char* bad : {"", "localhost", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.4:8060",
                            " 1.2.3.4", "1.2.3.4 ", "::1", "[::1]", "1..2.3", "+1.2.3.4", "1.2.3.1000"}) {
        EXPECT_FALSE(parse_dotted_ipv4(bad).has_value()) << bad;
    }
    EXPECT_EQ(dotted_ipv4_text({10, 0, 7, 254}), "10.0.7.254");
}

TEST(EcpReplyBody, ReadsTheStatusLineAndSplitsOffTheBody) {
    // The body starts after the first empty CRLF line. A successful reply without one, such as the
    // LF-only row, comes back whole, headers included.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", "hi"},
        {"HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi"},
        {"HTTP/1.1 204 No Content\r\n\r\n", ""},
        {"HTTP/1.1 404 Not Found\r\n\r\nnope", std::nullopt},
        {"HTTP/1.1 200 OK\r\nX: y", "HTTP/1.1 200 OK\r\nX: y"},
        {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
        {"HTTP/1.1 403 Forbidden\r\nX: 200\r\n\r\n", std::nullopt},  // only the status line counts
        {"", std::nullopt},
        {"\r\n\r\n", std::nullopt},
    };
    for (const auto& [reply, body] : cases) EXPECT_EQ(ecp_reply_body(reply), body) << reply;
}

TEST(EcpReplySearches, ActiveAppAndChannelVersion) {
    EXPECT_EQ(active_app_id_in("<active-app><app id=\"dev\" type=\"appl\">S</app></active-app>"), "dev");
    EXPECT_EQ(active_app_id_in("<active-app><app>Roku</app></active-app>"), std::nullopt);
    EXPECT_EQ(active_app_id_in("<active-app><app id=\"dev>S</app></active-app>"), std::nullopt);
    // The id must come from the app element, not from the screensaver ahead of it, and need not be
    // the first attribute.
    EXPECT_EQ(active_app_id_in("<screensaver id=\"x\"/><app type=\"appl\" id=\"12\">N</app>"), "12");

    const std::string apps = "<apps><app id=\"12\" version=\"1.0\">N</app>"
                             "<app id=\"dev\" type=\"appl\" version=\"2.0.200\">S</app></apps>";
    EXPECT_EQ(channel_version_in(apps, "dev"), "2.0.200");
    EXPECT_EQ(channel_version_in("<apps><app id=\"12\" version=\"1.0\">N</app></apps>", "dev"), std::nullopt);
    // The version search goes past the channel's own element.
    EXPECT_EQ(channel_version_in("<app id=\"dev\">S</app><app id=\"9\" version=\"9.9\">X</app>", "dev"), "9.9");
    // A reply cut off inside the quoted value gives no version rather than a partial one.
    EXPECT_EQ(channel_version_in("<app id=\"dev\" version=\"2.0", "dev"), std::nullopt);
}

TEST(EcpRequestText, HasTheExactBytes) {
    EXPECT_EQ(ecp_request_text("192.168.1.50", "GET", "/query/device-info"),
              "GET /query/device-info HTTP/1.1\r\nHost: 192.168.1.50:8060\r\nConnection: close\r\n"
              "Content-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace sv
