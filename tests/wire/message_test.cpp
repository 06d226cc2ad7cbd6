/*
 * Checks the JSON form of messages in both directions: exact text out, values back in, errors for
 * malformed input. The example cases compare the text, its predicted size and the decoded result,
 * so all three have to agree when the format changes. Chunks get their own test because their data
 * is large and the decoder is expected to work inside the caller's string. The decoding cases
 * separate what is tolerated, such as keys in another letter case or null, from what must fail.
 */
#include "wire/message.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace nubix::wire {
namespace {

const std::string kFileID = "a3f1c2d4e5b6a7980112233445566778899aabbccddeeff00112233445566778";

// The standard fixes the output of mt19937 for a given seed, so a failing run repeats with the
// same bytes; the cast keeps the low byte of each number.
std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

Message chunkMessage(std::string data, int64_t offset) {
  Message m;
  m.Type = "chunk";
  m.FileID = kFileID;
  m.Offset = offset;
  m.Data = std::move(data);
  return m;
}

// Takes the text by value because DecodeMessage parses a string where it lies; each call works on
// its own copy and the caller's string stays as it was.
Result<Message> decode(std::string text) { return DecodeMessage(text); }

TEST(MessageEncode, ExamplesByteForByte) {
  struct Case {
    Message m;
    std::string json;
  };
  // At the top level an empty file list, an empty id and a zero offset are left out, while a file
  // entry writes its empty name, zero size and empty have list, with null for an empty hash. Data
  // is padded base64: the bytes 00 01 fe ff become AAH+/w==.
  const Case cases[] = {
      {{"manifest", {}, "", 0, ""}, R"({"type":"manifest"})"},
      {{"request", {}, kFileID, 0, ""}, R"({"type":"request","fileId":")" + kFileID + R"("})"},
      {{"have", {}, kFileID, 1048576, ""},
       R"({"type":"have","fileId":")" + kFileID + R"(","offset":1048576})"},
      {{"chunk", {}, kFileID, 2097152, std::string("\x00\x01\xfe\xff", 4)},
       R"({"type":"chunk","fileId":")" + kFileID + R"(","offset":2097152,"data":"AAH+/w=="})"},
      {{"manifest",
        {{kFileID, "a&b <c>.txt", 5, "\x01\x02\x03\x04\x05\x06\x07\x08", {0, 1048576}}, {"x", "", 0, "", {}}},
        "",
        0,
        ""},
       R"({"type":"manifest","files":[{"id":")" + kFileID +
           R"(","name":"a\u0026b \u003cc\u003e.txt","size":5,"hash":"AQIDBAUGBwg=","have":[0,1048576]},)"
           R"({"id":"x","name":"","size":0,"hash":null,"have":[]}]})"},
      // The extension's path goes last in the entry, and only when set.
      {{"manifest", {{"x", "n (1).txt", 0, "", {}, "d/\xc3\xa9/n.txt"}}, "", 0, ""},
       R"({"type":"manifest","files":[{"id":"x","name":"n (1).txt","size":0,"hash":null,"have":[],)"
       "\"nubixPath\":\"d/\xc3\xa9/n.txt\"}]}"},
      // The root of the hash tree goes after it, as base64.
      {{"manifest", {{"x", "n", 0, "", {}, "", std::string(32, '\xff')}}, "", 0, ""},
       R"({"type":"manifest","files":[{"id":"x","name":"n","size":0,"hash":null,"have":[],)"
       R"("nubixRoot":"//////////////////////////////////////////8="}]})"},
  };
  for (const auto& c : cases) {
    std::string text = EncodeMessage(c.m);
    EXPECT_EQ(text, c.json);
    EXPECT_EQ(EncodedMessageSize(c.m), text.size()) << c.json;
    auto back = decode(text);
    ASSERT_TRUE(back) << c.json << ": " << back.error().Message();
    EXPECT_EQ(*back, c.m) << c.json;
  }
  EXPECT_EQ(EncodeMessage({"manifest", {}, "", 0, ""}).size(), 19u);
}

