// The whole update check against a release feed on loopback: a certificate
// authority made here, an HTTPS server holding "latest.json" and the
// release, and releases signed with the minisign program. The release is
// installed over a stand-in program file in a temporary folder.

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "test_support/inherited_descriptors.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"
#include "update/feed_support.h"
#include "update/https_get.h"
#include "update/update_check.h"

namespace sv {
namespace {

namespace fs = std::filesystem;
using test::FeedReply;
using test::FeedServer;
using test::read_text;

// An uncommon mode, which a newly created file would not get under the usual umask. Finding it
// after an install shows that the old file's mode was carried over.
constexpr mode_t kProgramMode = 0751;

// Shared by every test of a run: making keys and certificates takes a while.
struct Pki {
    // The order of these members matters: the folder must exist before the authorities, and the
    // authorities before the certificates they issue.
    test::TempDir folder;
    test::TestAuthority authority{folder / "ca", "Solvarine Test Authority"};
    test::TestAuthority stranger{folder / "other-ca", "Unknown Authority"};
    // Both names are needed, because the tests fetch the manifest from localhost and the release
    // from 127.0.0.1.
    test::ServerCertificate feed_certificate = authority.issue("feed", "DNS:localhost,IP:127.0.0.1");
    // Signed by the trusted authority, so the name is the one thing wrong with it.
    test::ServerCertificate misnamed_certificate = authority.issue("misnamed", "DNS:elsewhere.test");
    // Carries the right names, so its unknown authority is the one thing wrong with it.
    test::ServerCertificate stranger_certificate = stranger.issue("stranger", "DNS:localhost,IP:127.0.0.1");
    test::ReleaseSigner release_key{folder / "keys", "release"};
    test::ReleaseSigner other_key{folder / "keys", "other"};
};

// Set before the first UpdateFlow test and null again after the last, so tests outside that
// fixture must not use it.
Pki* pki = nullptr;

// A release big enough to be hashed in several pieces.
std::string release_program(const std::string& version) {
    // The version appears in this first line alone. The rest is a fixed sequence starting
    // 0;7919;5831; so the same version gives the same bytes each time.
    std::string program = "#!solvarine " + version + "\n";
    // Ends a few bytes past 300,000 after roughly 61,000 rounds, which keeps the product near 490
    // million and within int.
    for (int i = 0; program.size() < 300'000; ++i) program += std::to_string(i * 7919 % 10007) + ";";
    return program;
}

// The notes member brings its own trailing comma, so an empty string leaves it out and the JSON
// stays valid. Values are pasted in without escaping and must hold no quotes or backslashes; URLs
// and base64 text meet that.
std::string manifest_text(const std::string& version, const std::string& url, const std::string& signature,
                          const char* notes_member = R"("notes":"Faster scans",)") {
    return R"({"version":")" + version + "\"," + notes_member + R"("pub_date":"2026-12-01T10:00:00Z",)" +
           R"("platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":")" + signature + "\"}}}";
}

// Compared as a set because directory order is not fixed. A forgotten temporary file shows up as
// an extra name.
std::set<std::string> folder_names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Gives 0 when the file cannot be examined, since info starts zeroed.
ino_t inode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

// Takes the file-permission overrides of root away from this thread for a
// while, so a folder without write permission refuses writes as it does for
// an ordinary user.
class WithoutPermissionOverrides {
public:
    WithoutPermissionOverrides() {
        ::syscall(SYS_capget, &header_, saved_);
        // Version 3 of the interface splits the capability sets into two 32-bit halves, so the
        // kernel reads and writes two elements.
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // These capabilities are bits 1, 2 and 3, all in the first half, a mask of 14. Just the
        // effective set shrinks; the permitted set stays, which is what lets the destructor raise
        // them again. For an ordinary user the bits are clear already and nothing changes.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        ::syscall(SYS_capset, &header_, reduced);
    }
    // Capabilities belong to a thread, so the object must be destroyed on the thread that made it.
    ~WithoutPermissionOverrides() { ::syscall(SYS_capset, &header_, saved_); }

private:
    // Process id 0 means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// One case of a table: what it changes on the feed or in the settings, and
// the text the outcome must hold.
struct FlowCase {
    const char* name;
    // Runs just before the update, on that case's own copy of the settings, and may also change
    // what the feed serves.
    std::function<void(UpdaterSettings&)> arrange;
    // Usually a part of the message; the test for unusable settings compares it with the whole
    // text.
    const char* error;
};

// Gives each test its own feed server, temporary folder and 2.1.0 program file, while keys and
// certificates are shared through pki. A test usually calls publish(), changes some reply or
// setting, runs update_and_report() and then looks at both the outcome and the program folder.
class UpdateFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new Pki;
        // OpenSSL's own variable: the feed's authority joins the trust store.
        ::setenv("SSL_CERT_FILE", pki->authority.certificate().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }

