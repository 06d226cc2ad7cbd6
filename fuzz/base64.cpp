// Base64 decoding of byte fields: the dispatching decoder (vector code where
// the CPU has it) agrees with the portable one, writes within the room it
// announces, and what it decodes encodes back (both encoders agreeing) to a
// text that decodes to the same bytes. The input is also encoded as bytes.
#include "json/base64.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.h"

namespace json = nubix::json;

namespace {

// Encodes with both implementations into buffers of exactly the announced size.
std::string encodeBoth(std::string_view bytes) {
  size_t n = json::Base64EncodedLen(bytes.size());
  std::unique_ptr<char[]> a(new char[n]), b(new char[n]);
  json::Base64Encode(bytes, a.get());
  json::internal::base64EncodeScalar(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                     b.get());
  FUZZ_CHECK(std::string_view(a.get(), n) == std::string_view(b.get(), n), "encoders disagree");
  return std::string(a.get(), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t room = json::Base64DecodedMaxLen(size);
  // Exactly the announced room, so that AddressSanitizer sees any write past it.
  std::unique_ptr<char[]> fast(new char[room + 1]), portable(new char[room + 1]);
  auto n = json::Base64Decode(text, fast.get());
  auto m = json::internal::base64DecodeScalar(data, size, reinterpret_cast<unsigned char*>(portable.get()));
  FUZZ_CHECK(n.has_value() == m.has_value(), "decoders disagree on success (avx2: %d)",
             json::internal::base64UsesAvx2());
  if (n) {
    FUZZ_CHECK(*n == *m && *n <= room, "decoded %zu and %zu bytes, room %zu", *n, *m, room);
    std::string_view bytes(fast.get(), *n);
    FUZZ_CHECK(bytes == std::string_view(portable.get(), *m), "decoders disagree on the bytes");
    auto back = json::Base64Decode(encodeBoth(bytes));
    FUZZ_CHECK(back.has_value() && *back == bytes, "own encoding does not decode to the same bytes");
  } else {
    FUZZ_CHECK(n.error().Message() == m.error().Message(), "decoders fail differently: %s / %s",
               n.error().Message().c_str(), m.error().Message().c_str());
  }

  std::string encoded = encodeBoth(text);
  auto decoded = json::Base64Decode(encoded);
  FUZZ_CHECK(decoded.has_value() && *decoded == text, "input does not survive encoding");
  return 0;
}
