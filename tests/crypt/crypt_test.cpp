/*
 * Tests sealing and opening of AES-GCM envelopes, both in the form that returns new strings and in
 * the form that works inside the caller's buffer. Fixed vectors pin the byte layout, round trips
 * cover the key lengths, and altered, truncated or wrongly keyed envelopes must fail with a given
 * message. The two forms are then crossed, so that one opens what the other sealed. Further tests
 * parse the plaintext where it was decrypted, which relies on spare capacity behind it, and the
 * last one checks in a child process what happens when no random bytes can be drawn.
 */
#include "crypt/crypt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace nubix::crypt {
namespace {

using ::testing::HasSubstr;

// simdjson may read up to SIMDJSON_PADDING bytes past the end of its input. If the padding kept
// behind a plaintext were smaller, the parsing tests below would hand it too little room, so this
// stops the build instead.
static_assert(PLAINTEXT_PADDING >= simdjson::SIMDJSON_PADDING);

// Turns each pair of digits into one byte, so "ff0a" gives two bytes. The i + 1 bound drops an odd
// last digit and also holds for empty input.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Shared by many tests and by several threads at once, hence const. Its 32 bytes select AES-256.
const std::string key32(32, '\x42');

// GCM ciphertext is as long as its plaintext, so an empty text leaves just the 12-byte nonce and
// the 16-byte tag: 28 bytes.
TEST(Envelope, EmptyPlaintextGivesTwentyEightBytesAndComesBack) {
  auto envelope = Encrypt("", key32);
  ASSERT_TRUE(envelope) << envelope.error().Message();
  EXPECT_EQ(envelope->size(), 28u);
  auto plaintext = Decrypt(*envelope, key32);
  ASSERT_TRUE(plaintext) << plaintext.error().Message();
  EXPECT_EQ(*plaintext, "");
}

// Published AES-GCM vectors (all-zero key and 96-bit IV, one zero block) as
// envelopes: nonce | ciphertext | tag. They pin the layout and the variant
// that each key length selects.
TEST(Envelope, OpensKnownVectorsForEachKeySize) {
  struct Case {
    std::size_t keySize;
    const char* ciphertext;
    const char* tag;
  };
  const Case cases[] = {
      {16, "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
      {24, "98e7247c07f0fe411c267e4384b0f600", "2ff58d80033927ab8ef4d4587514f0fb"},
      {32, "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keySize);
    std::string key(c.keySize, '\0');
    // The envelope is put together by hand, so a layout error shared by Encrypt and Decrypt cannot
    // cancel itself out here.
    std::string envelope = std::string(12, '\0') + fromHex(c.ciphertext) + fromHex(c.tag);
    auto plaintext = Decrypt(envelope, key);
    ASSERT_TRUE(plaintext) << plaintext.error().Message();
    EXPECT_EQ(*plaintext, std::string(16, '\0'));
  }
}

TEST(Envelope, RoundTripsWithEachKeySize) {
  std::string plaintext(1 << 20, '\0');
  // Since 31 is odd, the pattern runs through all 256 byte values before it repeats.
  for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<char>(i * 31 + 7);
  plaintext += "tail";  // not a multiple of the block size
  for (std::size_t keySize : {16u, 24u, 32u}) {
    SCOPED_TRACE(keySize);
    std::string key(keySize, '\x07');
    auto envelope = Encrypt(plaintext, key);
    ASSERT_TRUE(envelope) << envelope.error().Message();
    ASSERT_EQ(envelope->size(), plaintext.size() + 28);
    // The ciphertext starts at offset 12, after the nonce. This catches an Encrypt that passes the
    // text through unchanged.
    EXPECT_NE(envelope->substr(12, plaintext.size()), plaintext);
    auto opened = Decrypt(*envelope, key);
    ASSERT_TRUE(opened) << opened.error().Message();
    // Comparing inside EXPECT_TRUE keeps a megabyte of binary data out of the failure output.
    EXPECT_TRUE(*opened == plaintext);
  }
}

// GCM loses its protection when a nonce repeats under one key, so sealing the same text twice must
// give different nonces.
TEST(Envelope, NoncesDifferBetweenEnvelopes) {
  auto first = Encrypt("same text", key32);
  auto second = Encrypt("same text", key32);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->substr(0, 12), second->substr(0, 12));
  EXPECT_NE(*first, *second);
}

// The 35-byte text makes an envelope of 63 bytes, so 504 flips cover nonce, ciphertext and tag.
// Bit 13, for example, is bit 5 of byte 1.
TEST(Envelope, EverySingleBitFlipFailsAuthentication) {
  auto envelope = Encrypt("a peer message of a few dozen bytes", key32);
  ASSERT_TRUE(envelope);
  for (std::size_t bit = 0; bit < envelope->size() * 8; ++bit) {
    std::string altered = *envelope;
    altered[bit / 8] = static_cast<char>(altered[bit / 8] ^ (1 << (bit % 8)));
    auto opened = Decrypt(altered, key32);
    ASSERT_FALSE(opened) << "bit " << bit << " went unnoticed";
    ASSERT_EQ(opened.error().Message(), "cipher: message authentication failed") << "bit " << bit;
  }
}

// The message changes at 13 bytes: up to 12 there is nothing after the nonce, while from 13 to 27
// something follows it that is too short for a tag.
TEST(Envelope, ShortEnvelopesAreRefused) {
  struct Case {
    std::size_t size;
    const char* error;
  };
  const Case cases[] = {
      {0, "incorrect passphrase"},
      {1, "incorrect passphrase"},
      {12, "incorrect passphrase"},
      {13, "cipher: message authentication failed"},
      {27, "cipher: message authentication failed"},
  };
  for (const Case& c : cases) {
    auto opened = Decrypt(std::string(c.size, '\x01'), key32);
    ASSERT_FALSE(opened) << c.size;
    EXPECT_EQ(opened.error().Message(), c.error) << c.size;
  }
}

TEST(Envelope, AnotherKeyFailsAuthentication) {
  auto envelope = Encrypt("for one link only", key32);
  ASSERT_TRUE(envelope);
  std::string other = key32;
  // A single changed bit in the last key byte shows that the whole key counts.
  other[31] ^= 1;
  auto opened = Decrypt(*envelope, other);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), "cipher: message authentication failed");
}