    void SetUp() override {
        // A new server per test starts with an empty reply table and a request count of zero.
        feed = std::make_unique<FeedServer>(pki->feed_certificate);
        fs::create_directories(program_folder);
        test::write_text(program, "#!solvarine 2.1.0\n");
        fs::permissions(program, static_cast<fs::perms>(kProgramMode));
    }

    // Usable from SetUp on, because the address needs the port of the running feed. The two-second
    // limits keep a stuck connection from holding up the tests for long.
    UpdaterSettings settings() const {
        UpdaterSettings s;
        s.feed_url = feed->url("/latest.json");
        s.public_key = pki->release_key.public_key();
        s.install_path = program;
        s.connect_timeout = std::chrono::milliseconds(2000);
        s.stall_timeout = std::chrono::milliseconds(2000);
        return s;
    }

    UpdateOutcome run_arranged(const FlowCase& c) const {
        // A new copy per case, so a changed limit or address does not leak into the next one.
        // Changes to the feed do stay.
        UpdaterSettings s = settings();
        c.arrange(s);
        return update_and_report(s, true);
    }

    // Puts a signed release on the feed, downloaded from 127.0.0.1 so the
    // certificate is checked by address as well as by name.
    std::string publish(const std::string& version, bool legacy = false,
                        const char* notes_member = R"("notes":"Faster scans",)") {
        // The returned bytes are what the program file should hold after an install. Tests also
        // alter this copy and serve it over the published one, while the manifest keeps the
        // signature of the original.
        const std::string release = release_program(version);
        feed->serve("/releases/solvarine", FeedReply{200, release, "", ""});
        feed->serve("/latest.json",
                    FeedReply{200,
                              manifest_text(version, feed->url("/releases/solvarine", "127.0.0.1"),
                                            pki->release_key.sign(release, legacy), notes_member),
                              "", ""});
        return release;
    }

    // The content shows that the program was not replaced, and the listing that no temporary file
    // stayed beside it.
    void expect_untouched() const {
        EXPECT_EQ(read_text(program), "#!solvarine 2.1.0\n");
        EXPECT_EQ(folder_names(program_folder), std::set<std::string>{"solvarine"});
    }

