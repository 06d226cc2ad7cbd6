/*
 * Hashes the text with one OpenSSL call, whose leading :: tells it from the function of the same
 * name here.
 */
#include "utils/sha256.h"

#include <openssl/sha.h>

#include "utils/hex.h"

namespace nubix::utils {

std::string SHA256(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return Hex(digest);
}

}  // namespace nubix::utils
