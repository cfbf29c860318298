#pragma once
// Checking minisign signatures (Ed25519) of downloaded releases.
//
// Both are given as base64 text of minisign's own files: the public key
// file (its comment line and its key line) and the ".minisig" file (an
// untrusted comment, the signature line, the trusted comment and the global
// signature that binds the trusted comment to the signature). Both the legacy form ("Ed", the file itself is signed) and the
// prehashed form ("ED", its BLAKE2b-512 hash is signed) are accepted.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sv {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signed message is the file's BLAKE2b-512 hash
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

struct ParsedPublicKey {
    MinisignPublicKey key;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};

struct ParsedSignature {
    MinisignSignature signature;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};

// Reads the base64 text of a public key file (152 characters for minisign's
// own files). Surrounding blanks are ignored.
ParsedPublicKey parse_minisign_public_key(std::string_view base64_key_file);

// Reads the base64 text of a ".minisig" file (LF or CR LF line ends).
ParsedSignature parse_minisign_signature(std::string_view base64_signature_file);

// Checks that `data` was signed by `key`: the key ids agree, the signature
// over the file (or its hash) verifies, and so does the global signature
// over the trusted comment. The empty text when all hold, else a clause
// that says which did not.
std::string verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data);

// A key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace sv
