/*
 * Checks the base64 encoder and decoder against fixed vectors, OpenSSL and malformed input.
 * Several tests call the internal scalar routines as well as the public functions, so that both
 * must give the same answer. Random inputs come from fixed seeds, which makes a failure
 * repeatable.
 */
#include "json/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

namespace nubix::json {
namespace {

// One generator draw per byte, of which the low eight bits are kept; the same n and seed give the
// same string.
std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// OpenSSL's encoder as an independent reference.
std::string referenceEncode(const std::string& in) {
  // EVP_EncodeBlock ends its output with a NUL, hence the extra byte. The NUL is not in the count
  // it returns, so the resize drops it.
  std::string out(Base64EncodedLen(in.size()) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Calls the scalar decoder directly. The buffer has the upper bound for this text length and is
// cut to the count actually decoded.
Result<std::string> scalarDecode(const std::string& text) {
  std::string out(Base64DecodedMaxLen(text.size()), '\0');
  auto n = internal::base64DecodeScalar(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                        reinterpret_cast<unsigned char*>(out.data()));
  if (!n) return tl::unexpected(n.error());
  out.resize(*n);
  return out;
}

// Lengths 0 to 6 meet each padding form: one byte over a multiple of three ends in "==", two bytes
// over in "=", none over without padding.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    auto decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error().Message();
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64, RandomRoundTripsAtEveryLength) {
  // Lengths past 100 reach the vector loops (28 bytes to encode, 44
  // characters to decode) and their hand-over to the scalar tail.
  for (size_t n = 0; n <= 400; ++n) {
    std::string in = randomBytes(n, static_cast<uint32_t>(n));
    std::string encoded = Base64Encode(in);
    // Must come before the scalar run, whose output buffer takes its size from this encoding.
    ASSERT_EQ(encoded, referenceEncode(in)) << "length " << n;
    std::string scalar(encoded.size(), '\0');
    internal::base64EncodeScalar(reinterpret_cast<const unsigned char*>(in.data()), n, scalar.data());
    ASSERT_EQ(scalar, encoded) << "length " << n;
    auto decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded) << "length " << n << ": " << decoded.error().Message();
    ASSERT_EQ(*decoded, in) << "length " << n;
    // An error result compares unequal to a string, so a refusal fails here too.
    ASSERT_EQ(scalarDecode(encoded), in) << "length " << n;
  }
}

// 1000 bytes become 1336 characters ending in "==". Going by the text length alone would give 1002
// bytes, so the returned count has to allow for the padding.
TEST(Base64, DecodesIntoTheCallersBufferAndReportsTheLength) {
  std::string in = randomBytes(1000, 7);
  std::string encoded = Base64Encode(in);
  std::string out(Base64DecodedMaxLen(encoded.size()), '\0');
  auto n = Base64Decode(encoded, out.data());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, in.size());
  EXPECT_EQ(out.substr(0, *n), in);
}

TEST(Base64, IgnoresLineBreaks) {
  std::string in = randomBytes(1000, 11);
  std::string encoded = Base64Encode(in);
  std::string wrapped;
  // 76 characters are 19 whole groups of four, so these breaks fall between groups; the cases
  // below also put them inside a group and between padding characters.
  for (size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";
  auto decoded = Base64Decode(wrapped);
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(*decoded, in);

  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v\nYmFy", "foobar"},
      {"\r\nZm9vYmFy\r\n", "foobar"},
      {"Z\ng\r=\n=", "f"},
      {"Zm8=\n\n", "fo"},
      {"\n", ""},
  };
  for (const auto& [text, plain] : cases) {
    auto d = Base64Decode(text);
    ASSERT_TRUE(d) << text << ": " << d.error().Message();
    EXPECT_EQ(*d, plain);
  }
}

TEST(Base64, RefusesCharactersOutsideTheAlphabetWherever) {
  std::string encoded = Base64Encode(randomBytes(300, 3));
  for (char bad : {'*', '-', '_', ' ', '\t', '\0', '\x80', '\xff', '.', '='}) {
    // The last four characters are left out because '=' could be legal padding there. The 300
    // bytes encode to 400 characters with no padding, so positions 0 to 395 are tried.
    for (size_t pos = 0; pos < encoded.size() - 4; ++pos) {
      std::string text = encoded;
      text[pos] = bad;
      for (auto d : {Base64Decode(text), scalarDecode(text)}) {
        ASSERT_FALSE(d) << "char " << int(bad) << " at " << pos;
        // A misplaced '=' must be refused, but the position reported for it is left open. For the
        // other characters it has to be the offset of the bad byte, in both decoders.
        if (bad != '=') {
          EXPECT_EQ(d.error().Message(), "illegal base64 data at input byte " + std::to_string(pos));
        }
      }
    }
  }
}

// Covers missing, surplus and misplaced padding, and text that goes on after it: "Zg==Zg==" is two
// valid encodings in a row, yet refused as one.
TEST(Base64, RefusesBadPadding) {
  for (const char* text : {"Zg", "Zg=", "Zg===", "Z===", "====", "Zm9v=", "Zm9v====", "Zg==Zg==", "Zm=v",
                           "=Zm9", "Zm9vY", "Zg==x"}) {
    EXPECT_FALSE(Base64Decode(text)) << text;
  }
}

TEST(Base64, LongTextsWithLineBreaksAndBadTailsThroughTheVectorPath) {
  std::string in = randomBytes(4096, 5);
  std::string encoded = Base64Encode(in);
  // A line break inside a block, then padding in the middle of the text.
  std::string text = encoded.substr(0, 100) + "\n" + encoded.substr(100);
  auto d = Base64Decode(text);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(*d, in);
  // 100 bytes encode to 136 characters ending in "==", so the padding is followed by thousands of
  // valid characters and must still be refused.
  EXPECT_FALSE(Base64Decode(Base64Encode(in.substr(0, 100)) + encoded));
}

}  // namespace
}  // namespace nubix::json
