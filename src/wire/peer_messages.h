#pragma once
// Peer messages as frames: JSON or chunk blocks, sealed with the link key, one
// frame each, and opened again.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "wire/chunk_frame.h"
#include "wire/extension.h"
#include "wire/leaf_messages.h"
#include "wire/message.h"

namespace nubix::wire {

// A message laid out for sealing where it lies (room for the nonce in front,
// for the tag behind): no second buffer for a 1.3 MiB chunk message.
std::string layOutMessage(const Message& m);

// A message sealed into the payload of a frame, and a frame's payload opened
// into a message (in place: the payload's bytes are used up). A link's reader
// receives frames and its handler opens them, so that reading the next frame
// overlaps opening this one.
Result<std::string> sealMessage(const std::string& key, const Message& m);
Result<Message> openMessage(const std::string& key, std::string& payload);

// A frame of a link, opened in place with the additional data `ad` (its
// number on a numbered link, else empty): a chunk block (its views point into
// the payload) when `blocks` is set and the plaintext is one, else a message;
// a message of type "nubix" also carries the features it announces, and one
// of the leaf types its leaf message, both read only when this process speaks
// the extension. Without `blocks` a block fails like any plaintext that is not
// JSON.
struct openedFrame {
  Message message;
  std::optional<ChunkBlock> block;
  std::optional<Result<wireFeatures>> features;
  std::optional<Result<leafMessage>> leaves;
};
Result<openedFrame> openPeerFrame(const std::string& key, std::string& payload, bool blocks,
                                  std::string_view ad = {});

// A chunk of `length` bytes as blocks of at most `blockSize` bytes, one
// frame each, in order, laid out for sealing; each block's bytes are left to
// be filled where they lie (`data`, one span a frame), so that the chunk is
// read straight into its frames.
struct chunkBlocks {
  std::vector<std::string> frames;
  std::vector<std::span<char>> data;
};
chunkBlocks layOutChunkBlocks(std::string_view fileId, std::int64_t offset, std::size_t length,
                              std::size_t blockSize);

}  // namespace nubix::wire
