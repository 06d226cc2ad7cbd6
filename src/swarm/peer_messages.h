#pragma once
// Peer messages on a link: JSON, encrypted with the link key, one frame each.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "swarm/chunk_frame.h"
#include "swarm/extension.h"
#include "swarm/leaf_messages.h"
#include "swarm/message.h"
#include "swarm/peer_link.h"

namespace nubix::swarm {

// A message laid out for sealing (room for the nonce in front, for the tag
// behind), sealed as the link queues it, and sent.
asio::awaitable<Result<void>> sendMessage(peerLink& link, const Message& m);

// A message laid out for sealing where it lies: no second buffer for a
// 1.3 MiB chunk message.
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

// This member's announcement, with its proof of the link key, sealed (never
// numbered) and sent.
asio::awaitable<Result<void>> sendAnnouncement(peerLink& link);

// A JSON text of the extension's own (a leaf message) laid out, sealed as
// the link queues it, and sent.
asio::awaitable<Result<void>> sendText(peerLink& link, std::string_view text);

}  // namespace nubix::swarm
