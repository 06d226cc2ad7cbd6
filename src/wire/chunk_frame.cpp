/*
 * Writes and reads the binary header of chunk blocks, and joins the decoded blocks of a link into
 * whole chunk messages. A sender calls AppendBlockHeader and then adds the bytes itself; a
 * receiver passes each plaintext through DecodeChunkBlock and hands the result to Take. The
 * decoder judges a block on its own, while Take judges it against the blocks before it, so blocks
 * must reach Take in the order they were sent.
 */
#include "wire/chunk_frame.h"

#include <fmt/format.h>

#include <cstdint>

#include "chunks/chunk_geometry.h"

namespace nubix::wire {
namespace {

void putBig(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t getBig(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  // The cast to unsigned char keeps a byte such as 0xff from being sign-extended over the bytes
  // already gathered.
  for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
  return value;
}

}  // namespace

void AppendBlockHeader(std::string& out, std::string_view fileId, std::int64_t offset, std::uint32_t total,
                       std::uint32_t position) {
  out.push_back(BLOCK_KIND);
  // One byte holds the length: an id of 256 bytes would be written as 0, which the decoder refuses
  // as empty.
  out.push_back(static_cast<char>(fileId.size()));
  out.append(fileId);
  putBig(out, static_cast<std::uint64_t>(offset), 8);
  putBig(out, total, 4);
  putBig(out, position, 4);
}

Result<ChunkBlock> DecodeChunkBlock(std::string_view plaintext) {
  if (!IsChunkBlock(plaintext)) return Fail("block: not a chunk block");
  if (plaintext.size() < 2) return Fail("block: header cut short");
  std::size_t n = static_cast<unsigned char>(plaintext[1]);
  if (n == 0) return Fail("block: empty file id");
  if (plaintext.size() < BlockHeaderSize(n)) return Fail("block: header cut short");
  ChunkBlock b;
  b.fileId = plaintext.substr(2, n);
  std::uint64_t offset = getBig(plaintext, 2 + n, 8);
  // The range is tested while the number is still unsigned; after the conversion a value above
  // INT64_MAX would be negative.
  if (offset > static_cast<std::uint64_t>(INT64_MAX) || offset % chunks::CHUNK_SIZE != 0) {
    return Fail(fmt::format("block: offset {} is not a chunk offset", offset));
  }
  b.offset = static_cast<std::int64_t>(offset);
  b.total = static_cast<std::uint32_t>(getBig(plaintext, 10 + n, 4));
  b.position = static_cast<std::uint32_t>(getBig(plaintext, 14 + n, 4));
  b.data = plaintext.substr(BlockHeaderSize(n));
  if (b.total == 0 || b.total > chunks::CHUNK_SIZE) {
    return Fail(fmt::format("block: chunk length {} out of range", b.total));
  }
  if (b.data.empty()) return Fail("block: no bytes");
  // The first test keeps total - position from wrapping below zero. With total 10 and position 8,
  // two bytes fit and three fail.
  if (b.position >= b.total || b.data.size() > b.total - b.position) {
    return Fail(
        fmt::format("block: {} bytes at {} overrun a chunk of {}", b.data.size(), b.position, b.total));
  }
  return b;
}

Result<std::optional<Message>> blockAssembler::Take(const ChunkBlock& block) {
  if (!busy_) {
    if (block.position != 0) return Fail(fmt::format("block at {} starts no chunk", block.position));
    busy_ = true;
    fileId_.assign(block.fileId);
    offset_ = block.offset;
    total_ = block.total;
    filled_ = 0;
    auto length = chunkLength_(fileId_, offset_);
    // A chunk that is not kept still sets busy_ and the fields above, so its remaining blocks are
    // checked for order as well.
    keep_ = length && *length == total_;
    buffer_.clear();
    if (keep_) buffer_.reserve(total_);
  } else if (block.fileId != fileId_ || block.offset != offset_ || block.total != total_ ||
             block.position != filled_) {
    return Fail(fmt::format("block at {} of chunk {} does not continue chunk {} at {}", block.position,
                            block.offset, offset_, filled_));
  }
  if (keep_) buffer_.append(block.data);
  // Counted for discarded chunks too; otherwise their end would not be noticed and the next chunk
  // could not start.
  filled_ += static_cast<std::uint32_t>(block.data.size());
  if (filled_ < total_) return std::optional<Message>{};
  busy_ = false;
  if (!keep_) return std::optional<Message>{};
  Message chunk;
  chunk.Type = TypeChunk;
  chunk.FileID = std::move(fileId_);
  chunk.Offset = offset_;
  chunk.Data = std::move(buffer_);
  // A moved-from string has no specified content, so the member gets a fresh one.
  buffer_ = std::string();
  return std::optional<Message>{std::move(chunk)};
}

}  // namespace nubix::wire
