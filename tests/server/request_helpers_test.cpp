/*
 * Checks the helpers that read a request and build a reply, by calling them directly with no
 * server running. Several tests walk a table of inputs and expected results and print the input of
 * a failing row, so a new edge case is one more row. Query text is split and decoded before a
 * number is read from it, so the number cases also depend on the decoding rules.
 */
#include "server/request_helpers.h"

#include <gtest/gtest.h>

#include "server/http_server.h"
#include "server/responses.h"

namespace sv {
namespace {

TEST(ParseQuery, SplitsPairsAndDecodesValuesOnly) {
    struct Case {
        const char* url;
        std::vector<QueryPair> pairs;
    };
    // A piece between & signs is cut at its first =, so k=a=b gives the value a=b. Empty pieces
    // give no pair, and repeated keys stay in URL order. Keys keep their escapes: a%20b stays as
    // it is while c%20d becomes "c d".
    const Case cases[] = {
        {"/api/search?q=caf%C3%A9+au+lait&limit=300", {{"q", "caf\xC3\xA9 au lait"}, {"limit", "300"}}},
        {"/x?a%20b=c%20d", {{"a%20b", "c d"}}},
        {"/x?flag&x=", {{"flag", ""}, {"x", ""}}},
        {"/x?a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"/x?&a=1", {{"a", "1"}}},
        {"/x?k=a=b", {{"k", "a=b"}}},
        {"/x?k=1?2", {{"k", "1?2"}}},
        {"/x", {}},
        {"/x?", {}},
        {"/x?k=1&k=2", {{"k", "1"}, {"k", "2"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_query(c.url), c.pairs) << c.url;
    }
    EXPECT_EQ(next_query_pair("solo"), (QueryPair{"solo", ""}));
}

TEST(PercentDecode, KeepsBadEscapesAndRepairsUtf8) {
    struct Case {
        const char* in;
        const char* out;
    };
    // An escape needs two hex digits, otherwise its % stays: in %%41 the first % is kept and %41
    // becomes A. The lone byte from %e9 is not valid UTF-8, so U+FFFD replaces it. A + becomes a
    // space, but %2B gives a real plus.
    const Case cases[] = {
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%41%42", "AB"},
        {"%e9", "\xEF\xBF\xBD"},
        {"%\xE2\x82\xAC" "5", "%\xE2\x82\xAC" "5"},  // "%€5"
        {"%a\xC3\xA9", "%a\xC3\xA9"},               // "%aé"
        {"a+b%2Bc", "a b+c"},
        {"%2F%2f", "//"},
        {"%", "%"},
        {"%%41", "%A"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
    }
}

TEST(QueryNumber, ReadsOnlyPlainUnsignedNumbersOfTheFirstPair) {
    struct Case {
        const char* url;
        std::uint64_t expected;
    };
    // The fallback is 7. The value +25 is decoded to a space and 25 and still reads as 25, while a
    // lone + leaves no digits and gives 7. The largest 64-bit value, 18446744073709551615, is
    // accepted; one more overflows and gives 7.
    const Case cases[] = {
        {"/x?limit=+25", 25},
        {"/x?limit=-5", 7},
        {"/x?limit=", 7},
        {"/x?limit", 7},
        {"/x?limit=+", 7},
        {"/x?limit=12a", 7},
        {"/x?limit=18446744073709551615", 18446744073709551615ull},
        {"/x?limit=18446744073709551616", 7},
        {"/x?limit=12345678901234567890", 12345678901234567890ull},
        {"/x?limit=99999999999999999999", 7},
        {"/x?limit=5&limit=7", 5},
        {"/x?limit=x&limit=7", 7},
        {"/x?Limit=3", 7},
        {"/x?other=3", 7},
        {"/x?limit=%32", 2},
        {"/x?limit=0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(query_number(parse_query(c.url), "limit", 7), c.expected) << c.url;
    }
}

TEST(BodyFields, TakeTheFirstStringInKeyOrder) {
    // A value that is not a string is passed over, so the number 5 under rokuIp lets ip answer. An
    // array or a bare string has no keys and gives nothing.
    EXPECT_EQ(body_roku_ip(Json::parse(R"({"rokuIp":5,"ip":"10.0.0.2"})")), "10.0.0.2");
    EXPECT_EQ(body_roku_ip(Json::parse(R"(["10.0.0.2"])")), std::nullopt);
    EXPECT_EQ(body_roku_ip(Json::parse(R"({"roku":"a","ip":"b"})")), "b");
    EXPECT_EQ(body_roku_ip(Json::parse(R"("10.0.0.2")")), std::nullopt);
    // The two folder readers rank their keys differently: body_folder prefers folderPath to path,
    // while body_folder_or_path prefers path to folderPath.
    EXPECT_EQ(body_folder(Json::parse(R"({"path":"/p","folderPath":"/fp"})")), "/fp");
    EXPECT_EQ(body_folder(Json::parse(R"({"folder":null,"path":"/p"})")), "/p");
    EXPECT_EQ(body_folder(Json::parse(R"({"other":"/p"})")), std::nullopt);
    EXPECT_EQ(body_folder_or_path(Json::parse(R"({"folderPath":"/fp","path":"/p"})")), "/p");
    EXPECT_EQ(body_folder_or_path(Json::parse(R"({"folder":"/f","path":"/p"})")), "/f");
}

TEST(ReadBodyText, GivesTheBodyOnlyWhenItIsUtf8) {
    HttpRequest request;
    request.body = "caf\xC3\xA9";
    EXPECT_EQ(read_body_text(request), "caf\xC3\xA9");
    // A lone E9 byte is not UTF-8. The whole body is dropped here, not repaired as percent_decode
    // does.
    request.body = "caf\xE9";
    EXPECT_EQ(read_body_text(request), "");
}

TEST(FindHeader, IgnoresLetterCaseAndTakesTheFirst) {
    HttpRequest request;
    request.headers = {{"RANGE", "bytes=1-2"}, {"range", "bytes=3-4"}};
    EXPECT_EQ(find_header(request, "Range"), "bytes=1-2");
    EXPECT_EQ(find_header(request, "Host"), std::nullopt);
}

TEST(Replies, CarryTheirTypeAndTheFourCommonHeaders) {
    const std::vector<HttpHeader> common = {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET, HEAD, POST, OPTIONS"},
        {"Access-Control-Allow-Headers", "Content-Type, Range"},
        {"X-Content-Type-Options", "nosniff"},
    };
    EXPECT_EQ(cors_headers(), common);

    const HttpResponse text = text_response("Nope", 404);
    EXPECT_EQ(text.status, 404);
    EXPECT_EQ(text.body, "Nope");
    // Comparing vectors also checks the order: the content type comes first, then the common
    // headers.
    std::vector<HttpHeader> expected = {{"Content-Type", "text/plain; charset=UTF-8"}};
    expected.insert(expected.end(), common.begin(), common.end());
    EXPECT_EQ(text.headers, expected);

    const HttpResponse json = json_response(R"({"a":1})");
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.body, R"({"a":1})");
    EXPECT_EQ(json.headers.front(), (HttpHeader{"Content-Type", "application/json; charset=utf-8"}));
    EXPECT_EQ(json.headers.size(), 5u);
}

TEST(Replies, ASecondContentTypeReplacesTheFirstInPlace) {
    HttpResponse response = text_response("x", 200);
    add_header(response, make_header("content-type", "image/png"));
    ASSERT_EQ(response.headers.size(), 5u);
    EXPECT_EQ(response.headers.front(), (HttpHeader{"content-type", "image/png"}));
}

TEST(MakeHeader, AnythingButPrintableAsciiBecomesIgnored) {
    // A refused name or value turns into this harmless pair instead of an error. A line break in a
    // value would otherwise start a header of its own. An empty value and a tab are allowed, an
    // empty name is not.
    const HttpHeader ignored{"X-Ignored", "1"};
    struct Case {
        const char* name;
        const char* value;
        bool kept;
    };
    const Case cases[] = {
        {"Content-Type", "video/mp4", true},
        {"X-Title", "caf\xC3\xA9", false},
        {"X-Title", "a\r\nSet-Cookie: x=1", false},
        {"X-Title", "a\nb", false},
        {"X Title", "v", false},
        {"X:Title", "v", false},
        {"", "v", false},
        {"Caf\xC3\xA9", "v", false},
        {"X-Empty", "", true},
        {"X-Tab", "a\tb", true},
    };
    for (const auto& c : cases) {
        const HttpHeader h = make_header(c.name, c.value);
        if (c.kept) {
            EXPECT_EQ(h, (HttpHeader{c.name, c.value})) << c.name;
        } else {
            EXPECT_EQ(h, ignored) << c.name << ": " << c.value;
        }
    }
}

TEST(HttpWorkerCount, ThreePerProcessorFrom8To32) {
    // Three workers per processor, held between 8 and 32: 2 processors give 6, raised to 8, and 11
    // give 33, cut to 32. An unknown processor count gives 12, the same as 4 processors would.
    const std::pair<std::optional<unsigned>, unsigned> cases[] = {
        {1u, 8}, {2u, 8}, {3u, 9}, {10u, 30}, {11u, 32}, {16u, 32}, {std::nullopt, 12},
    };
    for (const auto& [n, workers] : cases) {
        EXPECT_EQ(http_worker_count(n), workers) << n.value_or(0);
    }
}

}  // namespace
}  // namespace sv
