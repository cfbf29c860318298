// The pure parts of the update check: versions, addresses, the manifest and
// the public key setting.

#include <gtest/gtest.h>

#include "update/minisign.h"
#include "update/release_manifest.h"
#include "update/update_settings.h"
#include "update/web_address.h"

namespace sv {
namespace {

TEST(UpdateVersions, DottedNumbersCompareNumerically) {
    struct Case {
        const char* candidate;
        const char* running;
        bool newer;
    };
    const Case cases[] = {
        {"2.1.1", "2.1.0", true},  {"2.10.0", "2.9.9", true}, {"3", "2.99.99", true},   {"v2.2.0", "2.1.0", true},
        {"2.1.0", "2.1.0", false}, {"2.1", "2.1.0", false},   {"2.1.0.0", "2.1", false}, {"2.0.10", "2.1.0", false},
        {"2.1.0.1", "2.1.0", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_newer_version(c.candidate, c.running), c.newer) << c.candidate << " vs " << c.running;
    }
    // Each of these must be refused whole, not read up to the first bad character. The last one is
    // all digits but too large for a 64-bit integer, so overflow has to count as a parse failure.
    for (const char* bad : {"", "2..1", "2.1.", "2.1.0-beta", "two", "2.1.0 ", "-1.0", "+1.0", "99999999999999999999999"}) {
        EXPECT_FALSE(version_numbers(bad)) << bad;
    }
}

TEST(UpdateAddresses, HttpsAddressesSplitAndOthersAreRefused) {
    const auto plain = parse_https_address("HTTPS://Updates.Example.com/desktop/latest.json?x=1#top");
    // ASSERT rather than EXPECT, because the lines below dereference the result and must not run
    // when parsing failed.
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, "updates.example.com");
    EXPECT_EQ(plain->port, 443);
    // The query stays in the target, but the fragment is dropped because it is never sent to a
    // server.
    EXPECT_EQ(plain->target, "/desktop/latest.json?x=1");
    EXPECT_EQ(plain->host_header(), "updates.example.com");

    const auto v6 = parse_https_address("https://[::1]:8443");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->target, "/");
    // The host is stored without brackets, and the header puts them back so the colons of the
    // address can't be confused with the one before the port. The port appears here because 8443
    // isn't the default; the 443 above is left out.
    EXPECT_EQ(v6->host_header(), "[::1]:8443");

    // Besides other schemes, this covers empty hosts, ports outside 1 to 65535, trailing
    // characters after the port, user names and an unclosed bracket.
    for (const char* bad : {"http://example.com/latest.json", "https://", "https://:443/x", "https://host:0/",
                            "https://host:70000/", "https://host:44x/", "https://user@host/", "ftp://host/",
                            "https://[::1/"}) {
        EXPECT_FALSE(parse_https_address(bad)) << bad;
    }
}

TEST(UpdateAddresses, RedirectLocationsResolveAgainstTheRequest) {
    // The port, the directory and the query each matter: next.json keeps the first two but
    // replaces latest.json together with its ?channel=1.
    const char* base = "https://feed.example:8443/desktop/stable/latest.json?channel=1";
    struct Case {
        const char* location;
        const char* expected;
    };
    const Case cases[] = {
        {"https://cdn.example/file.bin", "https://cdn.example/file.bin"},
        {"//cdn.example/file.bin", "https://cdn.example/file.bin"},
        {"/v2/latest.json", "https://feed.example:8443/v2/latest.json"},
        {"next.json", "https://feed.example:8443/desktop/stable/next.json"},
        {"http://plain.example/x", "http://plain.example/x"},
    };
    // A plain http location comes back unchanged, so resolving doesn't enforce https. A caller has
    // to pass the result through parse_https_address, which refuses it.
    for (const Case& c : cases) EXPECT_EQ(resolve_location(base, c.location), c.expected) << c.location;
}

TEST(UpdateManifest, OptionalFieldsAndTheirErrors) {
    // The empty windows-x86_64 entry does no harm here, since only the entry picked for the
    // download has to be complete. Null notes read as empty text, and the leading v is removed
    // from the version.
    const auto full = parse_release_manifest(R"({"version":"v2.2.0","notes":null,
        "platforms":{"linux-x86_64":{"url":"https://h/s","signature":"c2ln"},"windows-x86_64":{}}})");
    ASSERT_TRUE(full.ok()) << full.error;
    EXPECT_EQ(full.manifest.version, "2.2.0");
    EXPECT_EQ(full.manifest.notes, "");
    ASSERT_TRUE(full.manifest.download);
    EXPECT_EQ(full.manifest.download->url, "https://h/s");

    const auto other_platform_only = parse_release_manifest(R"({"version":"2.2.0","platforms":{"darwin-x86_64":{}}})");
    ASSERT_TRUE(other_platform_only.ok());
    // A manifest without an entry for this platform is still valid, so ok() alone doesn't mean
    // there is something to download.
    EXPECT_FALSE(other_platform_only.manifest.download);

    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"[1]", "not a JSON object"},
        {R"({"version":2,"platforms":{}})", "no \"version\""},
        {R"({"version":"2.2.0","notes":5,"platforms":{}})", "must be texts"},
        {R"({"version":"2.2.0"})", "no \"platforms\""},
        {R"({"version":"2.2.0","platforms":{"linux-x86_64":{"url":"https://h/s"}}})", "needs a \"url\" and a"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_release_manifest(c.text);
        // Matching a fragment leaves the wording free to change around it. A manifest that parses
        // by mistake fails too, as its empty error contains none of the fragments.
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.text << " gave: " << parsed.error;
    }
}

TEST(UpdatePublicKey, TheBuiltInKeyIsUsableAndMalformedKeysAreNot) {
    const auto built_in = parse_minisign_public_key(default_updater_settings().public_key);
    EXPECT_TRUE(built_in.ok()) << built_in.error;
    EXPECT_EQ(default_updater_settings().public_key.size(), 152u);

    // The key line alone, a signature file, and text that is not base64.
    const char* key_line_only = "UldUdjM5a1E2dzJkdzFUSmNXa2JxOUlhSXJIQndjWWZmSmRCNzQvcnd3d1dGcVhDbzBaTlJ4NFgK";
    const char* signature_lines =
        "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUlVRdXM1K1pYUlIzNWlzeTVYSytyYzN6ME80RTI4aTY4Z3dpN01PUllkOUVYUE1rVS91eERJYlptcDFD"
        "UXdFWS9LU3Z6MjN1T1JMMDQ5VGZPWDQ5ZnRick94VjlNUXpuZ1FNPQo=";
    for (const char* bad : {"", key_line_only, signature_lines, "not base64!"}) {
        EXPECT_FALSE(parse_minisign_public_key(bad).ok()) << bad;
    }
}

}  // namespace
}  // namespace sv
