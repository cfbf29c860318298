#pragma once
// Protection of a stored secret for the current user: libsodium secretbox
// with a random 32-byte key kept in a key file (mode 0600) in the data
// folder, created once. A protected text is a fixed prefix followed by the
// base64 of nonce and ciphertext. A key file that others may read is
// narrowed to 0600 whenever the key is read.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sv {

inline constexpr std::string_view kProtectedPrefix = "sv-protected:1:";

bool is_protected_text(std::string_view stored);

// The protected text for `plain`; nothing when the key cannot be had. A key
// file that cannot be used (a folder, a file of another length) is kept
// aside as "<name>.bad" (or "<name>.bad.2", ...: never deleted) and a new
// key is made.
std::optional<std::string> protect_secret(const std::filesystem::path& key_file, std::string_view plain);

// The secret held by `stored`: a protected text is opened with the key (one
// that will not open gives the empty text); any other text is taken as the
// plain secret written by an older version.
std::string unprotect_secret(const std::filesystem::path& key_file, std::string_view stored);

}  // namespace sv
