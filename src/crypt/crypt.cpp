/*
 * Seals and opens byte strings with AES-GCM through OpenSSL's EVP interface. An envelope is the
 * nonce, the ciphertext, which is as long as the plaintext, and the tag. The key's length selects
 * the cipher, seal and open work on raw pointers, and the public functions lay out or check the
 * envelope around them. Encrypt and Decrypt fill a new string, while the in-place pair works
 * inside the caller's buffer and can also authenticate additional data, which must be identical on
 * both sides.
 */
#include "crypt/crypt.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "utils/random.h"

namespace nubix::crypt {

namespace {

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// Reports the oldest entry of this thread's OpenSSL error queue, or the default text when the
// queue is empty. The rest is cleared so that a later failure does not report a stale reason.
tl::unexpected<Error> setupFailed() {
  char reason[256] = "unknown OpenSSL error";
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  return Fail(fmt::format("could not set up AES-GCM: {}", reason));
}

// The three AES-GCM implementations, fetched once for the life of the process
// (fetching is a provider lookup, far too slow to repeat for every chunk).
Result<const EVP_CIPHER*> cipherFor(std::size_t keySize) {
  static const EVP_CIPHER* const ciphers[3] = {
      EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr),
      EVP_CIPHER_fetch(nullptr, "AES-192-GCM", nullptr),
      EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr),
  };
  // The key size is in bytes: 16 gives index 0, 24 gives 1, 32 gives 2, and any other size is
  // refused.
  int index = keySize == 16 ? 0 : keySize == 24 ? 1 : keySize == 32 ? 2 : -1;
  if (index < 0) return Fail(fmt::format("crypto/aes: invalid key size {}", keySize));
  // A fetch that failed leaves its null in the static table, so every later call with that key
  // size fails here as well.
  if (ciphers[index] == nullptr) return setupFailed();
  return ciphers[index];
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// EVP takes int lengths; feed longer inputs in pieces.
template <class Update>
bool updateAll(Update update, EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
               std::size_t size) {
  // 2^30 fits an int. An input of 2.5 GiB goes through as pieces of 1, 1 and 0.5 GiB; an empty one
  // makes no update call and succeeds.
  constexpr std::size_t piece = std::size_t{1} << 30;
  while (size > 0) {
    int n = static_cast<int>(size < piece ? size : piece);
    int written = 0;
    if (update(ctx, out, &written, in, n) != 1 || written != n) return false;
    out += n;
    in += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Seals the `size` bytes at `in` into `out` (which may be `in`), with the
// nonce and the tag where the caller says.
Result<void> seal(const EVP_CIPHER* cipher, std::string_view key, const unsigned char* nonce,
                  const unsigned char* in, std::size_t size, unsigned char* out, unsigned char* tag,
                  std::string_view ad = {}) {
  Context ctx(EVP_CIPHER_CTX_new());
  int tail = 0;
  int adLength = 0;
  // The order is fixed by GCM: key and nonce, then the additional data (a null output marks it as
  // such), then the text, and the tag only after the final call. That final call yields no bytes
  // in this mode, so passing the tag's place as its output is harmless.
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), cipher, bytes(key), nonce, nullptr) != 1 ||
      (!ad.empty() &&
       EVP_EncryptUpdate(ctx.get(), nullptr, &adLength, bytes(ad), static_cast<int>(ad.size())) != 1) ||
      !updateAll(EVP_EncryptUpdate, ctx.get(), out, in, size) ||
      EVP_EncryptFinal_ex(ctx.get(), tag, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, tag) != 1) {
    return setupFailed();
  }
  return {};
}

// Opens the `size` bytes at `in` into `out` (which may be `in`) and checks
// the tag.
Result<void> open(const EVP_CIPHER* cipher, std::string_view key, const unsigned char* nonce,
                  const unsigned char* in, std::size_t size, unsigned char* out, const unsigned char* tag,
                  std::string_view ad = {}) {
  unsigned char expected[TAG_SIZE];
  std::copy_n(tag, TAG_SIZE, expected);  // the tag control takes a writable pointer
  Context ctx(EVP_CIPHER_CTX_new());
  int adLength = 0;
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), cipher, bytes(key), nonce, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, expected) != 1 ||
      (!ad.empty() &&
       EVP_DecryptUpdate(ctx.get(), nullptr, &adLength, bytes(ad), static_cast<int>(ad.size())) != 1) ||
      !updateAll(EVP_DecryptUpdate, ctx.get(), out, in, size)) {
    return setupFailed();
  }
  int tail = 0;
  // The tag is compared only here, when `out` already holds the decrypted bytes. They are
  // unverified until this succeeds, so a caller must not hand them on after a failure. A wrong
  // key, different additional data and a changed envelope all end in this same error.
  if (EVP_DecryptFinal_ex(ctx.get(), out + size, &tail) != 1) {
    ERR_clear_error();
    return Fail("cipher: message authentication failed");
  }
  return {};
}

