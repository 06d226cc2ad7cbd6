// The decoder of the asks and signals of a simultaneous open: what it takes
// names a member of bounded length and encodes to a text that decodes alike.
#include "tcp/reach_punch.h"

#include <cstdint>
#include <string_view>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace nubix::tcp;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto peer = DecodePunch(body); peer && *peer) {
    FUZZ_CHECK(!(*peer)->empty() && (*peer)->size() <= 256, "a member id taken beyond the rules");
    auto again = DecodePunch(EncodePunch(**peer));
    FUZZ_CHECK(again && *again && **again == **peer, "a signal that does not encode alike");
  }
  return 0;
}
