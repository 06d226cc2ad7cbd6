#pragma once
// Files that reach live links (the "news" feature, wire/file_news.h): a file
// this client learns (opens for receiving), and one whose copy verifies with
// its leaves held, are told at once to every link of the feature whose
// manifest was made before. The client's side of it, client::tellLinks,
// sendNews and takeFileNews, is declared with the client (client_state.h);
// here is what both a manifest and a file's news offer of a file.

#include "swarm/peer_link.h"
#include "swarm/shared_file.h"
#include "wire/message.h"

namespace nubix::swarm {

// The manifest entry `file` is offered under to `to`, with the chunks held
// now: its tree path only for a peer of "paths", its root only for a peer of
// "digests" and only for a copy verified against it whose leaves are held
// (an alternative copy is not offered).
wire::FileManifestEntry offeredEntry(const sharedFile& file, const peerLink& to);

}  // namespace nubix::swarm
