/*
 * Passes requests on to OpenSSL's RAND_bytes in pieces that fit its int length, and ends the
 * process when one fails, so callers have no error to handle.
 */
#include "crypt/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace nubix::crypt {

namespace {

[[noreturn]] void randomSourceFailed() {
  char reason[256] = "no reason given";
  if (unsigned long code = ERR_peek_last_error(); code != 0) ERR_error_string_n(code, reason, sizeof reason);
  std::fprintf(stderr, "fatal error: the secure random source failed: %s\n", reason);
  std::fflush(stderr);
  // Unlike exit, this runs no atexit handlers or static destructors.
  std::_Exit(2);
}

}  // namespace

void RandomBytes(unsigned char* out, std::size_t size) {
  while (size > 0) {
    int part = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(out, part) != 1) randomSourceFailed();
    out += part;
    size -= static_cast<std::size_t>(part);
  }
}

}  // namespace nubix::crypt
