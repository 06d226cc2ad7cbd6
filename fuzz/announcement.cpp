// The announcement of the extension as a link takes it: whatever decodes has
// a proof that can be checked against a key without harm, and this member's
// own announcement carrying that proof decodes back to this member's features
// and the same proof and member label.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "wire/extension.h"
#include "wire/link_confirm.h"

using namespace nubix::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto f = DecodeAnnouncement(simdjson::padded_string(text));
  if (!f) return 0;
  const std::string key(32, 'k'), transcript(32, 't');
  (void)ProofHolds(key, transcript, true, f->proof);

  auto again = DecodeAnnouncement(simdjson::padded_string(EncodeAnnouncement(f->proof, f->member)));
  FUZZ_CHECK(again.has_value(), "own announcement refused: %s", again.error().Message().c_str());
  FUZZ_CHECK(again->proof == f->proof, "the proof changed on the way back");
  FUZZ_CHECK(again->member == f->member, "the member label changed on the way back");
  FUZZ_CHECK(f->member.size() <= MAX_MEMBER_LABEL, "a member label past the limit taken");
  FUZZ_CHECK(UsesBlocks(*again) && UsesConfirm(*again) && UsesSeq(*again) && UsesDigests(*again),
             "own features lost");
  return 0;
}
