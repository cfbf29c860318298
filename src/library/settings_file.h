#pragma once
// Loading and saving the user's settings ("config.json" in the data folder).

#include <string>
#include <vector>

#include "library/settings_records.h"
#include "library/library_state.h"
#include "util/json_text.h"

namespace sv {

// Name of the key file, in the data folder, that protects the account secret.
inline constexpr const char* kSecretKeyFileName = "secret.key";

// Reads config.json once at start-up into folders, albums, tv_access and
// remote. A missing or invalid file leaves every part empty; an invalid one
// is first copied aside to "config.json.bad" so nothing the user had is lost.
void load_config(LibraryState& state);

// Whether config.json now holds the account secret that is in memory.
enum class SecretSave {
    stored,
    // The secret could not be protected (no usable key could be had) or the
    // file could not be written: the file keeps the secret it held before.
    not_stored,
};

// Writes the four settings parts to config.json atomically (mode 0600). One
// save runs at a time; a failure to write leaves the old file. A stored
// secret gives way to the empty text only when its account id changes too
// (signing out): a secret that would not open on load stays in the file as it
// was, and so does the stored one when the secret in memory cannot be
// protected. The caller holds none of the settings locks; a caller that
// changed the secret learns whether it was stored.
SecretSave save_config(LibraryState& state);

// The texts that name an existing directory, in their order (a text that
// holds a NUL names none).
std::vector<std::string> keep_existing_folders(const std::vector<std::string>& folders);

// {"albums": [...], "folders": [...], "mode": "..."}
Json tv_access_json(const TvAccess& access);

}  // namespace sv