// The checks both Decrypt and DecryptInPlace make before opening anything.
Result<const EVP_CIPHER*> openable(std::string_view envelope, std::string_view key) {
  // The key size is checked between the two length checks, so a bad key size is reported ahead of
  // a missing tag. An envelope of exactly nonce plus tag passes and opens to an empty text.
  if (envelope.size() <= NONCE_SIZE) return Fail("incorrect passphrase");
  auto cipher = cipherFor(key.size());
  if (!cipher) return cipher;
  if (envelope.size() < NONCE_SIZE + TAG_SIZE) return Fail("cipher: message authentication failed");
  return cipher;
}

}  // namespace

Result<std::string> Encrypt(std::string_view plaintext, std::string_view key) {
  auto cipher = cipherFor(key.size());
  if (!cipher) return Fail(std::move(cipher).error());

  std::string envelope(NONCE_SIZE + plaintext.size() + TAG_SIZE, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(envelope.data());
  unsigned char* sealed = nonce + NONCE_SIZE;
  // Every call draws a new nonce, because repeating one under the same key breaks both the secrecy
  // and the authentication of GCM.
  utils::RandomBytes({nonce, NONCE_SIZE});
  if (auto done =
          seal(*cipher, key, nonce, bytes(plaintext), plaintext.size(), sealed, sealed + plaintext.size());
      !done) {
    return Fail(std::move(done).error());
  }
  return envelope;
}

// The caller places the text NONCE_SIZE bytes into the buffer and leaves TAG_SIZE bytes behind it.
// Both gaps are overwritten, and the buffer keeps its size.
Result<void> EncryptInPlace(std::string& buffer, std::string_view key, std::string_view ad) {
  auto cipher = cipherFor(key.size());
  if (!cipher) return Fail(std::move(cipher).error());
  if (buffer.size() < NONCE_SIZE + TAG_SIZE) {
    return Fail(fmt::format("cannot seal in place: a buffer of {} bytes leaves no room for nonce and tag",
                            buffer.size()));
  }
  // Cannot wrap below zero, thanks to the check above; a buffer of just the two gaps seals an
  // empty text.
  std::size_t size = buffer.size() - NONCE_SIZE - TAG_SIZE;
  auto* nonce = reinterpret_cast<unsigned char*>(buffer.data());
  unsigned char* text = nonce + NONCE_SIZE;
  utils::RandomBytes({nonce, NONCE_SIZE});
  return seal(*cipher, key, nonce, text, size, text, text + size, ad);
}

Result<std::string> Decrypt(std::string_view envelope, std::string_view key) {
  auto cipher = openable(envelope, key);
  if (!cipher) return Fail(std::move(cipher).error());
  std::size_t size = envelope.size() - NONCE_SIZE - TAG_SIZE;
  const unsigned char* nonce = bytes(envelope);
  const unsigned char* sealed = nonce + NONCE_SIZE;

  std::string plaintext;
  // Reserving before the resize leaves PLAINTEXT_PADDING bytes of capacity behind the text without
  // a second allocation.
  plaintext.reserve(size + PLAINTEXT_PADDING);
  plaintext.resize(size);
  auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
  if (auto done = open(*cipher, key, nonce, sealed, size, out, sealed + size); !done) {
    return Fail(std::move(done).error());
  }
  return plaintext;
}

Result<std::string_view> DecryptInPlace(std::string& envelope, std::string_view key, std::string_view ad) {
  auto cipher = openable(envelope, key);
  if (!cipher) return Fail(std::move(cipher).error());
  // The text ends TAG_SIZE bytes before the envelope does, so the tag's bytes already count
  // towards the padding and only the remainder must be spare. The reserve may move the buffer, so
  // it has to come before any pointer into it is taken.
  if (envelope.capacity() - envelope.size() < PLAINTEXT_PADDING - TAG_SIZE) {
    envelope.reserve(envelope.size() + PLAINTEXT_PADDING - TAG_SIZE);
  }
  std::size_t size = envelope.size() - NONCE_SIZE - TAG_SIZE;
  auto* nonce = reinterpret_cast<unsigned char*>(envelope.data());
  unsigned char* text = nonce + NONCE_SIZE;
  // Decryption overwrites the ciphertext, so after a failed tag check the envelope cannot be
  // opened again, even with the right key.
  if (auto done = open(*cipher, key, nonce, text, size, text, text + size, ad); !done) {
    return Fail(std::move(done).error());
  }
  // The view points into the envelope and holds only while that string is neither modified, moved
  // nor destroyed.
  return std::string_view(envelope.data() + NONCE_SIZE, size);
}

}  // namespace nubix::crypt
