#include "library/settings_file.h"

#include <filesystem>

#include "library/settings_json.h"
#include "platform/files.h"
#include "platform/secret_box.h"

namespace sv {
namespace fs = std::filesystem;

namespace {

fs::path key_file_of(const LibraryState& state) { return state.data_folder() / kSecretKeyFileName; }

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
    config.remote.accountSecret = unprotect_secret(key_file_of(state), config.remote.accountSecret);
    state.remote->replace(std::move(config.remote));
}

void save_config(LibraryState& state) {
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

    const fs::path key_file = key_file_of(state);
    const std::string text = write_disk_config(config, [&](const std::string& secret) {
        // Never store the secret in the clear: without a key it is left out.
        return protect_secret(key_file, secret).value_or(std::string());
    });
    write_file_atomically(state.config_path, text, 0600);
}

}  // namespace sv
