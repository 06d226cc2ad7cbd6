// Chunk blocks and the announcement that enables them: the block codec, the
// collection of one link's blocks into chunks, and the sealed round trip.
#include "wire/chunk_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "chunks/chunk_geometry.h"
#include "crypt/crypt.h"
#include "wire/extension.h"
#include "wire/peer_messages.h"

namespace nubix::wire {
namespace {

// Checks how chunks travel as binary blocks. The helper block() writes the bytes of one block,
// DecodeChunkBlock reads them back, and a blockAssembler joins successive blocks into a chunk
// message, asking a length table which chunks of f1 exist. The blocks of a chunk must arrive in
// order and without gaps: a break is an error, while a chunk the table does not know is dropped in
// silence. The announcement tests cover the JSON in which a peer states its features, and the last
// test runs layout, sealing, opening and assembly as one path.
const std::string kFile = "f1";
const std::string kKey(32, 'k');

// Header values and data go in unchecked here, so the tests can also write blocks that must be
// refused, such as three bytes at position 2 of a 4-byte chunk.
std::string block(std::string_view fileId, std::int64_t offset, std::uint32_t total, std::uint32_t position,
                  std::string_view data) {
  std::string out;
  AppendBlockHeader(out, fileId, offset, total, position);
  out.append(data);
  return out;
}

TEST(ChunkBlock, HeaderIsFixedAndRoundTrips) {
  std::string text = block(kFile, 3 * chunks::CHUNK_SIZE, 5, 2, "abc");
  EXPECT_EQ(text.size(), BlockHeaderSize(kFile.size()) + 3);
  // One byte of kind, one of id length, the id, then the offset as eight big-endian bytes: 3 MiB
  // is 0x300000, so 0x30 stands third from the end. The literal is split after \x02 because the f
  // of f1 would otherwise be read as part of the hex escape, and the explicit length 12 keeps the
  // zero bytes.
  EXPECT_EQ(text.substr(0, 12), std::string("\x01\x02"
                                            "f1"
                                            "\0\0\0\0\0\x30\0\0",
                                            12));
  auto b = DecodeChunkBlock(text);
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(b->fileId, kFile);
  EXPECT_EQ(b->offset, 3 * chunks::CHUNK_SIZE);
  EXPECT_EQ(b->total, 5u);
  EXPECT_EQ(b->position, 2u);
  EXPECT_EQ(b->data, "abc");
}

TEST(ChunkBlock, RefusesWhatBreaksTheLayout) {
  // Total 4, position 0 and no data: used whole for the case without bytes, and one byte shorter
  // for the cut header.
  std::string header = block(kFile, 0, 4, 0, "");
  // Position and data are measured against the total: position 4 of 4 leaves no room for a byte,
  // and three bytes at position 2 would end at 5. An offset must be a multiple of the chunk size,
  // which 17 is not.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"json", R"({"type":"chunk"})"},
      {"kind only", "\x01"},
      {"empty file id", std::string("\x01\x00", 2) + std::string(16, '\0') + "x"},
      {"header cut", header.substr(0, header.size() - 1)},
      {"no bytes", header},
      {"offset inside a chunk", block(kFile, 17, 4, 0, "x")},
      {"offset above the signed range", block(kFile, -chunks::CHUNK_SIZE, 4, 0, "x")},
      {"zero length", block(kFile, 0, 0, 0, "x")},
      {"length above a chunk", block(kFile, 0, chunks::CHUNK_SIZE + 1, 0, "x")},
      {"huge length", block(kFile, 0, 0xffffffff, 0, "x")},
      {"position at the end", block(kFile, 0, 4, 4, "x")},
      {"bytes past the end", block(kFile, 0, 4, 2, "xyz")},
  };
  for (const auto& c : cases) EXPECT_FALSE(DecodeChunkBlock(c.text)) << c.name;
}

// A table of known chunk lengths: file f1 of 2 MiB + 3 bytes.
blockAssembler assembler() {
  // With this size the chunks at 0 and 1 MiB are full and the one at 2 MiB holds 3 bytes. Another
  // id or offset gives nullopt, which makes the assembler drop the chunk.
  return blockAssembler([](const std::string& id, std::int64_t offset) -> std::optional<std::int64_t> {
    constexpr std::int64_t size = 2 * chunks::CHUNK_SIZE + 3;
    if (id != kFile || !chunks::IsChunkOffset(size, offset)) return std::nullopt;
    return chunks::ChunkLength(size, offset);
  });
}

// Three outcomes come back: an error from decoding or from assembly, an empty optional while no
// chunk is ready, or the finished message.
Result<std::optional<Message>> take(blockAssembler& a, const std::string& text) {
  auto b = DecodeChunkBlock(text);
  if (!b) return Fail(b.error());
  return a.Take(*b);
}

// Taken, with no chunk complete yet (or the chunk dropped).
bool nothingYet(const Result<std::optional<Message>>& r) { return r && !*r; }

TEST(BlockAssembler, CollectsAChunkInOrder) {
  auto a = assembler();
  const std::int64_t last = 2 * chunks::CHUNK_SIZE;
  // The last chunk is 3 bytes long: "a" fills position 0, and "bc" at position 1 brings it to 1 +
  // 2 = 3, which completes it. The assembler is busy only in between.
  ASSERT_TRUE(nothingYet(take(a, block(kFile, last, 3, 0, "a"))));
  EXPECT_TRUE(a.Busy());
  auto chunk = take(a, block(kFile, last, 3, 1, "bc"));
  ASSERT_TRUE(chunk && *chunk);
  EXPECT_EQ((*chunk)->Type, TypeChunk);
  EXPECT_EQ((*chunk)->FileID, kFile);
  EXPECT_EQ((*chunk)->Offset, last);
  EXPECT_EQ((*chunk)->Data, "abc");
  EXPECT_FALSE(a.Busy());
}

TEST(BlockAssembler, EndsTheLinkForABrokenStream) {
  // After "ab" the next block must stand at position 2, so 3 skips a byte and 1 repeats one. The
  // blocks for another file and for another length do stand at position 2, which leaves the id or
  // the total as the only mismatch.
  struct Case {
    const char* name;
    std::vector<std::string> blocks;  // the last one must fail
  } cases[] = {
      {"starts past the beginning", {block(kFile, 0, chunks::CHUNK_SIZE, 4, "x")}},
      {"skips bytes",
       {block(kFile, 0, chunks::CHUNK_SIZE, 0, "ab"), block(kFile, 0, chunks::CHUNK_SIZE, 3, "x")}},
      {"repeats bytes",
       {block(kFile, 0, chunks::CHUNK_SIZE, 0, "ab"), block(kFile, 0, chunks::CHUNK_SIZE, 1, "x")}},
      {"another file",
       {block(kFile, 0, chunks::CHUNK_SIZE, 0, "ab"), block("f2", 0, chunks::CHUNK_SIZE, 2, "x")}},
      {"another chunk begins",
       {block(kFile, 0, chunks::CHUNK_SIZE, 0, "ab"),
        block(kFile, chunks::CHUNK_SIZE, chunks::CHUNK_SIZE, 0, "x")}},
      {"another length",
       {block(kFile, 0, chunks::CHUNK_SIZE, 0, "ab"), block(kFile, 0, chunks::CHUNK_SIZE - 1, 2, "x")}},
  };
  for (const auto& c : cases) {
    // The assembler remembers the chunk under way, so each case starts with a new one. The blocks
    // before the last must be accepted, or the failure would not be down to the last one.
    auto a = assembler();
    for (size_t i = 0; i + 1 < c.blocks.size(); ++i) ASSERT_TRUE(take(a, c.blocks[i])) << c.name;
    EXPECT_FALSE(take(a, c.blocks.back())) << c.name;
  }
}

TEST(BlockAssembler, DropsChunksThatFitNoKnownFile) {
  // The two blocks of a pair fill their stated total of 2, so the chunk would be complete if the
  // table knew it. At 2 MiB the table says 3 bytes, not 2.
  const std::string drops[][2] = {
      {block("f2", 0, 2, 0, "a"), block("f2", 0, 2, 1, "b")},
      {block(kFile, 2 * chunks::CHUNK_SIZE, 2, 0, "a"),
       block(kFile, 2 * chunks::CHUNK_SIZE, 2, 1, "b")},  // wrong length
      {block(kFile, 3 * chunks::CHUNK_SIZE, 2, 0, "a"),
       block(kFile, 3 * chunks::CHUNK_SIZE, 2, 1, "b")},  // past the end
  };
  for (const auto& d : drops) {
    auto a = assembler();
    ASSERT_TRUE(nothingYet(take(a, d[0])));
    // Even the block that fills the total gives neither a message nor an error, so an unknown
    // chunk does not end the link.
    ASSERT_TRUE(nothingYet(take(a, d[1])));
    // The next chunk is taken as usual.
    auto next = take(a, block(kFile, 2 * chunks::CHUNK_SIZE, 3, 0, "xyz"));
    ASSERT_TRUE(next && *next);
  }
}

TEST(Announcement, NamesEachFeatureWithItsVersion) {
  auto text = EncodeAnnouncement("0a1b", "m-7");
  // Compared as exact text, which fixes the member order and the lack of blanks. The proof and the
  // member label stand beside the features, not among them.
  EXPECT_EQ(
      text,
      R"({"type":"nubix","nubix":{"version":2,"features":{"blocks":1,"confirm":1,"seq":1,"paths":1,"digests":1,"news":1},"proof":"0a1b","member":"m-7"}})");
  auto f = DecodeAnnouncement(simdjson::padded_string(text));
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(*f, (wireFeatures{.version = 2,
                              .blocks = 1,
                              .confirm = 1,
                              .seq = 1,
                              .paths = 1,
                              .digests = 1,
                              .news = 1,
                              .proof = "0a1b",
                              .member = "m-7"}));
  // A plain peer's decoder takes it as a message of an unknown type.
  auto plain = DecodeMessageCopy(text);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(plain->Type, "nubix");
}

TEST(Announcement, KeepsRoomForLaterVersionsAndFeatures) {
  // Decoding is lenient about names and strict about types: letter case does not matter, unknown
  // members are skipped even when they hold an object or an array, and what is missing keeps its
  // default.
  struct Case {
    std::string text;
    wireFeatures want;
  } cases[] = {
      {R"({"type":"nubix","nubix":{"version":2,"features":{"blocks":3,"later":{"x":1},"seq":2},"new":[1]}})",
       {.version = 2, .blocks = 3, .seq = 2}},
      {R"({"type":"nubix","nubix":{"features":{"Digests":2}}})", {.digests = 2}},
      {R"({"type":"nubix","nubix":{"version":1,"features":{}}})", {.version = 1}},
      {R"({"type":"nubix"})", {}},
      {R"({"TYPE":"nubix","NUBIX":{"Features":{"BLOCKS":1}}})", {.blocks = 1}},
      {R"({"type":"nubix","nubix":{"features":{"paths":2}}})", {.paths = 2}},
      {R"({"type":"nubix","nubix":{"features":{"News":1,"digests":1}}})", {.digests = 1, .news = 1}},
      // The member label counts from version 2 on, wherever it stands, and
      // one too long is none.
      {R"({"type":"nubix","nubix":{"member":"a","version":3}})", {.version = 3, .member = "a"}},
      {R"({"type":"nubix","nubix":{"version":1,"member":"a"}})", {.version = 1}},
      {R"({"type":"nubix","nubix":{"member":"a"}})", {}},
      {R"({"type":"nubix","nubix":{"version":2,"member":")" + std::string(129, 'x') + R"("}})",
       {.version = 2}},
  };
  for (const auto& c : cases) {
    auto f = DecodeAnnouncement(simdjson::padded_string(c.text));
    ASSERT_TRUE(f) << c.text << ": " << f.error().Message();
    EXPECT_EQ(*f, c.want) << c.text;
    // A peer with version 3 of a feature still counts as having it: the check asks for at least 1,
    // not for the version this side announces.
    EXPECT_EQ(UsesBlocks(*f), c.want.blocks >= 1) << c.text;
    EXPECT_EQ(UsesPaths(*f), c.want.paths >= 1) << c.text;
    EXPECT_EQ(UsesDigests(*f), c.want.digests >= 1) << c.text;
    EXPECT_EQ(UsesNews(*f), c.want.news >= 1) << c.text;
  }
  // A known member of the wrong type fails the whole announcement, unlike a member label that is
  // too long, which is merely left out.
  for (const char* bad : {R"({"type":"nubix","nubix":{"features":{"blocks":"1"}}})",
                          R"({"type":"nubix","nubix":{"features":{"confirm":1},"proof":1}})",
                          R"({"type":"nubix","nubix":{"version":2,"member":7}})"}) {
    EXPECT_FALSE(DecodeAnnouncement(simdjson::padded_string(std::string_view(bad)))) << bad;
  }
}

TEST(SealedBlocks, OpenOnlyWhereBlocksWereAnnounced) {
  std::string data(chunks::CHUNK_SIZE, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  // A full chunk at offset 1 MiB in blocks of a quarter chunk gives 4 frames. The data entries are
  // views into those frames, so the bytes copied there become part of them. The copying has to
  // come before sealing, which works on the same memory.
  auto blocks = layOutChunkBlocks(kFile, chunks::CHUNK_SIZE, data.size(), chunks::CHUNK_SIZE / 4);
  ASSERT_EQ(blocks.frames.size(), 4u);
  ASSERT_EQ(blocks.data.size(), 4u);
  // The step adds the size of the block just copied to at and then moves i on, since i++ yields
  // the old index.
  for (size_t i = 0, at = 0; i < blocks.data.size(); at += blocks.data[i++].size())
    std::memcpy(blocks.data[i].data(), data.data() + at, blocks.data[i].size());
  auto& frames = blocks.frames;
  for (auto& frame : frames) ASSERT_TRUE(crypt::EncryptInPlace(frame, kKey));
  auto a = assembler();
  std::optional<Message> chunk;
  // Taken by value, and copied once more for the attempt that must fail, so that each try to open
  // starts from the sealed bytes.
  for (auto frame : frames) {
    std::string plainPeer = frame;
    EXPECT_FALSE(openPeerFrame(kKey, plainPeer, false)) << "a block opened without the feature";
    auto opened = openPeerFrame(kKey, frame, true);
    ASSERT_TRUE(opened && opened->block) << (opened ? "a message" : opened.error().Message());
    auto taken = a.Take(*opened->block);
    ASSERT_TRUE(taken) << taken.error().Message();
    // The fourth block completes the chunk. The table's length for offset 1 MiB equals
    // data.size(); otherwise the assembler would drop the chunk and nothing would be left to
    // compare.
    if (*taken) chunk = std::move(**taken);
  }
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->Offset, chunks::CHUNK_SIZE);
  EXPECT_EQ(chunk->Data, data);
}

}  // namespace
}  // namespace nubix::wire
