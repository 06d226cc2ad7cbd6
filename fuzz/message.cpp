// Peer messages (manifest, request, chunk, have) as a link decodes them after
// decryption: in place in a buffer with the decryption's spare capacity, in
// place in a buffer without it, and from a copy; all three agree. Whatever
// decodes encodes, at exactly the size predicted, to a text that decodes to
// the same message.
#include "wire/message.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "crypt/crypt.h"
#include "fuzz_check.h"

using nubix::wire::DecodeMessage;
using nubix::wire::DecodeMessageCopy;
using nubix::wire::EncodedMessageSize;
using nubix::wire::EncodeMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string roomy;
  roomy.reserve(size + nubix::crypt::PLAINTEXT_PADDING);
  roomy.assign(text);
  auto inPlace = DecodeMessage(roomy);

  std::string tight(text);
  tight.shrink_to_fit();
  auto grown = DecodeMessage(tight);
  auto copied = DecodeMessageCopy(text);

  FUZZ_CHECK(inPlace.has_value() == copied.has_value() && grown.has_value() == copied.has_value(),
             "decodings disagree on success");
  if (!copied) {
    FUZZ_CHECK(inPlace.error().Message() == copied.error().Message(), "decodings fail differently");
    return 0;
  }
  FUZZ_CHECK(*inPlace == *copied && *grown == *copied, "decodings disagree");

  std::string again = EncodeMessage(*copied);
  FUZZ_CHECK(again.size() == EncodedMessageSize(*copied), "encoded %zu bytes, predicted %zu", again.size(),
             EncodedMessageSize(*copied));
  auto back = DecodeMessage(again);
  FUZZ_CHECK(back.has_value(), "own encoding refused: %s", back.error().Message().c_str());
  FUZZ_CHECK(*back == *copied, "own encoding decodes differently");
  return 0;
}
