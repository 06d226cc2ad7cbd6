#pragma once
// Chunk blocks: the raw form of chunk data on a link whose peer announced the
// "blocks" feature. A chunk travels as one or more blocks, each the plaintext
// of one sealed frame:
//
//   offset  size  field
//   0       1     kind: BLOCK_KIND (0x01, never the first byte of a JSON text)
//   1       1     n: length of the file id, 1 to 255
//   2       n     the file id
//   2+n     8     the chunk's offset in the file, unsigned, big-endian
//   10+n    4     the chunk's whole length, big-endian, 1 to CHUNK_SIZE
//   14+n    4     the block's position within the chunk, big-endian
//   18+n    rest  the block's bytes, at least one, ending within the chunk
//
// The blocks of one chunk go out in order, one after the other, and no block
// of another chunk comes between them; other messages may.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "wire/message.h"

namespace nubix::wire {

inline constexpr char BLOCK_KIND = '\x01';
// The bytes of a chunk that one block carries (the last block may carry fewer).
inline constexpr std::size_t BLOCK_SIZE = 256 * 1024;
inline constexpr std::size_t MAX_BLOCK_FILE_ID = 255;
// The block header's length for a file id of n bytes.
constexpr std::size_t BlockHeaderSize(std::size_t n) { return 18 + n; }

// One block as decoded; the views point into the decoded plaintext.
struct ChunkBlock {
  std::string_view fileId;
  std::int64_t offset = 0;
  std::uint32_t total = 0;
  std::uint32_t position = 0;
  std::string_view data;
};

// Whether a plaintext is a block rather than a JSON message.
inline bool IsChunkBlock(std::string_view plaintext) {
  return !plaintext.empty() && plaintext.front() == BLOCK_KIND;
}

// Appends a block's header to `out`; the caller appends `dataSize` bytes.
// The file id must be 1 to MAX_BLOCK_FILE_ID bytes.
void AppendBlockHeader(std::string& out, std::string_view fileId, std::int64_t offset, std::uint32_t total,
                       std::uint32_t position);

// Decodes a block, checking every field against the layout above (the
// offset a multiple of CHUNK_SIZE, the bytes within the whole length).
Result<ChunkBlock> DecodeChunkBlock(std::string_view plaintext);

// Collects the blocks of one link's chunks, one chunk at a time, into a buffer
// of the chunk's length. `chunkLength` gives the length a chunk at that
// offset of that file has here, or nothing for an unknown file or offset.
class blockAssembler {
 public:
  using LengthOf = std::function<std::optional<std::int64_t>(const std::string& fileId, std::int64_t offset)>;
  explicit blockAssembler(LengthOf chunkLength) : chunkLength_(std::move(chunkLength)) {}

  // Takes the next block of the link. Returns the whole chunk (a "chunk"
  // message) with its last block; nothing while a chunk is incomplete or when
  // it is dropped (a chunk of an unknown file or offset, or of another length
  // than the file's: its blocks are read and discarded). Fails for a block
  // that does not continue the chunk under way (out of order, another chunk's,
  // or a first block while one is under way): the link must end.
  Result<std::optional<Message>> Take(const ChunkBlock& block);

  // Whether a chunk is under way.
  bool Busy() const { return busy_; }

 private:
  LengthOf chunkLength_;
  bool busy_ = false;
  bool keep_ = false;  // false: the chunk under way is discarded
  std::string fileId_;
  std::int64_t offset_ = 0;
  std::uint32_t total_ = 0;
  std::uint32_t filled_ = 0;
  std::string buffer_;
};

}  // namespace nubix::wire
