// Chunk blocks as a link takes them: the input is a sequence of blocks, each
// a two-byte big-endian length and that many bytes. Every block that decodes
// encodes back to the same bytes; the blocks go to one assembler, which hands
// out only whole chunks of the length the known file gives them, and never
// holds more than one chunk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chunks/chunk_geometry.h"
#include "fuzz_check.h"
#include "wire/chunk_frame.h"

using namespace nubix::chunks;
using namespace nubix::wire;

namespace {

// The file the assembler knows: id "f", 2 MiB + 10 bytes.
constexpr std::int64_t kSize = 2 * CHUNK_SIZE + 10;

std::optional<std::int64_t> lengthOf(const std::string& id, std::int64_t offset) {
  if (id != "f" || !IsChunkOffset(kSize, offset)) return std::nullopt;
  return ChunkLength(kSize, offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  blockAssembler assembler(lengthOf);
  while (in.size() >= 2) {
    size_t n = (static_cast<unsigned char>(in[0]) << 8) | static_cast<unsigned char>(in[1]);
    std::string_view text = in.substr(2, n);
    in.remove_prefix(2 + text.size());

    auto block = DecodeChunkBlock(text);
    if (!block) continue;
    std::string again;
    AppendBlockHeader(again, block->fileId, block->offset, block->total, block->position);
    again.append(block->data);
    FUZZ_CHECK(again == text, "a decoded block encodes to other bytes");
    FUZZ_CHECK(block->position + block->data.size() <= block->total && block->total <= CHUNK_SIZE,
               "a block past its chunk was decoded");

    auto taken = assembler.Take(*block);
    if (!taken) {
      assembler = blockAssembler(lengthOf);  // the link ends; a new one starts afresh
      continue;
    }
    if (*taken) {
      const Message& chunk = **taken;
      FUZZ_CHECK(chunk.Type == TypeChunk && chunk.FileID == "f", "a chunk of an unknown file was handed out");
      auto want = lengthOf(chunk.FileID, chunk.Offset);
      FUZZ_CHECK(want && static_cast<std::int64_t>(chunk.Data.size()) == *want,
                 "a chunk of %zu bytes was handed out at %lld", chunk.Data.size(),
                 static_cast<long long>(chunk.Offset));
    }
  }
  return 0;
}
