/*
 * These tests request media files from a real running server and check how it answers whole-file
 * and ranged requests. The fixture writes files to a temporary folder, enters them in the registry
 * under short ids and starts the server on that state; each request then goes from id to registry
 * entry to file. Ranged replies are cut at 8388608 bytes, while a plain request gets the whole
 * file. The id check and the opening of a file at an offset are also tested directly, without a
 * server.
 */
#include "server/file_streaming.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "server/router_fixture.h"

namespace sv {
namespace {
namespace fs = std::filesystem;
using test::Client;
using test::round_trip;
using test::get_request;

// Bytes whose value tells their offset, so a wrong range shows.
std::string pattern_bytes(std::size_t n) {
    std::string bytes(n, '\0');
    // Each run of 26 bytes holds every letter once, and the i / 26 term shifts the next run by one
    // letter: byte 0 is 'a' and byte 26 is 'b'. The pattern therefore repeats only after 676 bytes
    // instead of after 26.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary, so the file is closed when the statement ends and can be read
    // right after the call.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class FileStreaming : public ::testing::Test {
protected:
    // Order matters here: the files and the registry entries are in place before the server starts
    // on the state.
    void SetUp() override {
        big_ = folder_.path() / "big.bin";
        // The file is created empty first because truncate needs an existing file. It then grows
        // the file to 20,000,000 zero bytes without writing them out here.
        write_bytes(big_, "");
        ASSERT_EQ(::truncate(big_.c_str(), 20'000'000), 0);
        small_bytes_ = pattern_bytes(1000);
        write_bytes(folder_.path() / "small.bin", small_bytes_);
        write_bytes(folder_.path() / "empty.bin", "");
        write_bytes(folder_.path() / "source.mkv", "source");
        write_bytes(folder_.path() / "prepared.mp4", "prepared");
        // The third field is the prepared copy, which only film.2 has. The entry "gone" names a
        // file that is never written, to test a registry entry that has outlived its file.
        state_.library.registry->write([&](PrepRegistry& r) {
            r["big"] = {big_, "video/mp4", std::nullopt, std::nullopt};
            r["small"] = {folder_.path() / "small.bin", "image/jpeg", std::nullopt, std::nullopt};
            r["empty"] = {folder_.path() / "empty.bin", "image/png", std::nullopt, std::nullopt};
            r["film.2"] = {folder_.path() / "source.mkv", "video/x-matroska", folder_.path() / "prepared.mp4",
                           std::nullopt};
            r["gone"] = {folder_.path() / "missing.bin", "image/jpeg", std::nullopt, std::nullopt};
        });
        server_ = test::start_test_server(state_);
    }

    // Each extra header line must bring its own "\r\n", as the callers below do.
    test::HttpReply get(const std::string& target, const std::string& headers = "") {
        return round_trip(server_->port(), get_request(target, headers));
    }

    test::TempDir folder_;
    fs::path big_;
    std::string small_bytes_;
    AppState state_;
    // Declared last so that it is destroyed first: the server goes away before the state and the
    // folder it serves from.
    std::unique_ptr<RunningHttpServer> server_;
};

// Checks status, headers and body for well-formed, sloppy and impossible ranges. Sloppy ranges are
// mostly read leniently, a range that selects nothing gets 416, and a header that does not start
// with exactly "bytes=" is ignored and answered with 200.
TEST_F(FileStreaming, RangeTable) {
    struct Case {
        const char* id;
        const char* range;  // the whole header line
        int status;
        // Null means that the reply must not carry the header at all.
        const char* content_range;
        std::uint64_t first;  // first byte served
        std::uint64_t length;
    };
    // For the suffix of 9,000,000 on the big file, the start is 20,000,000 - 9,000,000 =
    // 11,000,000, and the cap puts the end at 11,000,000 + 8,388,608 - 1 = 19,388,607. So a capped
    // suffix reply stops short of the end of the file. A start that is no number counts as 0, and
    // a list of several ranges is answered as one range from 0, also capped.
    const Case cases[] = {
        {"big", "Range: bytes=0-", 206, "bytes 0-8388607/20000000", 0, 8388608},
        {"big", "Range: bytes=19999000-", 206, "bytes 19999000-19999999/20000000", 19999000, 1000},
        {"small", "Range: bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
        {"small", "Range: bytes=100-100", 206, "bytes 100-100/1000", 100, 1},
        {"small", "Range: bytes=100-99999999", 206, "bytes 100-999/1000", 100, 900},
        // A suffix range names the last bytes of the file.
        {"small", "Range: bytes=-500", 206, "bytes 500-999/1000", 500, 500},
        {"small", "Range: bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"big", "Range: bytes=-9000000", 206, "bytes 11000000-19388607/20000000", 11000000, 8388608},
        {"small", "Range: bytes= -5", 206, "bytes 995-999/1000", 995, 5},
        {"small", "Range: bytes=abc-10", 206, "bytes 0-10/1000", 0, 11},
        {"small", "Range: bytes= 5 - 9", 206, "bytes 5-9/1000", 5, 5},
        {"small", "Range: bytes=+5-+9", 206, "bytes 5-9/1000", 5, 5},
        {"small", "Range: bytes=0-1,5-10", 206, "bytes 0-999/1000", 0, 1000},
        {"big", "Range: bytes=0-1,5-10", 206, "bytes 0-8388607/20000000", 0, 8388608},
        {"small", "Range: bytes=10-20-30", 206, "bytes 10-20/1000", 10, 11},
        {"small", "Range: bytes=990", 206, "bytes 990-999/1000", 990, 10},
        {"small", "Range: bytes=-", 206, "bytes 0-999/1000", 0, 1000},
        {"small", "range: bytes=1-2", 206, "bytes 1-2/1000", 1, 2},
        {"small", "RANGE: bytes=1-2", 206, "bytes 1-2/1000", 1, 2},
        {"small", "Range: bytes=500-100", 416, "bytes */1000", 0, 0},
        {"small", "Range: bytes=1000-", 416, "bytes */1000", 0, 0},
        {"small", "Range: bytes=-0", 416, "bytes */1000", 0, 0},
        {"empty", "Range: bytes=0-", 416, "bytes */0", 0, 0},
        {"empty", "Range: bytes=-5", 416, "bytes */0", 0, 0},
        {"small", "Range: Bytes=0-10", 200, nullptr, 0, 1000},
        {"small", "Range: items=0-10", 200, nullptr, 0, 1000},
        {"small", "Range: bytes =0-10", 200, nullptr, 0, 1000},
        {"small", "", 200, nullptr, 0, 1000},
        {"empty", "", 200, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " / " + c.range);
        // An empty range sends no Range header at all, rather than an empty one.
        const std::string headers = *c.range ? std::string(c.range) + "\r\n" : "";
        const auto reply = get("/media/" + std::string(c.id), headers);
        ASSERT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("Content-Range"), c.content_range ? std::optional<std::string>(c.content_range)
                                                                 : std::nullopt);
        // A refused range has its own text body, so the length and content checks below do not
        // apply.
        if (c.status == 416) {
            EXPECT_EQ(reply.body, "Range not satisfiable");
            continue;
        }
        EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
        // Stops the test on a wrong length, so the content comparison below runs only on bodies of
        // the expected size.
        ASSERT_EQ(reply.body.size(), c.length);
        if (c.status == 206) {
            // Ranged replies always carry their exact length.
            EXPECT_FALSE(reply.chunked);
            EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.length));
        }
        if (std::string(c.id) == "small") {
            EXPECT_EQ(reply.body, small_bytes_.substr(c.first, c.length));
        } else if (std::string(c.id) == "big") {
            // The big file is all zeros, so its body cannot show a wrong offset; for these cases
            // only Content-Range does.
            EXPECT_EQ(reply.body, std::string(c.length, '\0'));
        }
    }
}

TEST_F(FileStreaming, ReplyHeadersComeInOrder) {
    // A ranged request is used because its reply carries both Content-Range and an exact
    // Content-Length.
    const auto reply = get("/media/small", "Range: bytes=1-2\r\n");
    const std::vector<std::string> names = {"Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                                            "Access-Control-Allow-Headers", "X-Content-Type-Options",
                                            "Content-Type", "Accept-Ranges", "Content-Range", "Content-Length"};
    // The count must match before the loop, which reads reply.headers by index.
    ASSERT_EQ(reply.headers.size(), names.size()) << reply.head;
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(reply.headers[i].name, names[i]);
    EXPECT_EQ(reply.header("Content-Type"), "image/jpeg");
}

// The file is larger than the cap for ranged replies, 20,000,000 against 8,388,608 bytes, so a
// full body shows that the cap does not reach plain requests.
TEST_F(FileStreaming, TheWholeBigFileIsChunkedToHttp11AndHasNoCap) {
    const auto reply = get("/media/big");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.chunked);
    EXPECT_EQ(reply.body.size(), 20'000'000u);
}

