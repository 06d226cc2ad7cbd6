// A file's news (the "news" feature) as a link takes it: a decoded message of
// its type gives an entry only when it holds exactly one, and the message
// made of that entry decodes, at the size predicted, to the same entry.
#include "wire/file_news.h"

#include <cstdint>
#include <string>

#include "fuzz_check.h"

using namespace nubix::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto m = DecodeMessage(text);
  if (!m) return 0;
  const size_t entries = m->Files.size();
  const bool typed = m->Type == TypeFileNews;
  auto entry = TakeFileNews(*m);
  FUZZ_CHECK(entry.has_value() == (typed && entries == 1), "news taken from %zu entries of type %s", entries,
             m->Type.c_str());
  if (!entry) return 0;
  const Message news = FileNews(*entry);
  std::string again = EncodeMessage(news);
  FUZZ_CHECK(again.size() == EncodedMessageSize(news), "encoded %zu bytes, predicted %zu", again.size(),
             EncodedMessageSize(news));
  auto back = DecodeMessage(again);
  FUZZ_CHECK(back.has_value(), "own news refused: %s", back.error().Message().c_str());
  auto taken = TakeFileNews(*back);
  FUZZ_CHECK(taken.has_value(), "own news holds no entry: %s", taken.error().Message().c_str());
  FUZZ_CHECK(*taken == *entry, "the entry changed on the way back");
  return 0;
}