    // Declared before the two paths because they are built from it.
    test::TempDir dir;
    fs::path program_folder = dir / "bin";
    fs::path program = program_folder / "solvarine";
    std::unique_ptr<FeedServer> feed;
};

TEST_F(UpdateFlow, NoNewerReleaseAnswersCurrent) {
    struct Case {
        const char* feed_version;
        bool notify;
        const char* expected;
    };
    // Parts are compared as numbers from the left, so 2.0.12 is older than 2.1.0 although 12 is
    // more than 0. "v2.1" is accepted and does not count as newer. The answer names 2.1.0, not the
    // feed's version, and without notify just the message is emptied.
    const Case cases[] = {
        {"2.1.0", true, R"({"message":"You're on the latest version.","status":"current","version":"2.1.0"})"},
        {"2.1.0", false, R"({"message":"","status":"current","version":"2.1.0"})"},
        {"2.0.12", true, R"({"message":"You're on the latest version.","status":"current","version":"2.1.0"})"},
        {"v2.1", true, R"({"message":"You're on the latest version.","status":"current","version":"2.1.0"})"},
    };
    for (const Case& c : cases) {
        // No platform entry is needed when nothing is downloaded.
        feed->serve("/latest.json",
                    FeedReply{200, std::string(R"({"version":")") + c.feed_version + R"(","platforms":{}})", "", ""});
        const UpdateOutcome outcome = update_and_report(settings(), c.notify);
        ASSERT_TRUE(outcome.ok()) << outcome.rejection;
        EXPECT_EQ(json_text(outcome.result), c.expected) << c.feed_version;
    }
    expect_untouched();
}

TEST_F(UpdateFlow, NewerReleaseIsVerifiedAndInstalledInPlace) {
    struct Case {
        bool legacy;
        const char* notes_member;
        const char* expected;
    };
    // Covers both signature kinds, and notes that are given, left out or null; the last two both
    // come out as an empty string.
    const Case cases[] = {
        {false, R"("notes":"Faster scans",)",
         "{\"message\":\"Solvarine TV 2.2.0 is ready \u2014 restart to finish.\",\"notes\":\"Faster scans\","
         "\"status\":\"installed\",\"version\":\"2.2.0\"}"},
        {true, "",
         "{\"message\":\"Solvarine TV 2.2.0 is ready \u2014 restart to finish.\",\"notes\":\"\","
         "\"status\":\"installed\",\"version\":\"2.2.0\"}"},
        {false, R"("notes":null,)",
         "{\"message\":\"Solvarine TV 2.2.0 is ready \u2014 restart to finish.\",\"notes\":\"\","
         "\"status\":\"installed\",\"version\":\"2.2.0\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legacy ? "legacy signature" : "prehashed signature");
        // The previous row installed 2.2.0, so the old program is put back to make this row's
        // install visible.
        test::write_text(program, "#!solvarine 2.1.0\n");
        // Taken after the old program is written back, so a difference below comes from the
        // install alone.
        const ino_t old_inode = inode_of(program);
        const std::string release = publish("2.2.0", c.legacy, c.notes_member);

        const UpdateOutcome outcome = update_and_report(settings(), true);
        ASSERT_TRUE(outcome.ok()) << outcome.rejection;
        EXPECT_EQ(json_text(outcome.result), c.expected);
        // Compared inside EXPECT_TRUE so that a failure does not print two texts of 300,000 bytes.
        EXPECT_TRUE(read_text(program) == release);
        // Renamed over the old file (a new inode), with the old mode, and
        // no temporary file left behind.
        EXPECT_NE(inode_of(program), old_inode);
        EXPECT_EQ(fs::status(program).permissions(), static_cast<fs::perms>(kProgramMode));
        EXPECT_EQ(folder_names(program_folder), std::set<std::string>{"solvarine"});
    }
}

TEST_F(UpdateFlow, TwoChecksAtOnceEachInstallTheWholeRelease) {
    // The start-up check and a click may overlap: both finish, and the
    // program file is one whole release afterwards.
    const std::string release = publish("2.2.0");
    UpdateOutcome first;
    // Writes first from the other thread, so first may be read only after the join.
    std::thread other([&] { first = update_and_report(settings(), false); });
    const UpdateOutcome second = update_and_report(settings(), true);
    other.join();
    // Both must report an install, whichever ends first; the later one puts the same bytes in
    // place again.
    EXPECT_EQ(first.result["status"], "installed") << first.rejection;
    EXPECT_EQ(second.result["status"], "installed") << second.rejection;
    EXPECT_TRUE(read_text(program) == release);
    EXPECT_EQ(folder_names(program_folder), std::set<std::string>{"solvarine"});
}

TEST_F(UpdateFlow, RedirectsOfFeedAndDownloadAreFollowed) {
    const std::string release = publish("2.3.1");
    // The feed moves by a relative address, the release by an absolute one.
    FeedReply manifest{200, "", "", ""};
    {
        const std::string signature = pki->release_key.sign(release);
        // The manifest names the redirecting address, while the signature is over the bytes at the
        // end of the redirect.
        manifest.body = manifest_text("2.3.1", feed->url("/download/latest"), signature);
    }
    feed->serve("/v2/latest.json", manifest);
    // Replaces the manifest that publish() put here. The check now goes from /latest.json to
    // /v2/latest.json, then to /download/latest and on to /releases/solvarine.
    feed->serve("/latest.json", FeedReply{302, "", "/v2/latest.json", ""});
    feed->serve("/download/latest", FeedReply{301, "", feed->url("/releases/solvarine", "127.0.0.1"), ""});

    const UpdateOutcome outcome = update_and_report(settings(), true);
    ASSERT_TRUE(outcome.ok()) << outcome.rejection;
    EXPECT_EQ(outcome.result["status"], "installed");
    EXPECT_EQ(outcome.result["version"], "2.3.1");
    EXPECT_TRUE(read_text(program) == release);
}

TEST_F(UpdateFlow, DownloadEndsWhereItsReplySaysAndNoLater) {
    struct Case {
        const char* name;
        std::string extra;
        bool announce_length;
        bool tls_goodbye;
    };
    // In the first row the 4096 extra bytes must stay out of the file, or the signature would not
    // match. In the others the close marks the end, even without the TLS closing message; a
    // release cut short would still fail its signature.
    const Case cases[] = {
        {"bytes beyond the announced length", std::string(4096, 'X'), true, true},
        {"no length, ended by the connection", "", false, true},
        {"no length, connection dropped without a TLS goodbye", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_text(program, "#!solvarine 2.1.0\n");
        const std::string release = publish("2.2.0");
        // Overrides the plain reply from publish() for the same bytes, so the manifest and its
        // signature still fit.
        feed->serve("/releases/solvarine", FeedReply{200, release, "", c.extra, c.announce_length, c.tls_goodbye});

        const UpdateOutcome outcome = update_and_report(settings(), true);
        ASSERT_TRUE(outcome.ok()) << outcome.rejection;
        EXPECT_TRUE(read_text(program) == release);
    }
}

// Up to the point where a download is chosen, a failure is an ordinary result: ok() is true and
// the status is "error". Failures of the download itself are rejections, tested further down.
TEST_F(UpdateFlow, FeedThatCannotBeReadAnswersError) {
    FeedServer stranger(pki->stranger_certificate);
    FeedServer misnamed(pki->misnamed_certificate);
    boost::asio::io_context ioc;
    // Accepts connections (the kernel does) but never says a word.
    boost::asio::ip::tcp::acceptor silent(
        ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));

    const FlowCase cases[] = {
        {"unreachable",
         [](UpdaterSettings& s) { s.feed_url = "https://127.0.0.1:" + std::to_string(test::unused_port()) + "/l"; },
         "couldn't connect to 127.0.0.1:"},
        {"unknown authority", [&](UpdaterSettings& s) { s.feed_url = stranger.url("/latest.json"); },
         "couldn't verify the certificate of localhost"},
        {"certificate for another name", [&](UpdaterSettings& s) { s.feed_url = misnamed.url("/latest.json"); },
         "couldn't verify the certificate of localhost (hostname mismatch)"},
        {"silent server",
         [&](UpdaterSettings& s) {
             s.feed_url = "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/latest.json";
             // The kernel completes the TCP connection to the silent port, so this limit has to
             // cover the TLS handshake too, not just the connect.
             s.connect_timeout = std::chrono::milliseconds(200);
         },
         "timed out"},
        {"missing manifest", [&](UpdaterSettings& s) { s.feed_url = feed->url("/nothing.json"); },
         "/nothing.json answered HTTP 404"},
        {"not JSON", [&](UpdaterSettings&) { feed->serve("/latest.json", FeedReply{200, "<html>", "", ""}); },
         "the release manifest is not a JSON object"},
        {"bad version",
         [&](UpdaterSettings&) {
             feed->serve("/latest.json", FeedReply{200, R"({"version":"2.x","platforms":{}})", "", ""});
         },
         "version \"2.x\" is not a version number"},
        {"newer release without this platform",
         [&](UpdaterSettings&) {
             // The version is newer, so unlike in the test for current releases a platform entry
             // is needed, and the one given is for another platform.
             feed->serve("/latest.json",
                         FeedReply{200, R"({"version":"2.2.0","platforms":{"windows-x86_64":{}}})", "", ""});
         },
         "no download for linux-x86_64"},
        {"manifest too large",
         [&](UpdaterSettings& s) {
             // The reply is 5002 bytes of valid JSON, 5000 spaces and "{}", so the size limit is
             // the reason to refuse it.
             s.manifest_limit = 1000;
             feed->serve("/latest.json", FeedReply{200, std::string(5000, ' ') + "{}", "", ""});
         },
         "the release manifest is larger than 1000 bytes"},
        {"redirect loop", [&](UpdaterSettings&) { feed->serve("/latest.json", FeedReply{302, "", "/latest.json", ""}); },
         "too many redirects"},
        {"redirect to plain http",
         [&](UpdaterSettings&) {
             // The expected text is about the scheme, which shows the address was turned down for
             // that and not for a failed connection.
             feed->serve("/latest.json", FeedReply{307, "", "http://127.0.0.1:1/latest.json", ""});
         },
         "is not an https:// address"},
    };
    // The rows share one feed, and those that depend on /latest.json there set it themselves.
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateOutcome outcome = run_arranged(c);
        ASSERT_TRUE(outcome.ok()) << outcome.rejection;
        EXPECT_EQ(outcome.result.size(), 2u) << json_text(outcome.result);  // "message" and "status" only
        EXPECT_EQ(outcome.result["status"], "error");
        const std::string message = outcome.result["message"];
        EXPECT_TRUE(message.starts_with("Couldn't check for updates: ")) << message;
        EXPECT_NE(message.find(c.error), std::string::npos) << message;
    }
    expect_untouched();
}

// Compares the descriptors a child would inherit before a fetch with those during one that hangs
// in its TLS handshake. A fetch socket without close-on-exec would appear as a difference. The
// test's own sockets are opened with that flag and so stay out of the count.
TEST(HttpsGet, ChildProcessesGetNoConnectionToTheFeed) {
    // Must be taken before the fetch starts, as the baseline.
    const auto before = test::descriptors_a_child_inherits();
    // A feed that takes the connection and never says a word.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    // The port stays 0 from the initialisation, so the kernel chooses one and getsockname reads it
    // back.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json";

    HttpsGetResult result;
    // Needs its own thread, because the call blocks in the handshake until the connection is
    // closed below. The result may be read only after the join.
    std::thread fetch([&] { result = https_get(url, HttpsGetOptions{}); });
    int connection = -1;
    // EXPECT rather than ASSERT: returning here would destroy a thread not yet joined, which ends
    // the whole program.
    EXPECT_TRUE(test::wait_until("the fetch to connect", [&] {
        // The listener is non-blocking, so this gives -1 until the fetch has connected and can be
        // polled.
        connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        return connection >= 0;
    }));
    // Has to come before the close below, while the fetch still holds its connection open.
    EXPECT_EQ(test::descriptors_a_child_inherits(), before);
    if (connection >= 0) ::close(connection);  // ends the fetch's TLS handshake
    fetch.join();
    ::close(listener);
    EXPECT_FALSE(result.ok());
}

// Here the manifest is readable and offers a newer release, so a failure is a rejection with ok()
// false. Each row must also leave the installed program as it was.
TEST_F(UpdateFlow, ReleaseThatFailsVerificationOrDownloadIsRejected) {
    const auto manifest_with = [&](const std::string& url, const std::string& signature) {
        feed->serve("/latest.json", FeedReply{200, manifest_text("2.2.0", url, signature), "", ""});
    };
    const std::string release_url = feed->url("/releases/solvarine", "127.0.0.1");
    const FlowCase cases[] = {
        {"signed with another key",
         [&](UpdaterSettings&) {
             const std::string release = release_program("2.2.0");
             feed->serve("/releases/solvarine", FeedReply{200, release, "", ""});
             // A valid signature over the very bytes served, but made with a key the settings do
             // not hold.
             manifest_with(release_url, pki->other_key.sign(release));
         },
         "the update was signed with another key (key id "},
        {"a flipped byte in the download",
         [&](UpdaterSettings&) {
             std::string release = publish("2.2.0");
             // Changed after publish(), so the manifest still carries the signature of the
             // original. The size stays the same, which leaves the signature to catch it.
             release[release.size() / 2] ^= 0x01;
             feed->serve("/releases/solvarine", FeedReply{200, release, "", ""});
         },
         "the update's signature does not match the downloaded file"},
        {"a flipped byte in a legacy-signed download",
         [&](UpdaterSettings&) {
             std::string release = publish("2.2.0", true);
             // A legacy signature covers the file itself and not its hash, so this goes through
             // the other way of verifying.
             release[0] ^= 0x20;
             feed->serve("/releases/solvarine", FeedReply{200, release, "", ""});
         },
         "the update's signature does not match the downloaded file"},
        {"a tampered trusted comment",
         [&](UpdaterSettings&) {
             const std::string release = release_program("2.2.0");
             feed->serve("/releases/solvarine", FeedReply{200, release, "", ""});
             // The signature file is decoded to edit its comment and encoded again below. The
             // signature over the release remains valid; minisign's second signature, which covers
             // the trusted comment, is what no longer fits.
             std::string signature_file =
                 test::decode_base64_text(pki->release_key.sign(release, false, "timestamp:1\tfile:solvarine"));
             const auto at = signature_file.find("timestamp:1");
             // "timestamp:1" is 11 characters long and so is its replacement, so the rest of the
             // file does not shift.
             signature_file.replace(at, 11, "timestamp:2");
             manifest_with(release_url, test::base64_text(signature_file));
         },
         "the trusted comment of the update's signature has been altered"},
        {"a signature that is not base64",
         [&](UpdaterSettings&) {
             feed->serve("/releases/solvarine", FeedReply{200, release_program("2.2.0"), "", ""});
             manifest_with(release_url, "not*base64");
         },
         "the update's signature is not base64 text"},
        {"a download larger than allowed",
         [&](UpdaterSettings& s) {
             publish("2.2.0");
             // The release is a little over 300,000 bytes, three times this limit.
             s.download_limit = 100'000;
         },
         "the update is larger than 100000 bytes"},
        {"a download of unannounced length larger than allowed",
         [&](UpdaterSettings& s) {
             const std::string release = publish("2.2.0");
             // With no length announced, the limit can be applied only to the bytes as they
             // arrive.
             feed->serve("/releases/solvarine", FeedReply{200, release, "", "", false, true});
             s.download_limit = 100'000;
         },
         "the update is larger than 100000 bytes"},
        {"a download that is missing",
         [&](UpdaterSettings&) {
             // The signature is over other data, which does not matter here because the download
             // fails before there is anything to verify.
             manifest_with(feed->url("/releases/gone"), pki->release_key.sign("x"));
         },
         "/releases/gone answered HTTP 404"},
        {"a download over plain http",
         [&](UpdaterSettings&) {
             manifest_with("http://127.0.0.1:1/solvarine", pki->release_key.sign("x"));
         },
         "is not an https:// address"},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateOutcome outcome = run_arranged(c);
        ASSERT_FALSE(outcome.ok()) << json_text(outcome.result);
        EXPECT_TRUE(outcome.rejection.starts_with("Couldn't install the update: ")) << outcome.rejection;
        EXPECT_NE(outcome.rejection.find(c.error), std::string::npos) << outcome.rejection;
        expect_untouched();
    }
}

TEST_F(UpdateFlow, UnwritableFolderRejectsWithTheReason) {
    publish("2.2.0");
    // Read and search rights but no write, so the updater can still look at the program but cannot
    // create a file beside it.
    fs::permissions(program_folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    UpdateOutcome outcome;
    {
        // Without this, a test run as root would write to the folder in spite of its mode. The
        // block ends before the mode is restored, so the overrides are held back for the update
        // alone.
        WithoutPermissionOverrides ordinary_user;
        outcome = update_and_report(settings(), true);
    }
    // Comes before the assertions because ASSERT_FALSE can leave the test early, and a folder
    // without write permission could not be emptied by an ordinary user.
    fs::permissions(program_folder, fs::perms::owner_all);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.rejection, "Couldn't install the update: can't create a file in " + program_folder.string() +
                                     ": Permission denied");
    expect_untouched();
}

TEST_F(UpdateFlow, UnusableSettingsRejectBeforeAnythingIsFetched) {
    // The first row gives the bare key line where the setting expects the base64 text of the whole
    // key file, as ReleaseSigner::public_key() returns it.
    const FlowCase cases[] = {
        {"a bare key line", [](UpdaterSettings& s) { s.public_key = "RWTv39kQ6w2dw1TJcWkbq9IaIrHBwcYffJdB74/rwwwWFqXCo0ZNRx4X"; },
         "The updater can't be set up: the update public key is not a minisign public key file."},
        {"a plain http feed", [](UpdaterSettings& s) { s.feed_url = "http://127.0.0.1/latest.json"; },
         "The updater can't be set up: the feed address \"http://127.0.0.1/latest.json\" is not an https:// "
         "address."},
    };
    // A valid newer release is on offer, so the zero request count below shows that the settings
    // were checked before any fetch.
    publish("2.2.0");
    for (const FlowCase& c : cases) EXPECT_EQ(run_arranged(c).rejection, c.error) << c.name;
    EXPECT_EQ(feed->requests(), 0);
    expect_untouched();
}

TEST_F(UpdateFlow, UpdateThreadInstallsQuietlyAfterItsDelay) {
    const std::string release = publish("2.2.0");
    testing::internal::CaptureStdout();
    // Runs on this thread and returns when the install is done, so the file can be read straight
    // afterwards.
    auto_update_check(settings(), std::chrono::milliseconds(10));
    // Also ends the capture, which has to happen before another one can start.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(read_text(program) == release);
}

}  // namespace
}  // namespace sv
