// Relay control messages ("join", "peers") as the relay and the room client
// decode them. Whatever decodes must encode to a text that decodes to the same
// message.
#include "tcp/control_message.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto m = nubix::tcp::DecodeControlMessage(body);
  if (!m) {
    FUZZ_CHECK(!m.error().Message().empty(), "an error without a text");
    return 0;
  }
  std::string again = nubix::tcp::EncodeControlMessage(*m);
  auto back = nubix::tcp::DecodeControlMessage(again);
  FUZZ_CHECK(back.has_value(), "own encoding refused: %s", back.error().Message().c_str());
  FUZZ_CHECK(*back == *m, "own encoding decodes differently: %s", again.c_str());
  FUZZ_CHECK(nubix::tcp::EncodeControlMessage(*back) == again, "encoding is not stable");
  return 0;
}
