/*
 * Checks how settings text is read, written and kept on disk. The first tests hand texts straight
 * to parse_disk_config and write_disk_config, with no file involved, and pin down which forms are
 * refused, which are accepted and the exact bytes written. The SettingsFile tests go through
 * save_config and load_config on a config.json in a temporary folder: one state saves or a text is
 * planted, then a state is loaded and its parts are inspected. The order matters there, above all
 * for the secret, which is sealed with a key file lying beside config.json, so swapping or
 * removing that key between save and load changes what comes back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "library/settings_file.h"
#include "library/settings_json.h"
#include "platform/secret_box.h"
#include "test_support/temp_dir.h"

namespace sv {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Compared byte for byte, so the two-space indent, the member order, the empty list and map on one
// line and the missing newline at the end are all part of the format.
const char* const kEmptyFile =
    "{\n"
    "  \"media_folders\": [],\n"
    "  \"albums\": [],\n"
    "  \"tv_access\": {},\n"
    "  \"remote\": {\n"
    "    \"api\": \"\",\n"
    "    \"accountId\": \"\",\n"
    "    \"accountSecret\": \"\",\n"
    "    \"sharing\": false,\n"
    "    \"relay\": \"\",\n"
    "    \"email\": \"\"\n"
    "  }\n"
    "}";

// One fault anywhere refuses everything: no partly filled config comes back, and the error text
// must say something.
TEST(SettingsReader, RefusesTheWholeFile) {
    struct Case {
        const char* why;
        std::string text;
    };
    // Several cases sit just past a limit. The largest signed 64-bit number is 9223372036854775807
    // and the smallest -9223372036854775808, so both "created" bounds miss by one. 1e9 is a whole
    // number but is refused for its notation. A remote record has six values, so an array of seven
    // is refused. The value of an unknown member is skipped, yet it must still be valid JSON.
    const Case cases[] = {
        {"empty text", ""},
        {"not JSON", "media_folders"},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"trailing text", "{} x"},
        {"second value", "{}{}"},
        {"invalid UTF-8", "{\"remote\":{\"email\":\"a\xFF\"}}"},
        {"top level not a record", "\"text\""},
        {"null top level", "null"},
        {"null remote", "{\"remote\":null}"},
        {"null folders", "{\"media_folders\":null}"},
        {"null inside a record", "{\"remote\":{\"email\":null}}"},
        {"null list item", "{\"media_folders\":[null]}"},
        {"repeated member", "{\"albums\":[],\"albums\":[]}"},
        {"repeated member in a record", "{\"remote\":{\"api\":\"a\",\"api\":\"b\"}}"},
        {"sharing as text", "{\"remote\":{\"sharing\":\"true\"}}"},
        {"folder not a text", "{\"media_folders\":[1]}"},
        {"folders not a list", "{\"media_folders\":\"/home\"}"},
        {"album without name", "{\"albums\":[{\"id\":\"x\"}]}"},
        {"album without id", "{\"albums\":[{\"name\":\"x\"}]}"},
        {"album array too short", "{\"albums\":[[\"x\"]]}"},
        {"created with a fraction", "{\"albums\":[{\"id\":\"x\",\"name\":\"n\",\"created\":1.5}]}"},
        {"created with an exponent", "{\"albums\":[{\"id\":\"x\",\"name\":\"n\",\"created\":1e9}]}"},
        {"created too large", "{\"albums\":[{\"id\":\"x\",\"name\":\"n\",\"created\":9223372036854775808}]}"},
        {"created too small", "{\"albums\":[{\"id\":\"x\",\"name\":\"n\",\"created\":-9223372036854775809}]}"},
        {"bad television entry", "{\"tv_access\":{\"10.0.0.2\":{\"mode\":3}}}"},
        {"television entry null", "{\"tv_access\":{\"10.0.0.2\":null}}"},
        {"tv_access as a list", "{\"tv_access\":[]}"},
        {"surplus array values", "{\"remote\":[\"\",\"\",\"\",false,\"\",\"\",\"extra\"]}"},
        {"bad unknown member", "{\"other\":[1,}"},
    };
    for (const auto& c : cases) {
        const ParsedConfig parsed = parse_disk_config(c.text);
        EXPECT_FALSE(parsed.config) << c.why;
        EXPECT_FALSE(parsed.error.empty()) << c.why;
    }
}

// Member names are matched by exact case, so "Media_Folders" counts as unknown and is ignored.
// Unknown members may repeat and may hold null, which known ones may not. A record may also be
// written as an array of its values in field order, and white space around the whole text is
// allowed.
TEST(SettingsReader, AcceptsTheFormsTheFileMayTake) {
    const ParsedConfig parsed = parse_disk_config(
        " {\"Media_Folders\":[\"ignored\"],\"other\":{\"x\":[1,2,null]},\"other\":1,"
        "\"media_folders\":[\"/a\",\"/b\"],"
        "\"albums\":[{\"id\":\"i\",\"name\":\"n\",\"created\":-5,\"extra\":true},[\"j\",\"m\",[\"/f\"]]],"
        "\"tv_access\":{\"10.0.0.2\":{},\"10.0.0.3\":{\"mode\":\"all\"},\"10.0.0.3\":[\"custom\",[\"i\"]]},"
        "\"remote\":{\"sharing\":true,\"email\":\"e\"}}\r\n\t ");
    // Must stop the test here on failure, because the next line dereferences the optional.
    ASSERT_TRUE(parsed.config) << parsed.error;
    const DiskConfig& c = *parsed.config;
    EXPECT_EQ(c.media_folders, (std::vector<std::string>{"/a", "/b"}));
    ASSERT_EQ(c.albums.size(), 2u);
    EXPECT_EQ(c.albums[0], (Album{"i", "n", {}, {}, -5}));
    // Came from the array form: "j", "m" and ["/f"] fill id, name and folders, and the values left
    // out, files and created, take their defaults.
    EXPECT_EQ(c.albums[1], (Album{"j", "m", {"/f"}, {}, 0}));
    EXPECT_EQ(c.tv_access.at("10.0.0.2"), TvAccess{});  // empty entry: mode "all"
    EXPECT_EQ(c.tv_access.at("10.0.0.3"), (TvAccess{"custom", {"i"}, {}}));  // later entry wins
    EXPECT_TRUE(c.remote.sharing);
    EXPECT_EQ(c.remote.email, "e");

    // Absent members are no fault, unlike null ones: an empty record gives the default settings.
    const ParsedConfig empty = parse_disk_config("{}");
    ASSERT_TRUE(empty.config);
    EXPECT_EQ(*empty.config, DiskConfig{});
}

TEST(SettingsWriter, EmptySettingsAreTheThirteenLines) {
    EXPECT_EQ(write_disk_config(DiskConfig{}), kEmptyFile);
}

TEST(SettingsWriter, WritesRecordsInOrderAndReadsBack) {
    DiskConfig config;
    // The accented letter must come out as its raw UTF-8 bytes, while the quotes and the backslash
    // must be escaped. The escape \xA9 ends before "os" only because "o" is no hex digit.
    config.media_folders = {"/home/me/Vid\xC3\xA9os", "/media/usb \"x\"\\y"};
    config.albums = {Album{"id1", "Trip <b>", {"/home/me/Trip"}, {"f1", "f2"}, 1700000000}};
    config.tv_access["192.168.1.7"] = TvAccess{"custom", {"id1"}, {}};
    // write_disk_config puts the secret into the text as it stands; the sealing shows only in
    // files written by save_config.
    config.remote = RemoteConfig{"https://api.example", "acc", "s3cret", true, "", "me@example.com"};

    const std::string text = write_disk_config(config);
    EXPECT_EQ(text,
              "{\n"
              "  \"media_folders\": [\n"
              "    \"/home/me/Vid\xC3\xA9os\",\n"
              "    \"/media/usb \\\"x\\\"\\\\y\"\n"
              "  ],\n"
              "  \"albums\": [\n"
              "    {\n"
              "      \"id\": \"id1\",\n"
              "      \"name\": \"Trip <b>\",\n"
              "      \"folders\": [\n"
              "        \"/home/me/Trip\"\n"
              "      ],\n"
              "      \"files\": [\n"
              "        \"f1\",\n"
              "        \"f2\"\n"
              "      ],\n"
              "      \"created\": 1700000000\n"
              "    }\n"
              "  ],\n"
              "  \"tv_access\": {\n"
              "    \"192.168.1.7\": {\n"
              "      \"mode\": \"custom\",\n"
              "      \"albums\": [\n"
              "        \"id1\"\n"
              "      ],\n"
              "      \"folders\": []\n"
              "    }\n"
              "  },\n"
              "  \"remote\": {\n"
              "    \"api\": \"https://api.example\",\n"
              "    \"accountId\": \"acc\",\n"
              "    \"accountSecret\": \"s3cret\",\n"
              "    \"sharing\": true,\n"
              "    \"relay\": \"\",\n"
              "    \"email\": \"me@example.com\"\n"
              "  }\n"
              "}");
    const ParsedConfig back = parse_disk_config(text);
    ASSERT_TRUE(back.config) << back.error;
    EXPECT_EQ(*back.config, config);
}

// Gives a test its own folder and a state pointing into it. No config.json exists until the test
// writes or saves one.
class SettingsFile : public ::testing::Test {
protected:
    TempDir dir;
    LibraryState state;

    void SetUp() override { state.config_path = dir / "config.json"; }

    // Built from scratch, not copied from state, so whatever a test finds in it after load_config
    // was read from the file.
    LibraryState fresh_state() const {
        LibraryState s;
        s.config_path = state.config_path;
        return s;
    }
};

TEST_F(SettingsFile, MissingFileGivesEmptySettingsAndWritesNothing) {
    load_config(state);
    EXPECT_TRUE(state.folders->snapshot().empty());
    EXPECT_FALSE(std::filesystem::exists(state.config_path));
}

// Of three listed paths one does not exist, one is a folder and one is a plain file; only the
// folder survives. A vanished folder does not make the file invalid, so the album still loads.
TEST_F(SettingsFile, DropsMissingFoldersButKeepsTheRest) {
    std::filesystem::create_directory(dir / "kept");
    write_text(dir / "a-file", "x");
    // The paths go into the JSON unescaped, which works as long as the temporary folder's path
    // holds no quote or backslash.
    write_text(state.config_path, "{\"media_folders\":[\"" + (dir / "gone").string() + "\",\"" +
                                      (dir / "kept").string() + "\",\"" + (dir / "a-file").string() +
                                      "\"],\"albums\":[{\"id\":\"i\",\"name\":\"n\"}]}");
    const std::string before = read_text(state.config_path);
    load_config(state);
    EXPECT_EQ(state.folders->snapshot(), std::vector<std::string>{(dir / "kept").string()});
    EXPECT_EQ(state.albums->snapshot().size(), 1u);
    EXPECT_EQ(read_text(state.config_path), before);  // not rewritten on load

    // Even when no listed folder is left, the television entry and the remote settings must load.
    LibraryState none = fresh_state();
    write_text(state.config_path, "{\"media_folders\":[\"" + (dir / "gone").string() +
                                      "\"],\"tv_access\":{\"10.0.0.9\":{}},\"remote\":{\"email\":\"e\"}}");
    load_config(none);
    EXPECT_TRUE(none.folders->snapshot().empty());
    EXPECT_EQ(none.tv_access->snapshot().size(), 1u);
    EXPECT_EQ(none.remote->snapshot().email, "e");
}

// The album lacks its name, which refuses the whole file, so even the well-formed email is not
// taken over. Loading copies the text to config.json.bad and leaves the original in place.
TEST_F(SettingsFile, InvalidFileIsKeptAsideAndReplacedByTheNextSave) {
    const std::string broken = "{\"albums\":[{\"id\":\"x\"}], \"remote\":{\"email\":\"keep me\"}}";
    write_text(state.config_path, broken);
    load_config(state);
    EXPECT_TRUE(state.albums->snapshot().empty());
    EXPECT_EQ(state.remote->snapshot(), RemoteConfig{});
    EXPECT_EQ(read_text(dir / "config.json.bad"), broken);
    EXPECT_EQ(read_text(state.config_path), broken);

    // The save overwrites config.json with the empty settings; from then on the .bad copy alone
    // holds the old text.
    save_config(state);
    EXPECT_EQ(read_text(state.config_path), kEmptyFile);
    EXPECT_EQ(read_text(dir / "config.json.bad"), broken);
}

TEST_F(SettingsFile, SaveWritesPrivateFileAndRoundTrips) {
    // Has to exist on disk, or load_config would drop it and the comparison of the folders would
    // fail. The "/x" in the television entry is not checked that way.
    std::filesystem::create_directory(dir / "Photos");
    state.folders->replace({(dir / "Photos").string()});
    state.albums->replace({Album{"a", "Summer", {}, {"f"}, 42}});
    state.tv_access->replace({{"192.168.0.4", TvAccess{"custom", {"a"}, {"/x"}}}});
    state.remote->replace(RemoteConfig{"", "acct", "", false, "wss://relay", ""});
    save_config(state);

    struct stat info {};
    ASSERT_EQ(stat(state.config_path.c_str(), &info), 0);
    // The mask strips the file-type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    LibraryState loaded = fresh_state();
    load_config(loaded);
    EXPECT_EQ(loaded.folders->snapshot(), state.folders->snapshot());
    EXPECT_EQ(loaded.albums->snapshot(), state.albums->snapshot());
    EXPECT_EQ(loaded.tv_access->snapshot(), state.tv_access->snapshot());
    EXPECT_EQ(loaded.remote->snapshot(), state.remote->snapshot());
}

TEST_F(SettingsFile, SecretIsStoredProtectedAndPlainSecretsStillLoad) {
    const std::string secret = "account-secret-\xE2\x9C\x93";
    RemoteConfig remote;
    remote.accountId = "acct";
    remote.accountSecret = secret;
    state.remote->replace(remote);
    save_config(state);

    const std::string text = read_text(state.config_path);
    // Looks for the ASCII part alone, so a secret in the clear would be found even if the check
    // mark after it were written as an escape.
    EXPECT_EQ(text.find("account-secret"), std::string::npos);
    EXPECT_NE(text.find(std::string(kProtectedPrefix)), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat((dir / kSecretKeyFileName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    LibraryState loaded = fresh_state();
    load_config(loaded);
    EXPECT_EQ(loaded.remote->snapshot().accountSecret, secret);

    // A file written with the secret in the clear still loads it, and the
    // next save protects it.
    write_text(state.config_path, "{\"remote\":{\"accountId\":\"acct\",\"accountSecret\":\"plain-one\"}}");
    LibraryState plain = fresh_state();
    load_config(plain);
    EXPECT_EQ(plain.remote->snapshot().accountSecret, "plain-one");
    save_config(plain);
    EXPECT_EQ(read_text(state.config_path).find("plain-one"), std::string::npos);

    // A protected value that will not open (another user's key) loads as
    // the empty text: the account is simply unlinked.
    std::filesystem::remove(dir / kSecretKeyFileName);
    // The file now holds the value sealed by the save above, whose key has just been removed.
    LibraryState other = fresh_state();
    load_config(other);
    EXPECT_EQ(other.remote->snapshot().accountSecret, "");
}

// A stored secret that will not open here (its key was replaced) is kept in
// the file through every save while its account stays, so putting the right
// key back brings the link back; signing out clears it.
TEST_F(SettingsFile, SecretThatWillNotOpenIsKeptUntilSignOut) {
    state.remote->replace(RemoteConfig{"", "acct", "s3cret", true, "", "me@example.com"});
    save_config(state);
    // Reads the file anew at each call, so it shows what the latest save left there.
    const auto stored_text = [&] {
        return Json::parse(read_text(state.config_path))["remote"]["accountSecret"].get<std::string>();
    };
    const std::string sealed = stored_text();
    const std::string right_key = read_text(dir / kSecretKeyFileName);
    // Here the key is replaced, not removed as in the test before.
    write_text(dir / kSecretKeyFileName, std::string(32, 'k'));

    LibraryState other = fresh_state();
    load_config(other);
    EXPECT_EQ(other.remote->snapshot().accountSecret, "");
    // Memory now holds an empty secret while the account id is still "acct". A save that simply
    // wrote what is in memory would wipe the sealed value.
    other.remote->write([](RemoteConfig& remote) { remote.email = "new@example.com"; });
    save_config(other);
    EXPECT_EQ(stored_text(), sealed);

    write_text(dir / kSecretKeyFileName, right_key);
    // A new state is needed because other keeps the empty secret it loaded under the wrong key.
    LibraryState restored = fresh_state();
    load_config(restored);
    EXPECT_EQ(restored.remote->snapshot().accountSecret, "s3cret");

    // Emptying the whole record also clears the account id, so the next save no longer holds on to
    // the sealed value.
    other.remote->write([](RemoteConfig& remote) { remote = RemoteConfig{}; });
    save_config(other);
    EXPECT_EQ(stored_text(), "");
}

// This form differs from the file's: compact, with the members in alphabetical order, where the
// file puts mode first. Empty lists are still written.
TEST(SettingsHelpers, TvAccessJsonHasSortedMembers) {
    EXPECT_EQ(json_text(tv_access_json(TvAccess{"custom", {"a1"}, {"/p"}})),
              "{\"albums\":[\"a1\"],\"folders\":[\"/p\"],\"mode\":\"custom\"}");
    EXPECT_EQ(json_text(tv_access_json(TvAccess{})), "{\"albums\":[],\"folders\":[],\"mode\":\"all\"}");
}

}  // namespace
}  // namespace sv
