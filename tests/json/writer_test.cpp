/*
 * Compares the JSON functions with exact expected bytes. The escape table runs each string through
 * AppendQuoted and QuotedLength and requires the two to agree, the writer test builds one nested
 * document through a chain of calls, and the last test checks IntLength against counted digits.
 * Writer puts in commas and colons by itself, so the order of calls alone decides the text.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace nubix::json {
namespace {

struct EscapeCase {
  std::string in;
  std::string out;  // without the quotes
};

TEST(JsonQuoted, EscapesByTheSystemsRules) {
  const EscapeCase cases[] = {
      {"plain text 123", "plain text 123"},
      {"a&b<c>d", "a\\u0026b\\u003cc\\u003ed"},
      {"\"\\/", "\\\"\\\\/"},
      {"\n\r\t", "\\n\\r\\t"},
      {"\b\f", "\\u0008\\u000c"},
      {std::string("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
      {"\x7f", "\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // a real U+FFFD stays raw
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\\u2028b\\u2029"},
      // Invalid UTF-8: one \ufffd for every byte that starts no valid sequence.
      {"\xff", "\\ufffd"},
      {"x\xc3", "x\\ufffd"},
      {"\xc3(", "\\ufffd("},
      {"\xc0\x80", "\\ufffd\\ufffd"},
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"\xe2\x82", "\\ufffd\\ufffd"},
      {"\xe0\x9f\xbf", "\\ufffd\\ufffd\\ufffd"},
      {"\x80\xc3\xa9", "\\ufffd\xc3\xa9"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQuoted(out, c.in);
    EXPECT_EQ(out, "\"" + c.out + "\"") << c.out;
    EXPECT_EQ(QuotedLength(c.in), out.size()) << c.out;
  }
}

TEST(JsonWriter, WritesCompactlyInCallOrder) {
  // Text already in the string must survive, because the writer appends to it.
  std::string out = "prefix:";
  Writer w(out);
  w.BeginObject();
  w.Key("z");
  w.BeginArray();
  w.Int(-5);
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.Null();
  w.EndArray();
  w.Key("a");
  w.BeginObject();
  w.Key("n");
  w.RawNumber("1086685267857089638167386722555472967068468061489");
  w.Key("b");
  // Bytes are written as padded base64: 01 02 becomes "AQI=", and empty input becomes an empty
  // string, not null.
  w.Bytes("\x01\x02");
  w.Key("e");
  w.Bytes("");
  w.EndObject();
  w.Key("\xe1\xb5\xa4<");
  w.String("x");
  w.EndObject();
  EXPECT_EQ(out,
            "prefix:{\"z\":[-5,{},[],null],\"a\":{\"n\":1086685267857089638167386722555472967068468061489,"
            "\"b\":\"AQI=\",\"e\":\"\"},\"\xe1\xb5\xa4\\u003c\":\"x\"}");
}

TEST(JsonWriter, IntLengthCountsDigitsAndSign) {
  // The minimum is the edge case: 19 digits and a sign make 20, and its magnitude does not fit in
  // int64_t.
  const std::pair<int64_t, size_t> cases[] = {
      {0, 1},
      {9, 1},
      {10, 2},
      {-1, 2},
      {-10, 3},
      {1048576, 7},
      {std::numeric_limits<int64_t>::max(), 19},
      {std::numeric_limits<int64_t>::min(), 20},
  };
  for (const auto& [v, n] : cases) EXPECT_EQ(IntLength(v), n) << v;
}

}  // namespace
}  // namespace nubix::json
