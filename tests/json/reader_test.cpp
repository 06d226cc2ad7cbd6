/*
 * Tests the JSON reader from key matching up to whole documents. Most document tests go through
 * decode, which runs DecodeDocument with a callback that hands each known member to the reader for
 * its type and fills a Record. Comparing the Record or the error message then shows what was
 * accepted, dropped or refused.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace nubix::json {
namespace {

// A small record with one field of each kind the readers offer.
struct Record {
  std::string Name;
  int64_t Count = 0;
  std::string Blob;
  std::string Big;
};

// The position of a key here is the field number in decode's switch, so the two must change
// together.
constexpr std::string_view kKeys[] = {"name", "count", "blob", "big"};

// Takes the text by value because PadInPlace may grow it, and the padded view points into it until
// decoding ends. When assign is false the reader gets a null target: the value is still checked
// for its type but not stored. That is what lets a dropped member with a bad value fail the
// document.
Result<Record> decode(std::string text) {
  Record r;
  auto ok = DecodeDocument(PadInPlace(text), kKeys, [&](size_t field, Value& v, bool assign) -> Result<void> {
    switch (field) {
      case 0:
        return ReadString(v, assign ? &r.Name : nullptr);
      case 1:
        return ReadInt64(v, assign ? &r.Count : nullptr);
      case 2:
        return ReadBytes(v, assign ? &r.Blob : nullptr);
      default:
        return ReadBigInteger(v, assign ? &r.Big : nullptr);
    }
  });
  if (!ok) return tl::unexpected(ok.error());
  return r;
}

// Folding changes letter case and nothing else: an underscore is not skipped, and a key that is
// just the beginning of a name does not match.
TEST(JsonMatchKey, FoldsAsciiCaseOnly) {
  EXPECT_EQ(MatchKey("fileId", "fileId"), KeyMatch::exact);
  EXPECT_EQ(MatchKey("FILEID", "fileId"), KeyMatch::folded);
  EXPECT_EQ(MatchKey("fileid", "fileId"), KeyMatch::folded);
  EXPECT_EQ(MatchKey("file_id", "fileId"), KeyMatch::none);
  EXPECT_EQ(MatchKey("fileI", "fileId"), KeyMatch::none);
  EXPECT_EQ(MatchKey("\xc3\xa9", "\xc3\x89"), KeyMatch::none);
}

// Each row is tried in both modes. A matching key may differ from the name in byte length: the
// Kelvin sign is three bytes against one for "K", and the long s makes "Size" five bytes instead
// of four. Comparing byte lengths first would therefore break the Unicode mode. The row with the
// two forms of é holds that this mode still leaves some case pairs unmatched.
TEST(JsonMatchKey, FoldsUnicodeCaseCodePointByCodePoint) {
  struct row {
    const char* key;
    const char* name;
    KeyMatch ascii, unicode;
  } rows[] = {
      {"A\xce\xb1", "A\xce\xb1", KeyMatch::exact, KeyMatch::exact},            // "Aα"
      {"a\xce\x91", "A\xce\xb1", KeyMatch::none, KeyMatch::folded},            // "aΑ"
      {"AA", "A\xce\xb1", KeyMatch::none, KeyMatch::none},                     // Latin A is no alpha
      {"\xe2\x84\xaa", "K", KeyMatch::none, KeyMatch::folded},                 // Kelvin sign
      {"\xc5\xbfize", "Size", KeyMatch::none, KeyMatch::folded},               // long s
      {"\xcf\x82", "\xce\xa3", KeyMatch::none, KeyMatch::folded},              // final sigma, Sigma
      {"X\xe1\xb5\xa4", "x\xe1\xb5\xa4", KeyMatch::folded, KeyMatch::folded},  // "Xᵤ", "xᵤ"
      {"X\xe1\xb5\xa4", "X\xe1\xb5\xa5", KeyMatch::none, KeyMatch::none},      // subscripts u, v
      {"Xu", "X\xe1\xb5\xa4", KeyMatch::none, KeyMatch::none},                 // u is no subscript
      {"\xc3\xa9", "\xc3\x89", KeyMatch::none, KeyMatch::none},                // letters beyond the fold
      {"ROLE", "Rol", KeyMatch::none, KeyMatch::none},
  };
  for (const row& r : rows) {
    EXPECT_EQ(MatchKey(r.key, r.name, Fold::ascii), r.ascii) << r.key << " " << r.name;
    EXPECT_EQ(MatchKey(r.key, r.name, Fold::unicode), r.unicode) << r.key << " " << r.name;
  }
}

TEST(JsonMatchKey, FindFieldTakesTheExactNameElseTheFirstFolded) {
  constexpr std::string_view names[] = {"ab", "AB", "Ab"};
  // An exact name wins even though two names before it match when folded. Without one, the first
  // folded match is taken, and an index equal to the number of names means not found.
  EXPECT_EQ(FindField("Ab", names, Fold::ascii).index, 2u);
  EXPECT_TRUE(FindField("Ab", names, Fold::ascii).exact);
  EXPECT_EQ(FindField("aB", names, Fold::ascii).index, 0u);
  EXPECT_FALSE(FindField("aB", names, Fold::ascii).exact);
  EXPECT_EQ(FindField("abc", names, Fold::ascii).index, std::size(names));
}

TEST(JsonDocument, ExactCaseWinsWhateverTheOrder) {
  for (const char* text : {R"({"name":"a","Name":"b"})", R"({"Name":"b","name":"a"})",
                           R"({"NAME":"b","name":"a","nAmE":"c"})"}) {
    auto r = decode(text);
    ASSERT_TRUE(r) << text << ": " << r.error().Message();
    EXPECT_EQ(r->Name, "a") << text;
  }
  auto folded = decode(R"({"NAME":"b","nAmE":"c"})");
  ASSERT_TRUE(folded);
  // With no exact key in the document, the last folded one wins.
  EXPECT_EQ(folded->Name, "c");
  // The dropped member is still checked.
  EXPECT_FALSE(decode(R"({"name":"a","Name":5})"));
}

TEST(JsonDocument, AcceptsNullWhiteSpaceEscapedKeysAndUnknownMembers) {
  // A null document counts as an empty object, so the fields keep their defaults.
  for (const char* text : {"null", " \n null\t ", "{}", " { } "}) {
    auto r = decode(text);
    ASSERT_TRUE(r) << text << ": " << r.error().Message();
    EXPECT_EQ(r->Name, "");
    EXPECT_EQ(r->Count, 0);
  }
  auto r = decode(
      R"( { "other" : {"x":[1,2.5e3,"s",true,null,{}]} , "\u006eame" : "n\u00e9\n" , "count" : -7 , "blob" : null } )");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Name, "n\xc3\xa9\n");
  EXPECT_EQ(r->Count, -7);
  EXPECT_EQ(r->Blob, "");
}

// Covers text after the document, broken structure, and errors inside an unknown member, which is
// checked although its value is not used. These are ordinary literals: "a\nb" holds a real line
// break, which JSON forbids inside a string, and \xff is not valid UTF-8.
TEST(JsonDocument, RefusesWhatIsNotOneObject) {
  for (const char* text : {"",
                           "  ",
                           "nul",
                           "null x",
                           "nullnull",
                           "[]",
                           "\"s\"",
                           "1",
                           "true",
                           "{\"name\":\"a\"} x",
                           "{\"name\":\"a\"}{}",
                           "{\"name\":\"a\"}}",
                           "{\"name\":\"a\"",
                           "{\"name\":\"a\",}",
                           "{name:\"a\"}",
                           "{\"name\" \"a\"}",
                           "{\"other\":tru}",
                           "{\"other\":[1,}",
                           "{\"other\":01}",
                           "{\"other\":\"\\x\"}",
                           "{\"name\":\"a\nb\"}",
                           "{\"name\":\"\xff\"}"}) {
    EXPECT_FALSE(decode(text)) << text;
  }
}

TEST(JsonDocument, DeepUnknownValuesAreCheckedWithinTheDepthLimit) {
  // The limit applies to the member's value and does not count the enclosing object: 1000 brackets
  // pass and 1001 fail. The "count" that follows shows that reading goes on at the right place
  // after the skipped value.
  auto nested = [](int depth) {
    return R"({"other":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"count":1})";
  };
  auto ok = decode(nested(1000));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Count, 1);
  auto deep = decode(nested(1001));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Message(), "json: field \"other\": nesting deeper than 1000 levels");
  // Far past the limit, the document must still end in an ordinary error rather than exhaust the
  // stack.
  EXPECT_FALSE(decode(nested(1000000)));
}

TEST(JsonDocument, ReadsIntegersStrictly) {
  // Both ends of the 64-bit range are accepted; the list below holds the values one step beyond
  // each.
  const std::pair<const char*, int64_t> good[] = {
      {"0", 0},
      {"-0", 0},
      {"1048576", 1048576},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [number, want] : good) {
    auto r = decode(std::string(R"({"count":)") + number + "}");
    ASSERT_TRUE(r) << number << ": " << r.error().Message();
    EXPECT_EQ(r->Count, want);
  }
  // The full message is compared, so the wording is fixed along with the refusal. Malformed
  // numbers such as 01 are reported differently from well-formed ones that are not integers, such
  // as 1.0 and 1e3.
  const std::pair<const char*, const char*> bad[] = {
      {"1.0", "json: field \"count\": number 1.0 is not an integer"},
      {"1e3", "json: field \"count\": number 1e3 is not an integer"},
      {"\"5\"", "json: field \"count\": want an integer, got string"},
      {"true", "json: field \"count\": want an integer, got boolean"},
      {"[1]", "json: field \"count\": want an integer, got array"},
      {"9223372036854775808",
       "json: field \"count\": number 9223372036854775808 is out of the range of a 64-bit integer"},
      {"-9223372036854775809",
       "json: field \"count\": number -9223372036854775809 is out of the range of a 64-bit integer"},
      {"01", "json: field \"count\": invalid number 01"},
      {"-", "json: field \"count\": invalid number -"},
  };
  for (const auto& [number, message] : bad) {
    auto r = decode(std::string(R"({"count":)") + number + "}");
    ASSERT_FALSE(r) << number;
    EXPECT_EQ(r.error().Message(), message);
  }
}

TEST(JsonDocument, KeepsBigIntegersAsText) {
  // These 77 digits fit no 64-bit integer, and a double would round them, so the text itself must
  // come through unchanged. A quoted number and a fraction are refused.
  auto r = decode(R"({"big":19593504966619549205903364028255899745298716108914514072669075231742699650911})");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Big, "19593504966619549205903364028255899745298716108914514072669075231742699650911");
  EXPECT_FALSE(decode(R"({"big":"123"})"));
  EXPECT_FALSE(decode(R"({"big":1.5})"));
}

TEST(JsonDocument, ReadsBase64AlsoWithEscapes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("Zm9vYmFy")", "foobar"},
      {R"("Zm9v\nYmFy")", "foobar"},
      {R"("Zm9v\r\nYmE=")", "fooba"},
      {R"("Zm9\/YmFy")",
       "fo\x7f"
       "bar"},
      {R"("\u005am9vYmFy")", "foobar"},
      {R"("")", ""},
  };
  for (const auto& [value, want] : cases) {
    auto r = decode(std::string(R"({"blob":)") + value + "}");
    ASSERT_TRUE(r) << value << ": " << r.error().Message();
    EXPECT_EQ(r->Blob, want) << value;
  }
  // Missing padding, a foreign character, an escaped tab, and values that are not strings; of
  // white space, a tab is not skipped as line breaks are.
  for (const char* value : {R"("Zm9")", R"("Zm9v*mFy")", R"("Zm9v\tYmFy")", R"(5)", R"(["Zg=="])"}) {
    EXPECT_FALSE(decode(std::string(R"({"blob":)") + value + "}")) << value;
  }
}

// With 64 spare bytes reserved, the view must point at the same buffer, which shows the text was
// not moved. The second string has its spare capacity trimmed, and there just the resulting
// padding is checked.
TEST(JsonDocument, PadInPlaceKeepsAStringThatHasRoom) {
  std::string text = R"({"name":"x"})";
  text.reserve(text.size() + 64);
  const char* before = text.data();
  auto view = PadInPlace(text);
  EXPECT_EQ(view.data(), before);
  EXPECT_GE(view.padding(), size_t{64});

  std::string tight = "{}";
  tight.shrink_to_fit();
  EXPECT_GE(PadInPlace(tight).padding(), size_t{64});
}

}  // namespace
}  // namespace nubix::json

namespace nubix::json {
namespace {

// A document far larger than any message of normal traffic is parsed without
// growing the thread's parser, which would otherwise keep several times its
// size for the life of the thread.
TEST(JsonDocument, HugeDocumentLeavesTheThreadParserSmall) {
  // Lets this thread's parser handle a small document first, as it would in normal use.
  ASSERT_TRUE(decode(R"({"name":"warm-up"})"));
  std::string huge = R"({"name":")" + std::string(3 * LARGE_DOCUMENT, 'n') + R"(","count":7})";
  auto r = decode(huge);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Count, 7);
  EXPECT_EQ(r->Name.size(), 3 * LARGE_DOCUMENT);
  // The capacity is read on the thread that did the decoding, since the parser belongs to the
  // thread. The name alone is three times LARGE_DOCUMENT, so a parser that had grown to fit it
  // would exceed this bound.
  EXPECT_LT(internal::threadParser().capacity(), LARGE_DOCUMENT);
}

}  // namespace
}  // namespace nubix::json
