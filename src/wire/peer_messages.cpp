/*
 * Builds the frames that go out on a peer link and opens those that come in, without a second
 * buffer for the encrypted form. An outgoing buffer is laid out as nonce, plaintext and tag, then
 * sealed where it lies. An incoming payload is decrypted in place and read either as a binary
 * chunk block or as JSON, so its bytes are overwritten and it must outlive the parsing.
 */
#include "wire/peer_messages.h"

#include <algorithm>

#include "crypt/crypt.h"

namespace nubix::wire {

std::string layOutMessage(const Message& m) {
  std::string buffer;
  // Reserves the final size, so that neither the text nor the room for the tag makes the buffer
  // move.
  buffer.reserve(crypt::NONCE_SIZE + EncodedMessageSize(m) + crypt::TAG_SIZE);
  buffer.resize(crypt::NONCE_SIZE);
  AppendMessage(buffer, m);
  // The tag's room must be there before sealing, because EncryptInPlace gets nothing but this
  // buffer and the key.
  buffer.resize(buffer.size() + crypt::TAG_SIZE);
  return buffer;
}

Result<std::string> sealMessage(const std::string& key, const Message& m) {
  std::string buffer = layOutMessage(m);
  if (auto sealed = crypt::EncryptInPlace(buffer, key); !sealed) return Fail(sealed.error());
  return buffer;
}

// The payload is opened and parsed where it lies (Comm::Read leaves the spare
// capacity that both want).
Result<Message> openMessage(const std::string& key, std::string& payload) {
  auto plain = crypt::DecryptInPlace(payload, key);
  if (!plain) return Fail(plain.error());
  // The third argument promises the parser readable bytes after the text, so the payload's
  // capacity must really reach that far.
  return DecodeMessage(
      simdjson::padded_string_view(plain->data(), plain->size(), plain->size() + crypt::PLAINTEXT_PADDING));
}

Result<openedFrame> openPeerFrame(const std::string& key, std::string& payload, bool blocks,
                                  std::string_view ad) {
  auto plain = crypt::DecryptInPlace(payload, key, ad);
  if (!plain) return Fail(plain.error());
  openedFrame opened;
  // Tested before any JSON parsing; when `blocks` is false, every payload is taken as JSON.
  if (blocks && IsChunkBlock(*plain)) {
    auto block = DecodeChunkBlock(*plain);
    if (!block) return Fail(block.error());
    opened.block = *block;
    return opened;
  }
  simdjson::padded_string_view text(plain->data(), plain->size(), plain->size() + crypt::PLAINTEXT_PADDING);
  auto message = DecodeMessage(text);
  if (!message) return Fail(message.error());
  opened.message = std::move(*message);
  // DecodeMessage takes just its own keys, so an announcement or a leaf message is read a second
  // time from the same text. The outcome is stored without a test: a failure here doesn't fail the
  // frame.
  if (opened.message.Type == TypeNubix && WireExtensions()) opened.features = DecodeAnnouncement(text);
  if (IsLeafMessage(opened.message.Type) && WireExtensions()) opened.leaves = DecodeLeafMessage(text);
  return opened;
}

// Each block is laid out between room for the nonce and the tag, to be
// sealed where it lies.
chunkBlocks layOutChunkBlocks(std::string_view fileId, std::int64_t offset, std::size_t length,
                              std::size_t blockSize) {
  chunkBlocks out;
  const auto total = static_cast<std::uint32_t>(length);
  // With length 10 and blockSize 4 the blocks start at 0, 4 and 8 and hold 4, 4 and 2 bytes.
  // blockSize must be above zero or the loop never ends; a length of zero gives no frames.
  for (std::size_t at = 0; at < length; at += blockSize) {
    const std::size_t part = std::min(blockSize, length - at);
    std::string& buffer = out.frames.emplace_back();
    buffer.reserve(crypt::NONCE_SIZE + BlockHeaderSize(fileId.size()) + part + crypt::TAG_SIZE);
    buffer.resize(crypt::NONCE_SIZE);
    AppendBlockHeader(buffer, fileId, offset, total, static_cast<std::uint32_t>(at));
    // The data part is only zeros so far; the spans returned in `data` show where each block's
    // bytes go before it is sealed.
    buffer.resize(buffer.size() + part + crypt::TAG_SIZE);
  }
  // Spans are taken once every frame is in place: the vector may move them.
  for (std::string& buffer : out.frames) {
    const std::size_t start = crypt::NONCE_SIZE + BlockHeaderSize(fileId.size());
    out.data.emplace_back(buffer.data() + start, buffer.size() - start - crypt::TAG_SIZE);
  }
  return out;
}

}  // namespace nubix::wire
