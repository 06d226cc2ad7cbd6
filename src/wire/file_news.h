#pragma once
// The message of the "news" feature (extension.h): a file the sender learned
// (opened for receiving) or verified after this link's manifest was made,
// told at once as a manifest of that one file:
//
//   {"type":"nubixFile","files":[{"id":"…","name":"…","size":5,"hash":"…","have":[…]}]}
//
// The entry is a manifest entry as the link's other features shape it
// (`nubixPath`, `nubixRoot`). It goes only to a peer that announced "news",
// after this side's manifest; a peer that speaks only the protocol never sees
// it (were it to, it would be a message of an unknown type).

#include "error/error.h"
#include "wire/message.h"

namespace nubix::wire {

inline constexpr std::string_view TypeFileNews = "nubixFile";

// The message that tells `entry`.
Message FileNews(FileManifestEntry entry);

// The entry a decoded message of type "nubixFile" tells; fails unless it
// holds exactly one.
Result<FileManifestEntry> TakeFileNews(Message& message);

}  // namespace nubix::wire
