#include "platform/secret_box.h"

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <vector>

#include "platform/files.h"

namespace sv {
namespace fs = std::filesystem;

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<Key> read_key(const fs::path& key_file) {
    auto data = read_file(key_file);
    if (!data || data->size() != crypto_secretbox_KEYBYTES) return std::nullopt;
    Key key;
    std::copy(data->begin(), data->end(), key.begin());
    sodium_memzero(data->data(), data->size());
    return key;
}

// The user's key, made on first use. A new key is written under a temporary
// name and linked into place, so two programs racing to create it agree on
// one key and nobody ever reads a half-written file.
std::optional<Key> load_or_create_key(const fs::path& key_file) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto key = read_key(key_file)) return key;
    std::error_code ec;
    if (fs::exists(key_file, ec)) return std::nullopt;  // present but unusable: never replace it

    Key key;
    randombytes_buf(key.data(), key.size());
    const fs::path temp = key_file.string() + ".new";
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    if (!write_file_atomically(temp, bytes, 0600)) return std::nullopt;
    const int linked = ::link(temp.c_str(), key_file.c_str());
    ::unlink(temp.c_str());
    if (linked != 0) return read_key(key_file);
    return key;
}

}  // namespace

bool is_protected_text(std::string_view stored) {
    return stored.substr(0, kProtectedPrefix.size()) == kProtectedPrefix;
}

std::optional<std::string> protect_secret(const fs::path& key_file, std::string_view plain) {
    if (!sodium_ready()) return std::nullopt;
    const auto key = load_or_create_key(key_file);
    if (!key) return std::nullopt;

    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          key->data());

    std::string encoded(sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.size() - 1);  // the encoder's terminating zero
    return std::string(kProtectedPrefix) + encoded;
}

std::string unprotect_secret(const fs::path& key_file, std::string_view stored) {
    if (!is_protected_text(stored)) return std::string(stored);
    if (!sodium_ready()) return {};
    const std::string_view encoded = stored.substr(kProtectedPrefix.size());
    if (encoded.empty()) return {};  // nothing to open (and no buffer to decode into)

    std::vector<unsigned char> box(encoded.size());
    std::size_t box_len = 0;
    if (sodium_base642bin(box.data(), box.size(), encoded.data(), encoded.size(), nullptr, &box_len,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        box_len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return {};
    }
    const auto key = read_key(key_file);
    if (!key) return {};

    const std::size_t cipher_len = box_len - crypto_secretbox_NONCEBYTES;
    std::string plain(cipher_len - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   box.data() + crypto_secretbox_NONCEBYTES, cipher_len, box.data(),
                                   key->data()) != 0) {
        return {};
    }
    return plain;
}

}  // namespace sv
