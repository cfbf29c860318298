#pragma once
// Folders likely to hold photos and videos, offered on first run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json_text.h"

namespace sv {

struct SuggestedFolder {
    std::string path;
    std::string label;
    std::string kind;  // "user", "downloads", "google-drive", "onedrive", "dropbox", "icloud"
    std::uint64_t sampleCount = 0;
    bool recommended = false;

    bool operator==(const SuggestedFolder&) const = default;
};

// Where suggestions come from; `system_suggestion_sources` reads them off
// this computer, tests make their own.
struct SuggestionSources {
    std::optional<std::filesystem::path> home;    // $USERPROFILE, else $HOME, when that folder exists
    std::vector<std::filesystem::path> drives;    // mounted drives (under /media and /mnt), in order
    std::vector<std::string> onedrive_variables;  // $OneDrive, $OneDriveConsumer, $OneDriveCommercial when set
};

SuggestionSources system_suggestion_sources();

// The candidates that exist, each counted by a shallow sample, sorted by
// count (highest first) and then by label.
std::vector<SuggestedFolder> suggest_folders(const SuggestionSources& sources);
std::vector<SuggestedFolder> suggest_folders();

// Appends a suggestion for an existing folder that is not already suggested
// or inside one that is.
void add_suggestion(std::vector<SuggestedFolder>& list, const std::filesystem::path& candidate, std::string label,
                    std::string kind);

// Media files in the folder and `depth` levels of sub-folders below it,
// names beginning with "." or "$" skipped; at most 200.
std::uint64_t count_media_samples(const std::filesystem::path& folder, unsigned depth);

// The suggestion as an assembled object (keys in ascending order).
Json suggested_folder_json(const SuggestedFolder& folder);

}  // namespace sv
