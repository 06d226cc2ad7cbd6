/*
 * Checks Hex on strings and on a byte array, including zero and high-bit bytes.
 */
#include "utils/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace nubix::utils {
namespace {

TEST(Hex, TwoLowercaseDigitsPerByte) {
  struct Case {
    std::string bytes, want;
  };
  // The explicit length keeps the zero byte, which a plain literal would take as its end.
  for (const Case& c : {Case{"", ""}, Case{std::string("\0", 1), "00"}, Case{"GET ", "47455420"},
                        Case{"\x0f\xf0\xab\xff", "0ff0abff"}}) {
    EXPECT_EQ(Hex(c.bytes), c.want);
  }
  const std::uint8_t id[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_EQ(Hex(id), "0123456789abcdef");
}

}  // namespace
}  // namespace nubix::utils