TEST(Envelope, KeyOfAnotherLengthIsRefusedByName) {
  for (std::size_t keySize : {0u, 7u, 15u, 31u, 33u, 64u}) {
    std::string key(keySize, 'k');
    std::string expected = "crypto/aes: invalid key size " + std::to_string(keySize);
    auto sealed = Encrypt("text", key);
    ASSERT_FALSE(sealed) << keySize;
    EXPECT_EQ(sealed.error().Message(), expected);
    // 40 bytes are enough for a nonce and a tag, so the refusal can only be about the key length.
    auto opened = Decrypt(std::string(40, 'e'), key);
    ASSERT_FALSE(opened) << keySize;
    EXPECT_EQ(opened.error().Message(), expected);
  }
}

TEST(Envelope, PlaintextParsesInPlace) {
  for (std::size_t size : {0u, 1u, 100u, 5000u}) {
    std::string json = "{\"text\":\"" + std::string(size, 'p') + "\"}";
    auto envelope = Encrypt(json, key32);
    ASSERT_TRUE(envelope);
    auto opened = Decrypt(*envelope, key32);
    ASSERT_TRUE(opened);
    // A short plaintext could otherwise sit in a string with hardly any spare capacity. The parser
    // below takes the string's capacity as its readable room, so Decrypt has to reserve the
    // padding at every size.
    EXPECT_GE(opened->capacity(), opened->size() + PLAINTEXT_PADDING) << size;
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document doc;
    auto error = parser.iterate(simdjson::padded_string_view(*opened)).get(doc);
    ASSERT_EQ(error, simdjson::SUCCESS) << simdjson::error_message(error);
    std::string_view text;
    error = doc["text"].get_string().get(text);
    ASSERT_EQ(error, simdjson::SUCCESS) << simdjson::error_message(error);
    EXPECT_EQ(text.size(), size);
  }
}

