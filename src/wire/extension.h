#pragma once
// The extension of the peer wire between nubix members. Each side of a link
// sends, as its first message, an announcement of what it speaks beyond the
// plain protocol:
//
//   {"type":"nubix","nubix":{"version":2,"features":{"blocks":1,"confirm":1,"seq":1,"paths":1,
//                            "digests":1,"news":1},"proof":"<64 hex digits>","member":"<member id>"}}
//
// A peer that speaks only the plain protocol ignores it (a message of an
// unknown type). "version" is that of the announcement's own layout; each
// feature is named with the highest version of it that the sender speaks, and
// a feature is used on a link only when both sides announced it. Unknown
// features are ignored, so later ones can be added beside these. "confirm"
// carries the sender's proof of the link key in "proof" (link_confirm.h);
// "seq" numbers every later envelope of each direction (link_sequence.h);
// "digests" checks every chunk against its leaf of the file's hash tree
// (digests/chunk_tree.h, leaf_messages.h); "news" tells each file learned
// after the link's manifest at once (file_news.h). No key of
// the announcement equals a field name of the plain messages in any letter
// case. Version 2 adds "member", the id of the sender's first join at the
// relay: a label by which the display counts the peers of a run, one member
// however many links it has, and nothing else.
//
// With NUBIX_WIRE=plain in the environment a member neither sends nor reads
// any of it: it speaks and understands exactly the plain protocol.

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.h"

namespace nubix::wire {

inline constexpr std::string_view TypeNubix = "nubix";
inline constexpr std::int64_t ANNOUNCEMENT_VERSION = 2;
// A longer member label is taken as none.
inline constexpr std::size_t MAX_MEMBER_LABEL = 128;
inline constexpr std::int64_t BLOCKS_VERSION = 1;   // chunk data as raw blocks (chunk_frame.h)
inline constexpr std::int64_t CONFIRM_VERSION = 1;  // proof of the link key (link_confirm.h)
inline constexpr std::int64_t SEQ_VERSION = 1;      // numbered envelopes (link_sequence.h)
inline constexpr std::int64_t PATHS_VERSION = 1;    // manifest entries carry "nubixPath" (message.h)
inline constexpr std::int64_t DIGESTS_VERSION = 1;  // "nubixRoot" and the leaves (leaf_messages.h)
inline constexpr std::int64_t NEWS_VERSION = 1;     // files told after the manifest (file_news.h)

// Whether this process speaks the extension: true unless NUBIX_WIRE=plain.
bool WireExtensions();

// What a peer announced; 0 for a feature it does not speak.
struct wireFeatures {
  std::int64_t version = 0;
  std::int64_t blocks = 0;
  std::int64_t confirm = 0;
  std::int64_t seq = 0;
  std::int64_t paths = 0;
  std::int64_t digests = 0;
  std::int64_t news = 0;
  std::string proof;   // hex digits, as sent; empty when missing
  std::string member;  // of an announcement of version 2 or later; empty when missing
  bool operator==(const wireFeatures&) const = default;
};

// This member's announcement as a JSON text, with its proof of the link key
// and its member id.
std::string EncodeAnnouncement(std::string_view proof, std::string_view member);

// The features of an announcement (a JSON text whose type is "nubix").
Result<wireFeatures> DecodeAnnouncement(simdjson::padded_string_view text);

// Whether chunks may travel as blocks to and from a peer that announced
// `peer`.
inline bool UsesBlocks(const wireFeatures& peer) { return peer.blocks >= BLOCKS_VERSION; }
// Whether the peer's proof must be checked, and whether envelopes after the
// announcements are numbered: both only with a peer that announced them.
inline bool UsesConfirm(const wireFeatures& peer) { return peer.confirm >= CONFIRM_VERSION; }
inline bool UsesSeq(const wireFeatures& peer) { return peer.seq >= SEQ_VERSION; }

// Whether manifest entries carry their path in a folder tree to and from a
// peer that announced `peer`.
inline bool UsesPaths(const wireFeatures& peer) { return peer.paths >= PATHS_VERSION; }

// Whether manifest entries carry the root of the file's hash tree, leaves
// are asked for and served, and every chunk is checked against its leaf, on
// a link with a peer that announced `peer`.
inline bool UsesDigests(const wireFeatures& peer) { return peer.digests >= DIGESTS_VERSION; }

// Whether files learned after the manifest are told to and taken from a peer
// that announced `peer`.
inline bool UsesNews(const wireFeatures& peer) { return peer.news >= NEWS_VERSION; }

}  // namespace nubix::wire
