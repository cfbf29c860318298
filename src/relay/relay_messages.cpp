#include "relay/relay_messages.h"

namespace sv {
namespace {

// A relay message is one small object: a "req" holds a few keys and the
// request's headers, which the local server limits to 16 KiB in all. The
// budget leaves room for far more than that and keeps what a hostile text
// can cost (the message itself aside) to about ten megabytes.
constexpr JsonLimits kRelayMessageLimits{64, 100000};

}  // namespace

RelayedRequest read_relayed_request(const Json& message) {
    RelayedRequest request;
    const auto text_of = [&](const char* key) -> const Json* {
        const auto it = message.find(key);
        return it != message.end() && it->is_string() ? &*it : nullptr;
    };
    // Only a plain non-negative integer counts: nlohmann keeps such a number as
    // unsigned; negatives, fractions, exponents and numbers too large for
    // 64 bits come out signed or floating.
    if (const auto id = message.find("id"); id != message.end() && id->is_number_unsigned()) {
        request.id = static_cast<std::uint32_t>(id->get<std::uint64_t>() & 0xffffffffu);
    }
    if (const Json* method = text_of("method")) request.method = method->get<std::string>();
    if (const Json* path = text_of("path")) request.path = path->get<std::string>();
    if (const auto headers = message.find("headers"); headers != message.end() && headers->is_object()) {
        for (const auto& [name, value] : headers->items()) {  // the object keeps its names sorted
            if (value.is_string()) request.headers.emplace_back(name, value.get<std::string>());
        }
    }
    return request;
}

std::optional<RelayText> parse_relay_text(std::string_view text) {
    Json message = parse_json_within(text, kRelayMessageLimits);
    if (!message.is_object()) return std::nullopt;
    const auto type = message.find("t");
    if (type == message.end() || !type->is_string()) return std::nullopt;
    std::string name = type->get<std::string>();
    return RelayText{std::move(name), std::move(message)};
}

std::string hello_message(std::string_view account_id, std::string_view account_secret) {
    return json_text(Json{{"t", "hello"}, {"accountId", account_id}, {"accountSecret", account_secret}});
}

std::string head_message(std::uint32_t id, std::uint16_t status, const std::map<std::string, std::string>& headers) {
    Json names = Json::object();
    for (const auto& [name, value] : headers) names[name] = value;
    return json_text(Json{{"t", "head"}, {"id", id}, {"status", status}, {"headers", std::move(names)}});
}

std::string end_message(std::uint32_t id) { return json_text(Json{{"t", "end"}, {"id", id}}); }

std::string err_message(std::uint32_t id) { return json_text(Json{{"t", "err"}, {"id", id}, {"status", 502}}); }

}  // namespace sv