TEST(Envelope, ThreadsShareOneKey) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed, and the counts are read after
  // all threads have joined.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      std::string text(4096 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) {
        auto envelope = Encrypt(text, key32);
        // A failed Encrypt becomes a failed Result here, so both kinds of failure are counted by
        // the same check.
        auto opened = envelope ? Decrypt(*envelope, key32) : Result<std::string>(Fail("sealing failed"));
        if (!opened || *opened != text) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(failures, ::testing::Each(0));
}

// In place: the envelopes are the same as those of Encrypt and Decrypt, so
// every pairing of the two forms opens what the other sealed.
std::string sealInPlace(std::string_view plaintext, std::string_view key) {
  // The caller leaves room for nonce and tag around the plaintext. The letters n and t merely fill
  // those places until sealing overwrites them.
  std::string buffer = std::string(NONCE_SIZE, 'n') + std::string(plaintext) + std::string(TAG_SIZE, 't');
  auto sealed = EncryptInPlace(buffer, key);
  EXPECT_TRUE(sealed) << sealed.error().Message();
  return buffer;
}

TEST(EnvelopeInPlace, EachFormOpensWhatTheOtherSealed) {
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + 5);
  for (std::size_t keySize : {16u, 32u}) {
    // The sizes cover no block, a partial block, exactly one block, and many blocks with a partial
    // one at the end.
    for (const std::string& plaintext :
         {std::string(), std::string("x"), std::string(16, 'b'), big + "tail"}) {
      SCOPED_TRACE(::testing::Message() << "key " << keySize << ", " << plaintext.size() << " bytes");
      std::string key(keySize, '\x09');
      std::string sealed = sealInPlace(plaintext, key);
      ASSERT_EQ(sealed.size(), plaintext.size() + 28);
      auto opened = Decrypt(sealed, key);
      ASSERT_TRUE(opened) << opened.error().Message();
      EXPECT_TRUE(*opened == plaintext);

      auto envelope = Encrypt(plaintext, key);
      ASSERT_TRUE(envelope);
      auto view = DecryptInPlace(*envelope, key);
      ASSERT_TRUE(view) << view.error().Message();
      EXPECT_TRUE(*view == plaintext);
      // The view points into the envelope just past the nonce and owns nothing, so it is valid
      // only while that string lives and is not reallocated.
      EXPECT_EQ(view->data(), envelope->data() + NONCE_SIZE);
      EXPECT_GE(envelope->capacity() - NONCE_SIZE, view->size() + PLAINTEXT_PADDING);
    }
  }
}

// Additional data is covered by the tag: an envelope opens only with the
// bytes it was sealed with, none of which it carries.
TEST(EnvelopeInPlace, AdditionalDataMustMatchToOpen) {
  // The explicit length of 9 is needed because the literal contains zero bytes; without it the
  // string would end after "d".
  const std::string sealedWith("d\0\0\0\0\0\0\0\x07", 9);
  struct Case {
    const char* name;
    std::string ad;
    bool opens;
  } cases[] = {
      {"the same", sealedWith, true},
      {"another number", std::string("d\0\0\0\0\0\0\0\x08", 9), false},
      {"another role", std::string("a\0\0\0\0\0\0\0\x07", 9), false},
      {"none", "", false},
  };
  for (const auto& c : cases) {
    // Each case seals a fresh buffer, because opening works inside it and may change its contents.
    std::string buffer = std::string(NONCE_SIZE, '\0') + "numbered" + std::string(TAG_SIZE, '\0');
    ASSERT_TRUE(EncryptInPlace(buffer, key32, sealedWith));
    // 8 bytes of text plus 28 make 36. The 9 bytes of additional data are missing from the
    // envelope, so the opener has to know them already.
    EXPECT_EQ(buffer.size(), 8 + 28u) << c.name << ": the data is not carried";
    auto view = DecryptInPlace(buffer, key32, c.ad);
    EXPECT_EQ(view.has_value(), c.opens) << c.name;
    if (view) {
      EXPECT_EQ(*view, "numbered");
    }
  }
  std::string plain = sealInPlace("not numbered", key32);
  EXPECT_FALSE(DecryptInPlace(plain, key32, sealedWith)) << "sealed without data, opened with some";
}

