/*
 * Checks the message that tells a peer of one file: an entry goes through FileNews and
 * EncodeMessage to JSON, and take() decodes the text and has TakeFileNews hand the entry back.
 */
#include "wire/file_news.h"

#include <gtest/gtest.h>

namespace nubix::wire {
namespace {

Result<FileManifestEntry> take(const std::string& text) {
  auto m = DecodeMessageCopy(text);
  if (!m) return Fail(m.error());
  return TakeFileNews(*m);
}

TEST(FileNews, TellsOneEntryAndComesBack) {
  // Hash and root travel as base64, so the 8 hash bytes 12345678 become MTIzNDU2Nzg=.
  FileManifestEntry e{"id1", "a.bin", 5, "12345678", {0}, "t/a.bin", std::string(32, 'r')};
  const std::string text = EncodeMessage(FileNews(e));
  EXPECT_EQ(
      text,
      R"({"type":"nubixFile","files":[{"id":"id1","name":"a.bin","size":5,"hash":"MTIzNDU2Nzg=","have":[0],)"
      R"("nubixPath":"t/a.bin","nubixRoot":"cnJycnJycnJycnJycnJycnJycnJycnJycnJycnJycnI="}]})");
  auto back = take(text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, e);
  // A plain decoder takes it as a message of an unknown type.
  auto plain = DecodeMessageCopy(text);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Type, "nubixFile");
}

TEST(FileNews, RefusesAnythingButOneEntry) {
  const std::string entry = R"({"id":"i","name":"n","size":1,"hash":null,"have":[]})";
  // The value of the type is compared with letter case, so NubixFile is refused.
  const std::vector<std::string> cases = {
      R"({"type":"nubixFile"})",
      R"({"type":"nubixFile","files":[]})",
      R"({"type":"nubixFile","files":[)" + entry + "," + entry + "]}",
      R"({"type":"manifest","files":[)" + entry + "]}",
      R"({"type":"NubixFile","files":[)" + entry + "]}",
  };
  for (const auto& bad : cases) EXPECT_FALSE(take(bad)) << bad;
  // The same entry alone is accepted, so the refusals above come from the count or the type.
  EXPECT_TRUE(take(R"({"type":"nubixFile","files":[)" + entry + "]}"));
}

}  // namespace
}  // namespace nubix::wire