TEST(MessageEncode, NamesWithSpecialCharactersTravelEscapedAndArriveIntact) {
  const std::pair<std::string, std::string> cases[] = {
      {"Tom & Jerry <1>.mkv", R"("Tom \u0026 Jerry \u003c1\u003e.mkv")"},
      {"line\xe2\x80\xa8sep\xe2\x80\xa9", R"("line\u2028sep\u2029")"},
      {"tab\there \"q\" back\\slash", R"("tab\there \"q\" back\\slash")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& [name, quoted] : cases) {
    Message m{"manifest", {{"id", name, 1, "", {0}}}, "", 0, ""};
    std::string text = EncodeMessage(m);
    EXPECT_NE(text.find("\"name\":" + quoted), std::string::npos) << text;
    EXPECT_EQ(EncodedMessageSize(m), text.size());
    auto back = decode(text);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(back->Files.at(0).Name, name);
  }
  // Invalid UTF-8 arrives as U+FFFD, one per bad byte.
  Message bad{"manifest", {{"id", "a\xff\xc3(", 1, "", {}}}, "", 0, ""};
  // 0xff can't start a character, and 0xc3 starts a two-byte one that the bracket doesn't
  // continue. Each is replaced alone and the bracket survives, so the name that comes back differs
  // from the one sent.
  auto back = decode(EncodeMessage(bad));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Files.at(0).Name, "a\xef\xbf\xbd\xef\xbf\xbd(");
}