TEST_F(FileStreaming, ThePreparedCopyIsServedWhenThereIsOne) {
    const auto reply = get("/media/film.2");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "prepared");
    // The type comes from the registry entry even when the bytes come from the prepared copy, so
    // it stays video/x-matroska although an .mp4 file is served.
    EXPECT_EQ(reply.header("Content-Type"), "video/x-matroska");
}

// A malformed id gets 400 and a well-formed one that leads to no file gets 404. The pair of 128
// and 129 letters marks the border: the shorter id is valid but unknown, the longer one is refused
// for its length.
TEST_F(FileStreaming, BadIdsMissingEntriesAndMissingFiles) {
    struct Case {
        std::string target;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"/media/..", 400, "Bad request"},
        {"/media/.", 400, "Bad request"},
        {"/media/", 400, "Bad request"},
        {"/media/a/b", 400, "Bad request"},
        {"/media/..%2Fsmall", 400, "Bad request"},
        {"/media/" + std::string(129, 'a'), 400, "Bad request"},
        {"/media/" + std::string(128, 'a'), 404, "Not found"},
        {"/media/nothing", 404, "Not found"},
        {"/media/gone", 404, "Not found"},
        {"/media/small?x=1", 200, nullptr},
        {"/elsewhere", 404, "Not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto reply = get(c.target);
        EXPECT_EQ(reply.status, c.status);
        // A null body skips the text checks; it is used for the one target that succeeds, where
        // the query after the id is ignored.
        if (c.body) {
            EXPECT_EQ(reply.body, c.body);
            EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=UTF-8");
            EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
        }
    }
}

