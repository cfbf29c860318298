/*
 * Finds folders likely to hold photos and videos and ranks them by a shallow count of the media
 * files inside. Candidates come from the home folder, the mounted drives and the OneDrive
 * variables, and pass one by one through add_suggestion, which drops a path that is no folder or
 * that repeats an earlier suggestion. The order of those calls therefore decides which of two
 * overlapping candidates stays and under which label, and sorting waits until the list is
 * complete. A listing error ends that listing early instead of being reported.
 */
#include "library/folder_suggestions.h"

#include "util/ascii.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "library/media_types.h"
#include "platform/environment.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace sv {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSampleLimit = 200;

// The error_code overload answers false for a missing or unreadable path where the plain one would
// throw. A link to a folder counts as a folder.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when `key` lies inside the suggested folder `existing`.
bool lies_inside(const std::string& existing, const std::string& key) {
    // With trailing separators gone, the next character of the key must be one: "/a/Videos" holds
    // "/a/videos/2020" but not "/a/videos2". A root such as "/" becomes empty and so holds every
    // path that begins with a separator.
    std::string base = unicode_lower(existing);
    while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    const std::string lowered = unicode_lower(key);
    return lowered.size() > base.size() && lowered.compare(0, base.size(), base) == 0 &&
           (lowered[base.size()] == '/' || lowered[base.size()] == '\\');
}

// Mounted drives: every folder directly under /mnt and /media, and under
// /media/<user>, where desktops mount removable drives.
std::vector<fs::path> mounted_drives() {
    std::vector<fs::path> drives;
    const auto children = [](const fs::path& folder) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (is_folder(it->path())) out.push_back(it->path());
        }
        // Directory listings come in no set order; sorting makes the order of suggestions
        // repeatable.
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const fs::path& media : children("/media")) {
        drives.push_back(media);
        for (const fs::path& drive : children(media)) drives.push_back(drive);
    }
    for (const fs::path& drive : children("/mnt")) drives.push_back(drive);
    return drives;
}

}  // namespace

// Each recursion has one level less, so depth 2 covers the folder, its sub-folders and theirs, and
// a link back to a parent cannot loop without end.
std::uint64_t count_media_samples(const fs::path& folder, unsigned depth) {
    std::uint64_t count = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec || count >= kSampleLimit) break;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || name[0] == '$') continue;
        std::error_code type_ec;
        if (it->is_directory(type_ec)) {
            if (depth > 0) count += count_media_samples(it->path(), depth - 1);
            continue;
        }
        const auto ext = file_extension(name);
        if (ext && media_kind(*ext) != MediaKind::none) ++count;
    }
    // A sub-folder can add up to 200 to a count still below the limit: 150 + 200 = 350 is cut back
    // to 200 here.
    return std::min(count, kSampleLimit);
}

// Only one direction is checked: a candidate inside an earlier suggestion is dropped, but one that
// contains an earlier suggestion is added beside it.
void add_suggestion(std::vector<SuggestedFolder>& list, const fs::path& candidate, std::string label,
                    std::string kind) {
    if (!is_folder(candidate)) return;
    // The repaired text is for comparing and for the reply; the count below uses `candidate`,
    // whose bytes name the real folder.
    const std::string key = repair_utf8(candidate.string());
    for (const SuggestedFolder& existing : list) {
        if (ascii_iequals(existing.path, key) || lies_inside(existing.path, key)) return;
    }

    SuggestedFolder folder;
    folder.path = key;
    folder.kind = std::move(kind);
    folder.sampleCount = count_media_samples(candidate, 2);

    // Two suggestions with one label are told apart by their drive letter.
    const bool clash = std::any_of(list.begin(), list.end(), [&](const auto& s) { return s.label == label; });
    // With "D:\My Drive" listed as "Google Drive", adding "E:\My Drive" gives "Google Drive (E:)"
    // and renames the listed one "Google Drive (D:)". A path that begins with "/" has no drive
    // letter and keeps its label.
    if (clash && !key.empty() && is_ascii_letter(key[0])) {
        const std::string plain = label;
        label = plain + " (" + std::string(1, ascii_upper(key[0])) + ":)";
        for (SuggestedFolder& existing : list) {
            if (existing.label != plain) continue;
            if (!existing.path.empty() && is_ascii_letter(existing.path[0])) {
                existing.label = plain + " (" + std::string(1, ascii_upper(existing.path[0])) + ":)";
            }
            break;
        }
    }
    folder.label = std::move(label);
    // `kind` has been moved from by now, so the test must read `folder.kind`.
    folder.recommended = folder.sampleCount > 0 && folder.kind != "downloads";
    list.push_back(std::move(folder));
}

SuggestionSources system_suggestion_sources() {
    SuggestionSources sources;
    const auto home = env_var("USERPROFILE") ? env_var("USERPROFILE") : env_var("HOME");
    if (home && !home->empty() && is_folder(*home)) sources.home = fs::path(*home);
    sources.drives = mounted_drives();
    for (const char* name : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
        if (auto value = env_var(name)) sources.onedrive_variables.push_back(*value);
    }
    return sources;
}

std::vector<SuggestedFolder> suggest_folders(const SuggestionSources& sources) {
    std::vector<SuggestedFolder> list;
    const auto& home = sources.home;
    if (home) {
        for (const char* name : {"Videos", "Pictures", "Movies"}) add_suggestion(list, *home / name, name, "user");
        add_suggestion(list, *home / "Downloads", "Downloads", "downloads");
    }
    for (const fs::path& drive : sources.drives) {
        add_suggestion(list, drive / "My Drive", "Google Drive", "google-drive");
        add_suggestion(list, drive / "Shared drives", "Google Shared Drives", "google-drive");
    }
    if (home) add_suggestion(list, *home / "Google Drive", "Google Drive", "google-drive");
    // These come before the scan of the home folder, so a OneDrive folder found both ways is kept
    // once, from its variable.
    for (const std::string& folder : sources.onedrive_variables) add_suggestion(list, folder, "OneDrive", "onedrive");
    if (home) {
        std::error_code ec;
        for (fs::directory_iterator it(*home, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code type_ec;
            if (name.rfind("OneDrive", 0) == 0 && it->is_directory(type_ec)) {
                add_suggestion(list, it->path(), "OneDrive", "onedrive");
            }
        }
        add_suggestion(list, *home / "Dropbox", "Dropbox", "dropbox");
        add_suggestion(list, *home / "iCloudDrive", "iCloud Drive", "icloud");
    }
    // Equal counts go by label, and suggestions equal in both keep the order in which they were
    // added.
    std::stable_sort(list.begin(), list.end(), [](const SuggestedFolder& a, const SuggestedFolder& b) {
        if (a.sampleCount != b.sampleCount) return a.sampleCount > b.sampleCount;
        return a.label < b.label;
    });
    return list;
}

std::vector<SuggestedFolder> suggest_folders() { return suggest_folders(system_suggestion_sources()); }

Json suggested_folder_json(const SuggestedFolder& folder) {
    return Json{{"kind", folder.kind},
                {"label", folder.label},
                {"path", folder.path},
                {"recommended", folder.recommended},
                {"sampleCount", folder.sampleCount}};
}

}  // namespace sv
