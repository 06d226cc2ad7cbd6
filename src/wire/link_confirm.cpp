/*
 * Hashes the two handshake messages into a transcript and makes from it, the link key and a side's
 * role a proof in hexadecimal. A proof is checked by computing the expected one afresh and
 * comparing the two, so both ends must pass the messages in the same order.
 */
#include "wire/link_confirm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>

#include "utils/hex.h"

namespace nubix::wire {
namespace {

// The length is given because the zero byte belongs to the label: 15 characters and the zero make
// 16, and without it the view would end before the zero.
constexpr std::string_view kLabel{"nubix confirm 1\0", 16};

// Highest byte first: 300 becomes 00 00 01 2c.
void appendLength(std::string& out, std::size_t n) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

std::string sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

std::string HandshakeTranscript(std::string_view initiatorMessage, std::string_view responderMessage) {
  std::string both;
  both.reserve(8 + initiatorMessage.size() + responderMessage.size());
  // Without the lengths, "ab" then "c" would hash the same as "a" then "bc".
  appendLength(both, initiatorMessage.size());
  both.append(initiatorMessage);
  appendLength(both, responderMessage.size());
  both.append(responderMessage);
  return sha256(both);
}

std::string ConfirmProof(std::string_view key, std::string_view transcript, bool dialer) {
  std::string input(kLabel);
  input.push_back(dialer ? 'd' : 'a');
  input.append(transcript);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &size);
  return utils::Hex(std::string_view(reinterpret_cast<const char*>(mac), size));
}

// Here `dialer` is the role of the side that made the proof, not of the side checking it.
bool ProofHolds(std::string_view key, std::string_view transcript, bool dialer, std::string_view proof) {
  std::string expected = ConfirmProof(key, transcript, dialer);
  // The sizes must match first, as CRYPTO_memcmp reads the same number of bytes from both. Its
  // time doesn't depend on where they differ.
  return proof.size() == expected.size() &&
         CRYPTO_memcmp(proof.data(), expected.data(), expected.size()) == 0;
}

}  // namespace nubix::wire
