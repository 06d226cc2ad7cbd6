#pragma once
// A row of the table of hostile peers (HostilePeer in peer_hostile_test.cpp),
// the helpers that rows of several groups share, and the groups of rows, one
// file each (peer_*_rows.cpp).

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "hostile/hostile_room.h"

namespace nubix::testing {

using wire::FileManifestEntry;
using wire::Message;
inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct HostileCase {
  std::string name;
  bool read = true;
  // Answers on a link's reader thread.
  std::function<void(HostileRoom&, Link&, const Message&)> respond;
  // Runs on each link, in parallel with the honest transfer; floods loop
  // until room.Done().
  std::function<void(HostileRoom&, Link&)> attack;
  // Checks of the case's own, after the room's.
  std::function<void(HostileRoom&)> check;
  std::function<void(HostileRoom&)> prepare;  // before the room starts
};

void PrintTo(const HostileCase& c, std::ostream* os);

// The groups of rows, in the order of the table.
std::vector<HostileCase> NameRows();        // names and sizes of the files offered
std::vector<HostileCase> ChunkRows();       // offsets, requests and chunks
std::vector<HostileCase> BlockRows();       // chunk blocks
std::vector<HostileCase> StreamRows();      // frames, envelopes and the proof of the link key
std::vector<HostileCase> LoadRows();        // floods and big manifests
std::vector<HostileCase> ConnectionRows();  // silence and connections before the handshake
std::vector<HostileCase> NewsRows();        // a file's news

// The files the hostile member offers in the rows that serve them.
std::vector<OfferedFile>& offered();
void sendOffered(HostileRoom&, Link& l);
void emptyManifest(HostileRoom&, Link& l);

FileManifestEntry entry(std::string name, std::int64_t size, std::vector<std::int64_t> have = {0});

// A file the hostile member announces whole but never serves correctly.
const OfferedFile& bait();
void expectBaitUntouched(HostileRoom& r);

// The requests a link received.
std::vector<Message> requests(Link& l);

const std::string& addressOf(HostileRoom& r, Link& l);

}  // namespace nubix::testing
