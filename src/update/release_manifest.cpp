/*
 * Turns the manifest's JSON text into a ReleaseManifest and compares version numbers.
 * parse_release_manifest works through the members in turn and stops at the first unusable one
 * with an error text; the manifest may then be partly filled, so callers test ok() first. A
 * missing entry for this platform is no error and just leaves `download` empty. version_numbers
 * serves both the validation and is_newer_version.
 */
#include "update/release_manifest.h"

#include <algorithm>
#include <charconv>

#include "util/json_text.h"

namespace sv {
namespace {

// An optional text member: its value, "" when missing or null, nothing when
// it has another type.
std::optional<std::string> optional_text(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<std::vector<unsigned long>> version_numbers(std::string_view version) {
    if (version.starts_with('v')) version.remove_prefix(1);
    std::vector<unsigned long> numbers;
    while (true) {
        const std::size_t dot = version.find('.');
        const std::string_view part = version.substr(0, dot);
        unsigned long n = 0;
        // from_chars takes no sign or leading blank here, and stopping short of the part's end is
        // a refusal: "2.10.1" gives 2, 10 and 1, while "2..1", "2.", "2.1-beta" and numbers too
        // large for unsigned long give nothing.
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
        numbers.push_back(n);
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return numbers;
}

bool is_newer_version(std::string_view candidate, std::string_view running) {
    auto a = version_numbers(candidate).value_or(std::vector<unsigned long>{});
    auto b = version_numbers(running).value_or(std::vector<unsigned long>{});
    const std::size_t length = std::max(a.size(), b.size());
    // Padding makes 2.1 and 2.1.0 equal. The vectors are then compared number by number, so 2.10
    // is newer than 2.9, which a text comparison would get wrong.
    a.resize(length, 0);
    b.resize(length, 0);
    return a > b;
}

ParsedManifest parse_release_manifest(std::string_view text) {
    ParsedManifest parsed;
    const Json json = parse_json_within(text);
    if (!json.is_object()) {
        parsed.error = "the release manifest is not a JSON object";
        return parsed;
    }
    ReleaseManifest& manifest = parsed.manifest;

    const auto version = json.find("version");
    if (version == json.end() || !version->is_string()) {
        parsed.error = "the release manifest has no \"version\" text";
        return parsed;
    }
    manifest.version = version->get<std::string>();
    if (!version_numbers(manifest.version)) {
        parsed.error = "the release manifest's version \"" + manifest.version + "\" is not a version number";
        return parsed;
    }
    // Dropped only after validation, so the error above quotes the version as the feed wrote it.
    if (manifest.version.starts_with('v')) manifest.version.erase(0, 1);

    const auto notes = optional_text(json, "notes");
    const auto pub_date = optional_text(json, "pub_date");
    if (!notes || !pub_date) {
        parsed.error = "the release manifest's \"notes\" and \"pub_date\" must be texts";
        return parsed;
    }
    manifest.notes = *notes;
    manifest.pub_date = *pub_date;

    const auto platforms = json.find("platforms");
    if (platforms == json.end() || !platforms->is_object()) {
        parsed.error = "the release manifest has no \"platforms\" object";
        return parsed;
    }
    const auto entry = platforms->find(std::string(kReleasePlatform));
    if (entry == platforms->end()) return parsed;

    const std::string where = "the release manifest's " + std::string(kReleasePlatform) + " entry";
    if (!entry->is_object()) {
        parsed.error = where + " is not an object";
        return parsed;
    }
    const auto url = entry->find("url");
    const auto signature = entry->find("signature");
    // The end() tests must come first, as reading through the iterator of a missing member is
    // undefined.
    if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string()) {
        parsed.error = where + " needs a \"url\" and a \"signature\" text";
        return parsed;
    }
    manifest.download = ReleaseDownload{url->get<std::string>(), signature->get<std::string>()};
    return parsed;
}

}  // namespace sv