TEST(MessageChunk, FullChunkRoundTripsInPlace) {
  // 1048576 is one more than a multiple of three, so the base64 ends in two padding signs; the
  // 1000001 bytes further down leave two over and end in one.
  Message m = chunkMessage(randomBytes(1048576, 42), 7 * 1048576);
  std::string text = EncodeMessage(m);
  EXPECT_EQ(text.size(), EncodedMessageSize(m));
  EXPECT_EQ(text.capacity(), text.size());  // one exact allocation
  text.reserve(text.size() + 64);           // as Decrypt leaves it
  // Taken after the reserve, which may move the buffer; an earlier pointer could fail the check
  // below even if the decoder moved nothing.
  const char* before = text.data();
  auto back = DecodeMessage(text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(text.data(), before);  // parsed where it lies
  EXPECT_EQ(*back, m);

  // A last chunk of odd length, from a text without spare room.
  Message last = chunkMessage(randomBytes(1000001, 43), 1048576);
  std::string tight = EncodeMessage(last);
  tight.shrink_to_fit();
  auto back2 = DecodeMessage(tight);
  ASSERT_TRUE(back2) << back2.error().Message();
  EXPECT_EQ(*back2, last);
  auto back3 = DecodeMessageCopy(EncodeMessage(last));
  ASSERT_TRUE(back3) << back3.error().Message();
  EXPECT_EQ(*back3, last);
}

TEST(MessageDecode, FollowsTheReceiversRules) {
  struct Case {
    std::string json;
    Message want;
  };
  // An exactly spelled key beats one in another letter case, whichever comes first: both orders of
  // type and Type give "a". Only keys are matched loosely, so the value "Manifest" keeps its
  // capital. Null leaves a field at its default, and inside a list it still takes a place:
  // [0,null,5] reads as 0, 0, 5. A line break within base64 is skipped.
  const Case cases[] = {
      {"null", {}},
      {R"({"type":"manifest"})", {"manifest", {}, "", 0, ""}},
      {R"({"Type":"Manifest"})", {"Manifest", {}, "", 0, ""}},
      {R"({"TYPE":"have","FileID":"f","OFFSET":3145728})", {"have", {}, "f", 3145728, ""}},
      {R"({"type":"a","Type":"b"})", {"a", {}, "", 0, ""}},
      {R"({"Type":"b","type":"a"})", {"a", {}, "", 0, ""}},
      {R"({"type":"chunk","offset":null,"data":null,"files":null,"unknown":[{"x":1e5}]})",
       {"chunk", {}, "", 0, ""}},
      {" \t{ \"type\" : \"chunk\" , \"data\" : \"Zm9v\\nYmFy\" }\r\n ", {"chunk", {}, "", 0, "foobar"}},
      {R"({"type":"chunk","data":"Zm9\/YmFy"})",
       {"chunk",
        {},
        "",
        0,
        "fo\x7f"
        "bar"}},
      {R"({"type":"manifest","files":[{"ID":"i","Name":"n","Size":9,"Hash":"AQIDBAUGBwg=","Have":[0,null,5]},null]})",
       {"manifest", {{"i", "n", 9, "\x01\x02\x03\x04\x05\x06\x07\x08", {0, 0, 5}}, {}}, "", 0, ""}},
      // The path key is read as a text; any other value is skipped, as a
      // plain decoder skips the key.
      {R"({"type":"manifest","files":[{"id":"i","NUBIXPATH":"a/b"},{"id":"j","nubixPath":[1,{"x":2}]}]})",
       {"manifest", {{"i", "", 0, "", {}, "a/b"}, {"j", "", 0, "", {}, ""}}, "", 0, ""}},
      // A root is taken only as the base64 of 32 bytes; anything else is
      // skipped, never failed, as a plain decoder skips the key.
      {R"({"type":"manifest","files":[{"id":"i","NUBIXROOT":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},)"
       R"({"id":"j","nubixRoot":"AAAA"},{"id":"k","nubixRoot":"not base64"},{"id":"l","nubixRoot":{"x":1}}]})",
       {"manifest",
        {{"i", "", 0, "", {}, "", std::string(32, '\0')},
         {"j", "", 0, "", {}, "", ""},
         {"k", "", 0, "", {}, "", ""},
         {"l", "", 0, "", {}, "", ""}},
        "",
        0,
        ""}},
  };
  for (const auto& c : cases) {
    auto m = decode(c.json);
    ASSERT_TRUE(m) << c.json << ": " << m.error().Message();
    EXPECT_EQ(*m, c.want) << c.json;
  }
}

TEST(MessageDecode, RefusesWhatBreaksTheRules) {
  // Integers must be written as integers: 1.048576e6 is refused though its value is whole, and
  // 9223372036854775808 is one above the int64 maximum. Base64 needs its padding, so "Zm9" fails.
  // Unlike nubixPath and nubixRoot, whose odd values are skipped, a wrong type in these fields
  // fails the whole message.
  for (const char* json : {
           R"({"type":"have","offset":"1048576"})",
           R"({"type":"have","offset":1048576.5})",
           R"({"type":"have","offset":1.048576e6})",
           R"({"type":"have","offset":9223372036854775808})",
           R"({"type":"have","offset":true})",
           R"({"type":5})",
           R"({"type":"chunk","data":"Zm9"})",
           R"({"type":"chunk","data":"Zm9v!mFy"})",
           R"({"type":"chunk","data":[1,2]})",
           R"({"type":"manifest","files":{}})",
           R"({"type":"manifest","files":[{"size":"1"}]})",
           R"({"type":"manifest","files":[{"hash":12}]})",
           R"({"type":"manifest","files":[{"have":[1.5]}]})",
           R"({"type":"manifest","files":[{"have":{}}]})",
           R"({"type":"manifest"} {})",
           R"({"type":"manifest"}x)",
           R"(["manifest"])",
           R"({"type":"manifest",})",
           "",
       }) {
    EXPECT_FALSE(decode(json)) << json;
  }
}

TEST(MessageDecode, ErrorsNameTheMember) {
  auto m = decode(R"({"type":"manifest","files":[{"id":"a"},{"size":"12"}]})");
  ASSERT_FALSE(m);
  // The path runs from the outermost member inwards and counts elements from 0, so element 1 is
  // the second entry; the valid first entry shows that the index is really tracked.
  EXPECT_EQ(m.error().Message(),
            R"(json: field "files": element 1: field "size": want an integer, got string)");
}

}  // namespace
}  // namespace nubix::wire
