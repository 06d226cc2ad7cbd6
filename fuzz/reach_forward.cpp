// The decoder of the asks, answers and first frames of forwarded links: what
// it takes names a member of bounded length or a well-formed token, and
// encodes to a text that decodes alike.
#include "tcp/reach_forward.h"

#include <cstdint>
#include <string_view>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace nubix::tcp;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto message = DecodeForward(body); message && *message) {
    const ForwardMessage& m = **message;
    FUZZ_CHECK(!m.peer.empty() || !m.token.empty(), "a message naming nothing taken");
    FUZZ_CHECK(m.peer.size() <= 256, "a member id taken beyond the rules");
    FUZZ_CHECK(m.token.empty() || m.token.size() == FORWARD_TOKEN_DIGITS, "a token of another length taken");
    auto again = DecodeForward(EncodeForward(m));
    FUZZ_CHECK(again && *again && **again == m, "a forwarding message that does not encode alike");
  }
  return 0;
}
