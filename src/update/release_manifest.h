#pragma once
// The release feed's manifest, "latest.json":
//
//   {"version": "2.2.0", "notes": "...", "pub_date": "2026-01-05T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
//
// "signature" is the base64 text of the release's minisign signature file.
// "notes" and "pub_date" may be missing or null.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

// The platform entry this build downloads.
inline constexpr std::string_view kReleasePlatform = "linux-x86_64";

struct ReleaseDownload {
    std::string url;
    std::string signature;  // base64 text of the minisign signature file
};

struct ReleaseManifest {
    std::string version;  // dotted numbers, a leading "v" removed
    std::string notes;    // empty when the release has none
    std::string pub_date;
    std::optional<ReleaseDownload> download;  // this platform's entry, when listed
};

struct ParsedManifest {
    ReleaseManifest manifest;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};

// Reads the manifest text (JSON that nests too deeply or holds too many
// values counts as not JSON). The version must be dotted numbers; a listed
// platform entry must have a text "url" and a text "signature".
ParsedManifest parse_release_manifest(std::string_view text);

// The numbers of a version text such as "2.10.1" (an optional leading "v"
// allowed); nothing when it is not one.
std::optional<std::vector<unsigned long>> version_numbers(std::string_view version);

// Whether version `candidate` is newer than `running`, comparing numbers
// from the left; missing trailing numbers count as 0 ("2.1" equals "2.1.0").
// Both must be valid versions.
bool is_newer_version(std::string_view candidate, std::string_view running);

}  // namespace sv
