#pragma once
// Envelopes: AES-GCM sealing of peer messages under a link's key.
//
//   envelope = nonce (12 random bytes) | ciphertext | tag (16 bytes)
//
// The key length picks the variant: 16, 24 or 32 bytes for AES-128, -192 or
// -256. The in-place pair may bind additional data (a frame's number), which
// the tag covers but the envelope does not carry. All of them keep no state
// between calls and may run on any number of threads at once, also with one
// key.

#include <cstddef>
#include <string>
#include <string_view>

#include "error/error.h"

namespace nubix::crypt {

inline constexpr std::size_t NONCE_SIZE = 12;
inline constexpr std::size_t TAG_SIZE = 16;

// Spare capacity behind the plaintext that Decrypt returns. It matches the
// padding simdjson needs (SIMDJSON_PADDING), so a JSON plaintext can be parsed
// in place: parser.iterate(simdjson::padded_string_view(plaintext)) without a
// copy. The bytes behind size() are allocated but unspecified.
inline constexpr std::size_t PLAINTEXT_PADDING = 64;

// Seals `plaintext` with a fresh random nonce; the envelope is 28 bytes longer
// than the plaintext. Fails only for a key of another length than 16, 24 or 32
// ("crypto/aes: invalid key size N") or if the cipher cannot be set up.
Result<std::string> Encrypt(std::string_view plaintext, std::string_view key);

// Checks and opens an envelope. Fails with "incorrect passphrase" for an
// envelope of 12 bytes or fewer, with the invalid-key-size error for a bad key
// length, and with "cipher: message authentication failed" for a wrong key,
// any altered byte or an envelope too short to hold a tag. The result has
// capacity() >= size() + PLAINTEXT_PADDING.
Result<std::string> Decrypt(std::string_view envelope, std::string_view key);

// The same two without a second buffer, for large messages: they save an
// allocation and a pass over it for every message.
//
// EncryptInPlace seals `buffer` = NONCE_SIZE bytes | plaintext | TAG_SIZE
// bytes (the caller leaves room in front and behind; what those bytes hold
// does not matter): afterwards the buffer is the envelope. Fails like Encrypt,
// and for a buffer shorter than NONCE_SIZE + TAG_SIZE (the buffer is then
// untouched; after a failure of the cipher its bytes are unspecified).
// `ad` is additional data that the tag covers; opening needs the same bytes.
Result<void> EncryptInPlace(std::string& buffer, std::string_view key, std::string_view ad = {});

// DecryptInPlace opens `envelope` where it lies and returns a view of the
// plaintext inside it, valid while the string lives unchanged. Behind the
// view lie at least PLAINTEXT_PADDING allocated bytes (the tag and spare
// capacity; the string grows first, which copies it once, when its spare
// capacity is short of PLAINTEXT_PADDING - TAG_SIZE), so JSON can be parsed in
// place. Fails like Decrypt; after a failure the envelope's bytes are
// unspecified (bytes that did not authenticate are never handed out).
Result<std::string_view> DecryptInPlace(std::string& envelope, std::string_view key,
                                        std::string_view ad = {});

}  // namespace nubix::crypt
