#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/", padded with "="), the
// form in which byte fields travel in JSON. Encoding writes straight into the
// caller's buffer and decoding straight into the caller's buffer, so that a
// 1 MiB chunk is never copied on its way. Uses AVX2 when the CPU has it.

#include <cstddef>
#include <string>
#include <string_view>

#include "error/error.h"

namespace nubix::json {

// Number of characters that Base64Encode writes for `n` bytes.
constexpr size_t Base64EncodedLen(size_t n) { return (n + 2) / 3 * 4; }

// Room that Base64Decode needs for a text of `n` characters.
constexpr size_t Base64DecodedMaxLen(size_t n) { return n / 4 * 3; }

// Writes exactly Base64EncodedLen(in.size()) characters to `out`.
void Base64Encode(std::string_view in, char* out);
std::string Base64Encode(std::string_view in);

// Decodes `in` into `out`, which has room for Base64DecodedMaxLen(in.size())
// bytes, and returns the number of bytes written. Line breaks ("\r", "\n")
// anywhere in the text are skipped; any other character outside the alphabet,
// missing or misplaced padding fails.
Result<size_t> Base64Decode(std::string_view in, char* out);
Result<std::string> Base64Decode(std::string_view in);

namespace internal {
// The portable implementations, exposed so that tests can compare them with
// the vectorised ones on the same input.
void base64EncodeScalar(const unsigned char* in, size_t n, char* out);
Result<size_t> base64DecodeScalar(const unsigned char* in, size_t n, unsigned char* out);
// Whether the vectorised code paths are in use on this CPU.
bool base64UsesAvx2();
}  // namespace internal

}  // namespace nubix::json
