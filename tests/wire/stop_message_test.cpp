#include "wire/stop_message.h"

#include <gtest/gtest.h>

#include "chunks/chunk_geometry.h"
#include "crypt/crypt.h"
#include "wire/message.h"
#include "wire/peer_messages.h"

namespace nubix::wire {
namespace {

Result<stopMessage> decode(const std::string& text) { return DecodeStop(simdjson::padded_string(text)); }

TEST(StopMessage, TravelsAndComesBack) {
  const stopMessage stop{"f1", 3 * chunks::CHUNK_SIZE};
  const std::string text = EncodeStop(stop);
  EXPECT_EQ(text, R"({"type":"nubixStop","fileId":"f1","offset":3145728})");
  auto back = decode(text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, stop);
  // A plain decoder takes it as a message of an unknown type.
  auto plain = DecodeMessageCopy(text);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Type, "nubixStop");
  // Opened as a link's frame, it carries the stop.
  const std::string key(32, 'k');
  auto sealed = crypt::Encrypt(text, key);
  ASSERT_TRUE(sealed);
  auto opened = openPeerFrame(key, *sealed, true);
  ASSERT_TRUE(opened && opened->stop && *opened->stop);
  EXPECT_EQ(**opened->stop, stop);
}

TEST(StopMessage, RefusesWhatNamesNoChunk) {
  for (const char* bad : {
           R"({"type":"nubixStop","fileId":"f1","offset":5})",
           R"({"type":"nubixStop","fileId":"f1","offset":-1048576})",
           R"({"type":"nubixStop","fileId":"","offset":0})",
           R"({"type":"nubixStop","offset":0})",
           R"({"type":"nubixStop","fileId":7,"offset":0})",
           R"({"type":"nubixStop","fileId":"f1","offset":"0"})",
           R"({"type":"have","fileId":"f1","offset":0})",
           R"([1])",
       }) {
    EXPECT_FALSE(decode(bad)) << bad;
  }
  // Keys in another letter case are the same keys; unknown ones are skipped.
  auto loose = decode(R"({"TYPE":"nubixStop","FileId":"f1","offset":0,"later":[1]})");
  ASSERT_TRUE(loose) << loose.error().Message();
  EXPECT_EQ(*loose, (stopMessage{"f1", 0}));
}

}  // namespace
}  // namespace nubix::wire
