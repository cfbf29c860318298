// JSON from other programs, side by side in every reader that takes it: the
// relay's messages, the release manifest, a later launch's hand-over and the
// messages pages post to the bridge. Each takes a well-formed text and
// refuses, as not JSON, one nested too deeply or holding too many values.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "desktop/commands.h"
#include "platform/single_instance.h"
#include "relay/relay_messages.h"
#include "update/release_manifest.h"

namespace sv {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string zeros(std::size_t count) {
    std::string text = "[0";
    for (std::size_t i = 1; i < count; ++i) text += ",0";
    return text + "]";
}

TEST(OutsideJson, EveryReaderRefusesTextsBeyondTheBounds) {
    struct Reader {
        const char* name;
        std::string object_start;  // an object the reader takes, open for one more member
        std::function<bool(const std::string&)> takes;
    };
    const Reader readers[] = {
        {"relay message", R"({"t":"req","id":1,)",
         [](const std::string& text) { return parse_relay_text(text).has_value(); }},
        {"release manifest", R"({"version":"2.2.0","platforms":{},)",
         [](const std::string& text) { return parse_release_manifest(text).ok(); }},
        {"hand-over", R"({"args":["a"],"cwd":"/",)",
         [](const std::string& text) { return parse_hand_over(text).has_value(); }},
        {"bridge message", R"({"cmd":"rescan",)",
         [](const std::string& text) { return bridge_message_json(text).is_object(); }},
    };
    struct Case {
        const char* what;
        std::string value;  // of one more member "x"; empty: the text is `whole`
        bool taken;
        std::string whole;
    };
    const Case cases[] = {
        {"nested 60 deep", nested(60), true, ""},
        {"nested 100 deep", nested(100), false, ""},
        {"nested 10,000 deep", nested(10000), false, ""},
        {"a thousand values", zeros(1000), true, ""},
        {"600,000 values", zeros(600000), false, ""},
        {"16 MiB of \"[\"", "", false, std::string(16 << 20, '[')},
        {"16 MiB of \"{\\\"a\\\":\"", "", false, [] {
             std::string text;
             while (text.size() < (16u << 20)) text += R"({"a":)";
             return text;
         }()},
    };
    for (const Reader& reader : readers) {
        for (const Case& c : cases) {
            const std::string text = c.value.empty() ? c.whole : reader.object_start + R"("x":)" + c.value + "}";
            EXPECT_EQ(reader.takes(text), c.taken) << reader.name << ", " << c.what;
        }
    }
}

}  // namespace
}  // namespace sv