// The id is cleaned before it is checked: a query is cut off and outer white space is removed.
// What remains must have 1 to 128 characters from letters, digits, dot, underscore and hyphen, and
// must not be "." or "..". Three dots pass, while "?abc" leaves nothing and is refused.
TEST(ValidMediaId, CleansAndChecks) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"abc?x=1", "abc"},
        {"  a.b_c-D9 ", "a.b_c-D9"},
        {"\ta\n", "a"},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"...", "..."},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"?abc", std::nullopt},
        {"a/b", std::nullopt},
        {"a%2Fb", std::nullopt},
        {"a\\b", std::nullopt},
        {"a b", std::nullopt},
        {"caf\xC3\xA9", std::nullopt},
        {std::string(128, 'x'), std::string(128, 'x')},
        {std::string(129, 'x'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_media_id(c.in), c.out) << c.in;
}

TEST(OpenAtOffset, PositionsTheFile) {
    test::TempDir folder;
    write_bytes(folder.path() / "f", "0123456789");
    auto file = open_at_offset(folder.path() / "f", 4);
    ASSERT_TRUE(file);
    char c = 0;
    // Reading straight from the descriptor shows that the file itself stands at the offset: after
    // opening at 4, the next byte of "0123456789" is '4'.
    ASSERT_EQ(::read(file->fd(), &c, 1), 1);
    EXPECT_EQ(c, '4');
    // A missing file gives an empty result that the caller has to test before using it.
    EXPECT_FALSE(open_at_offset(folder.path() / "missing", 0));
}

}  // namespace
}  // namespace sv
