#include "platform/secret_box.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <mutex>
#include <vector>

#include "platform/files.h"
#include "util/log.h"

namespace sv {
namespace fs = std::filesystem;

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// What became of reading the key file.
enum class KeyFile {
    usable,
    missing,
    unusable,     // a folder, a file of another length, a file that can't be opened
    unavailable,  // the system is short of descriptors or memory: try again later
};

struct KeyRead {
    KeyFile state = KeyFile::missing;
    Key key{};
};

// Reads the key. A key that others may read or that is marked runnable is
// narrowed to 0600 on the way.
KeyRead read_key(const fs::path& key_file) {
    KeyRead result;
    const int fd = ::open(key_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            result.state = KeyFile::missing;
        } else if (error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR) {
            result.state = KeyFile::unavailable;
        } else {
            result.state = KeyFile::unusable;
        }
        return result;
    }
    result.state = KeyFile::unusable;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == static_cast<off_t>(result.key.size())) {
        if ((info.st_mode & 07777 & ~mode_t{0600}) != 0) (void)::fchmod(fd, 0600);
        std::size_t got = 0;
        while (got < result.key.size()) {
            const ssize_t n = ::read(fd, result.key.data() + got, result.key.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == result.key.size()) result.state = KeyFile::usable;
        else sodium_memzero(result.key.data(), result.key.size());
    }
    ::close(fd);
    return result;
}

enum class Move { moved, taken, failed };

// Moves `from` to `to` unless something is at `to` already.
Move move_unless_taken(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Move::moved;
    if (errno == EEXIST) return Move::taken;
    if (errno != EINVAL && errno != ENOSYS) return Move::failed;
    // A file system that cannot refuse to replace: look first.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) return Move::taken;
    return ::rename(from.c_str(), to.c_str()) == 0 ? Move::moved : Move::failed;
}

// Keeps an unusable key file under a name of its own ("secret.key.bad",
// then "secret.key.bad.2", ...), so its place is free for a new key and
// nothing the user had is deleted.
bool set_key_file_aside(const fs::path& key_file) {
    for (int n = 1; n <= 100; ++n) {
        fs::path aside = key_file;
        aside += n == 1 ? std::string(".bad") : ".bad." + std::to_string(n);
        switch (move_unless_taken(key_file, aside)) {
            case Move::moved:
                log_line("[settings] the key file " + key_file.string() + " could not be used: kept as " +
                         aside.string() + ", and a new key made");
                return true;
            case Move::taken:
                continue;
            case Move::failed:
                return false;
        }
    }
    return false;
}

// The user's key, made on first use. A new key is written under a temporary
// name and linked into place, so two programs racing to create it agree on
// one key and nobody ever reads a half-written file. A key file that can't
// be used is set aside first.
std::optional<Key> load_or_create_key(const fs::path& key_file) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    KeyRead found = read_key(key_file);
    if (found.state == KeyFile::usable) return found.key;
    if (found.state == KeyFile::unavailable) return std::nullopt;
    if (found.state == KeyFile::unusable && !set_key_file_aside(key_file)) return std::nullopt;

    Key key;
    randombytes_buf(key.data(), key.size());
    const fs::path temp = key_file.string() + ".new";
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    const bool written = write_file_atomically(temp, bytes, 0600);
    sodium_memzero(key.data(), key.size());
    if (!written) return std::nullopt;
    // Linked here or by a program that was quicker, the key in place is the
    // one to use.
    (void)::link(temp.c_str(), key_file.c_str());
    ::unlink(temp.c_str());
    found = read_key(key_file);
    if (found.state != KeyFile::usable) return std::nullopt;
    return found.key;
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
    const KeyRead key = read_key(key_file);
    if (key.state != KeyFile::usable) return {};

    const std::size_t cipher_len = box_len - crypto_secretbox_NONCEBYTES;
    std::string plain(cipher_len - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   box.data() + crypto_secretbox_NONCEBYTES, cipher_len, box.data(),
                                   key.key.data()) != 0) {
        return {};
    }
    return plain;
}

}  // namespace sv
