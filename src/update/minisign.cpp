/*
 * Parses minisign key and signature files wrapped in base64 and verifies downloaded data with
 * libsodium. Both parsers decode twice: the outer base64 gives a small text file, and single lines
 * of it are base64 again, holding fixed binary layouts. Each parser fills its result only after
 * its checks have passed, so `error` must be looked at before `key` or `signature`.
 * verify_minisign then takes the two parsed values and the data, and tests the key id, the data's
 * signature and the trusted comment's signature in that order.
 */
#include "update/minisign.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <sodium.h>

namespace sv {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::size_t kHashChunk = 64 * 1024;

std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Strict: with no characters to ignore and no end pointer, libsodium refuses blanks inside the
// text and anything left over, hence the trimming by the callers. Four characters give at most
// three bytes, so 152 characters need 114 and the buffer has 117.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The view borrows the decoded bytes, so the vector must outlive the lines cut from it.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The lines of a text, without their LF or CR LF ends.
std::vector<std::string_view> text_lines(std::string_view text) {
    // A final line end adds no empty line: "a", LF, "b", LF gives two lines. Blank lines in
    // between are kept and so hold their place in the callers' line indexes.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// Does no range check; callers verify the exact decoded size first.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, const std::vector<std::uint8_t>& from, std::size_t offset) {
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, to.begin());
}

}  // namespace

ParsedPublicKey parse_minisign_public_key(std::string_view base64_key_file) {
    ParsedPublicKey parsed;
    const auto file = decode_base64(trim_blanks(base64_key_file));
    if (!file) {
        parsed.error = "the update public key is not base64 text";
        return parsed;
    }
    // The key file: an untrusted comment line, then the key line.
    const auto lines = text_lines(as_text(*file));
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
        parsed.error = "the update public key is not a minisign public key file";
        return parsed;
    }
    const auto key = decode_base64(trim_blanks(lines[1]));
    // The 42 bytes are two of algorithm, eight of key id and 32 of key. The key must be marked
    // "Ed" even when its signatures are of the "ED" form.
    if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
        parsed.error = "the update public key is not a minisign Ed25519 key";
        return parsed;
    }
    copy_bytes(parsed.key.key_id, *key, 2);
    copy_bytes(parsed.key.key, *key, 10);
    return parsed;
}

ParsedSignature parse_minisign_signature(std::string_view base64_signature_file) {
    ParsedSignature parsed;
    const auto file = decode_base64(trim_blanks(base64_signature_file));
    if (!file) {
        parsed.error = "the update's signature is not base64 text";
        return parsed;
    }
    const auto lines = text_lines(as_text(*file));
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        parsed.error = "the update's signature is not a minisign signature";
        return parsed;
    }
    const auto line = decode_base64(trim_blanks(lines[1]));
    // 74 bytes: two of algorithm, eight of key id and 64 of signature.
    if (!line || line->size() != 74) {
        parsed.error = "the update's signature line is malformed";
        return parsed;
    }
    const std::string_view algorithm(reinterpret_cast<const char*>(line->data()), 2);
    if (algorithm != "Ed" && algorithm != "ED") {
        parsed.error = "the update's signature uses an unknown algorithm";
        return parsed;
    }
    const auto global = decode_base64(trim_blanks(lines[3]));
    if (!global || global->size() != 64) {
        parsed.error = "the update's global signature is malformed";
        return parsed;
    }
    parsed.signature.prehashed = algorithm == "ED";
    copy_bytes(parsed.signature.key_id, *line, 2);
    copy_bytes(parsed.signature.signature, *line, 10);
    // Kept byte for byte after the prefix, without trimming, as the global signature covers the
    // exact text.
    parsed.signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    copy_bytes(parsed.signature.global_signature, *global, 0);
    return parsed;
}

std::string verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data) {
    // A repeated call returns 1, so only a negative value is a failure.
    if (sodium_init() < 0) return "the signature checker could not start";
    // Matching ids prove nothing yet; this early test only yields a clearer message than a failed
    // signature would.
    if (signature.key_id != key.key_id) {
        return "the update was signed with another key (key id " + minisign_key_id_text(signature.key_id) +
               ", expected " + minisign_key_id_text(key.key_id) + ")";
    }

    // Declared outside the branch because `message` may point to it until the verification. Its 64
    // bytes are the BLAKE2b-512 length.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
    unsigned long long message_length = data.size();
    if (signature.prehashed) {
        // Hashed in chunks, as a release may be large.
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, hash.size());
        for (std::size_t at = 0; at < data.size(); at += kHashChunk) {
            // 150,000 bytes go in as 65,536, 65,536 and 18,928; empty data skips the loop and
            // gives the hash of an empty message.
            const std::size_t n = std::min(kHashChunk, data.size() - at);
            crypto_generichash_update(&state, message + at, n);
        }
        crypto_generichash_final(&state, hash.data(), hash.size());
        message = hash.data();
        message_length = hash.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message, message_length, key.key.data()) != 0) {
        return "the update's signature does not match the downloaded file";
    }

    // The global signature covers the file's signature followed by the
    // trusted comment, so the comment cannot be altered.
    std::string global_message(signature.signature.begin(), signature.signature.end());
    global_message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0) {
        return "the trusted comment of the update's signature has been altered";
    }
    return {};
}

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Bytes 01 02 03 04 05 06 07 08 become "0807060504030201": the bytes are reversed, but the
    // high half of each still goes first.
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        text += kDigits[*it >> 4];
        text += kDigits[*it & 0x0f];
    }
    return text;
}

}  // namespace sv
