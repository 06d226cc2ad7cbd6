#pragma once
// Peer messages ("manifest", "request", "chunk", "have") and their JSON text,
// the plaintext that travels encrypted on a peer link. This is the codec only:
// sending and receiving wrap it with the link's encryption and framing.

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace nubix::wire {

// A message type; the four below are the only ones sent or acted on.
using Type = std::string;
inline constexpr std::string_view TypeManifest = "manifest";
inline constexpr std::string_view TypeRequest = "request";
inline constexpr std::string_view TypeChunk = "chunk";
inline constexpr std::string_view TypeHave = "have";

// One file as a manifest describes it. Every key of the plain entry is
// always written; an empty Hash is written as null and an empty Have as [].
// Path belongs to the wire extension (extension.h, feature "paths"): written
// only when set, which happens only toward a peer that announced the feature;
// a plain peer's decoder ignores the key. Root, the root of the file's hash
// tree (chunk_tree.h, feature "digests"), is the same: written only when set,
// toward a peer that announced "digests".
struct FileManifestEntry {
  std::string ID;             // "id": the file id
  std::string Name;           // "name": the file's name without folders
  int64_t Size = 0;           // "size": length in bytes
  std::string Hash;           // "hash": the 8-byte digest, as base64
  std::vector<int64_t> Have;  // "have": offsets of the chunks held
  std::string Path;           // "nubixPath": "folder/sub/name" in a seeded tree
  std::string Root;           // "nubixRoot": 32 bytes, as base64
  bool operator==(const FileManifestEntry&) const = default;
};

// Keys in field order; each is left out when its field is empty or zero
// ("type" excepted).
struct Message {
  wire::Type Type;                       // "type"
  std::vector<FileManifestEntry> Files;  // "files"
  std::string FileID;                    // "fileId"
  int64_t Offset = 0;                    // "offset"
  std::string Data;                      // "data": bytes, as base64
  bool operator==(const Message&) const = default;
};

// The exact length of EncodeMessage's result.
size_t EncodedMessageSize(const Message& m);

// The compact JSON text of `m`, built in one exactly sized allocation with
// "data" base64-encoded straight into it.
std::string EncodeMessage(const Message& m);

// The same text appended to `out` (which should have room for
// EncodedMessageSize(m) more bytes), for a buffer that holds more around it.
void AppendMessage(std::string& out, const Message& m);

// Decodes a JSON text in place: the string's spare capacity serves as the
// parser's padding (SIMDJSON_PADDING bytes; Decrypt leaves that much), and
// "data" is decoded straight from the text into the message. When the spare
// capacity is short, `text` is grown first, which copies it once.
Result<Message> DecodeMessage(std::string& text);

// The same for a text that is already padded.
Result<Message> DecodeMessage(simdjson::padded_string_view text);

// The same for a text the caller keeps; it is copied into a padded buffer.
Result<Message> DecodeMessageCopy(std::string_view text);

}  // namespace nubix::wire
