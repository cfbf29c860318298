#include "library/settings_file.h"

#include <filesystem>
#include <optional>

#include "library/settings_json.h"
#include "platform/files.h"
#include "platform/secret_box.h"

namespace sv {
namespace fs = std::filesystem;

namespace {

fs::path key_file_of(const LibraryState& state) { return state.data_folder() / kSecretKeyFileName; }

// The "accountSecret" text to write for the secret in memory, given what the
// file holds; nothing when the secret cannot be protected.
std::optional<std::string> text_to_store(const RemoteConfig& remote, const StoredSecret& stored,
                                         const fs::path& key_file) {
    if (remote.accountSecret.empty()) {
        // A secret that would not open (its key is gone or broken) stays in
        // the file while its account is still the one there: restoring the
        // key brings it back. Signing out clears it.
        const bool unopened = !stored.text.empty() && stored.plain.empty();
        if (unopened && remote.accountId == stored.account_id) return stored.text;
        return std::string();
    }
    if (remote.accountSecret == stored.plain && is_protected_text(stored.text)) return stored.text;
    return protect_secret(key_file, remote.accountSecret);
}

}  // namespace

std::vector<std::string> keep_existing_folders(const std::vector<std::string>& folders) {
    std::vector<std::string> out;
    for (const std::string& folder : folders) {
        const std::optional<FileInfo> info = file_info(folder);
        if (info && info->kind == EntryKind::folder) out.push_back(folder);
    }
    return out;
}

Json tv_access_json(const TvAccess& access) {
    return Json{{"albums", access.albums}, {"folders", access.folders}, {"mode", access.mode}};
}

void load_config(LibraryState& state) {
    const auto text = read_file(state.config_path);
    if (!text) return;
    ParsedConfig parsed = parse_disk_config(*text);
    if (!parsed.config) {
        // Keep the user's file aside before the next save replaces it.
        fs::path aside = state.config_path;
        aside += ".bad";
        write_file_atomically(aside, *text, 0600);
        return;
    }
    DiskConfig& config = *parsed.config;

    auto existing = keep_existing_folders(config.media_folders);
    if (!existing.empty()) state.folders->replace(std::move(existing));
    state.albums->replace(std::move(config.albums));
    state.tv_access->replace(std::move(config.tv_access));
    const std::string stored = config.remote.accountSecret;
    config.remote.accountSecret = unprotect_secret(key_file_of(state), stored);
    *state.stored_secret = StoredSecret{stored, config.remote.accountSecret, config.remote.accountId};
    state.remote->replace(std::move(config.remote));
}

SecretSave save_config(LibraryState& state) {
    std::lock_guard one_save_at_a_time(*state.settings_save);

    DiskConfig config;
    state.folders->read([&](const auto& folders) {
        state.albums->read([&](const auto& albums) {
            state.tv_access->read([&](const auto& tv_access) {
                state.remote->read([&](const auto& remote) {
                    config.media_folders = folders;
                    config.albums = albums;
                    config.tv_access = tv_access;
                    config.remote = remote;
                });
            });
        });
    });

    StoredSecret& stored = *state.stored_secret;
    const RemoteConfig remote = config.remote;
    const std::optional<std::string> text = text_to_store(remote, stored, key_file_of(state));
    // Never store the secret in the clear: without a key the file keeps
    // what it held.
    config.remote.accountSecret = text.value_or(stored.text);
    const std::string serialized = write_disk_config(config);
    if (!write_file_atomically(state.config_path, serialized, 0600)) return SecretSave::not_stored;
    if (!text) return SecretSave::not_stored;
    if (*text != stored.text || remote.accountId != stored.account_id) {
        stored = StoredSecret{*text, remote.accountSecret, remote.accountId};
    }
    return SecretSave::stored;
}

}  // namespace sv
