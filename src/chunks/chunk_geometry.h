#pragma once
// Chunk geometry: files travel in chunks of 1 MiB at offsets that are
// multiples of it below the file size; only the last chunk can be shorter.

#include <cstdint>

namespace nubix::chunks {

inline constexpr std::int64_t CHUNK_SIZE = 1048576;

// The number of chunks of a file of `size` bytes: 0 when size <= 0.
constexpr std::int64_t ChunkCount(std::int64_t size) { return size <= 0 ? 0 : (size - 1) / CHUNK_SIZE + 1; }

// Whether `offset` starts a chunk of a file of `size` bytes.
constexpr bool IsChunkOffset(std::int64_t size, std::int64_t offset) {
  return offset >= 0 && offset < size && offset % CHUNK_SIZE == 0;
}

// The length of the chunk at `offset` of a file of `size` bytes; 0 when the
// offset starts no chunk of the file.
constexpr std::int64_t ChunkLength(std::int64_t size, std::int64_t offset) {
  if (!IsChunkOffset(size, offset)) return 0;
  return size - offset < CHUNK_SIZE ? size - offset : CHUNK_SIZE;
}

// A chunk's number as log lines show it, counting from 1.
constexpr std::int64_t ChunkNumber(std::int64_t offset) { return offset / CHUNK_SIZE + 1; }

}  // namespace nubix::chunks