TEST(EnvelopeInPlace, OpeningRefusesWhatDecryptRefuses) {
  std::string envelope = sealInPlace("a peer message of a few dozen bytes", key32);
  for (std::size_t bit = 0; bit < envelope.size() * 8; ++bit) {
    // Opening may overwrite its buffer, so each flip starts from a new copy of the intact
    // envelope.
    std::string altered = envelope;
    altered[bit / 8] = static_cast<char>(altered[bit / 8] ^ (1 << (bit % 8)));
    auto opened = DecryptInPlace(altered, key32);
    ASSERT_FALSE(opened) << "bit " << bit << " went unnoticed";
    ASSERT_EQ(opened.error().Message(), "cipher: message authentication failed") << "bit " << bit;
  }
  for (std::size_t size : {0u, 12u, 13u, 27u}) {
    std::string shortOne(size, '\x01');
    auto opened = DecryptInPlace(shortOne, key32);
    // Decrypt gets the same bytes, which ties the two forms to the same messages without spelling
    // them out again.
    auto copied = Decrypt(std::string(size, '\x01'), key32);
    ASSERT_FALSE(opened || copied) << size;
    EXPECT_EQ(opened.error().Message(), copied.error().Message()) << size;
  }
  std::string wrongKey = envelope;
  auto opened = DecryptInPlace(wrongKey, std::string(31, 'k'));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), "crypto/aes: invalid key size 31");
}

TEST(EnvelopeInPlace, SealingRefusesBadKeysAndBuffersWithoutRoom) {
  // One byte less than the 28 that nonce and tag take up. The refusal must also leave the buffer
  // as it was.
  std::string tooShort(27, 'r');
  auto sealed = EncryptInPlace(tooShort, key32);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().Message(),
            "cannot seal in place: a buffer of 27 bytes leaves no room for nonce and tag");
  EXPECT_EQ(tooShort, std::string(27, 'r'));
  std::string buffer(40, 'r');
  sealed = EncryptInPlace(buffer, std::string(20, 'k'));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().Message(), "crypto/aes: invalid key size 20");
}

// An envelope without spare capacity grows first, so that the plaintext can
// still be parsed where it lies.
TEST(EnvelopeInPlace, PlaintextParsesWhereItLies) {
  std::string json = R"({"text":"in place"})";
  std::string envelope = *Encrypt(json, key32);
  // Asks for the spare capacity to be given back, so that opening may have to reallocate the
  // string. Pointers taken into the envelope before that call would then dangle; the view returned
  // by it is the one to use.
  envelope.shrink_to_fit();
  auto view = DecryptInPlace(envelope, key32);
  ASSERT_TRUE(view) << view.error().Message();
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  // The third argument is the readable length, counted from the start of the view rather than from
  // the start of the envelope.
  auto error =
      parser
          .iterate(simdjson::padded_string_view(view->data(), view->size(), view->size() + PLAINTEXT_PADDING))
          .get(doc);
  ASSERT_EQ(error, simdjson::SUCCESS) << simdjson::error_message(error);
  std::string_view text;
  error = doc["text"].get_string().get(text);
  ASSERT_EQ(error, simdjson::SUCCESS) << simdjson::error_message(error);
  EXPECT_EQ(text, "in place");
}

TEST(EnvelopeDeathTest, FailingRandomSourceStopsTheProcess) {
  // The threadsafe style runs the test binary afresh for the child. The generator type can be set
  // only before OpenSSL has created its generator, and earlier tests have already drawn nonces in
  // this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A generator that cannot be instantiated makes every draw fail.
        RAND_set_DRBG_type(nullptr, "no-such-generator", nullptr, nullptr, nullptr);
        auto envelope = Encrypt("text", key32);
        std::fprintf(stderr, "Encrypt returned %s\n", envelope ? "an envelope" : "an error");
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), HasSubstr("secure random source failed"));
}

}  // namespace
}  // namespace nubix::crypt
