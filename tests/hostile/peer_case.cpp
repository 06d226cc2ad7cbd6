// The helpers that rows of several groups of the hostile table share.
#include "hostile/peer_case.h"

#include <gtest/gtest.h>

#include "utils/sha256.h"

namespace nubix::testing {

// Holds the files and small operations that the groups of rows have in common. The list returned
// here is one static object that a row fills before its room starts and sendOffered later turns
// into a manifest. The bait is the counterpart that is never written: rows announce it or send bad
// data for it, and expectBaitUntouched then looks for non-zero bytes.
std::vector<OfferedFile>& offered() {
  static std::vector<OfferedFile> files;
  return files;
}

void sendOffered(HostileRoom&, Link& l) {
  std::vector<FileManifestEntry> entries;
  for (const auto& f : offered()) entries.push_back(f.entry);
  ASSERT_TRUE(l.Send(HostileRoom::Manifest(entries)));
}

void emptyManifest(HostileRoom&, Link& l) { ASSERT_TRUE(l.Send(HostileRoom::Manifest({}))); }

FileManifestEntry entry(std::string name, std::int64_t size, std::vector<std::int64_t> have) {
  FileManifestEntry e;
  // The ID depends on name and size alone, and must be computed before the name is moved away
  // below.
  e.ID = utils::SHA256(name + ":" + std::to_string(size));
  e.Name = std::move(name);
  e.Size = size;
  e.Hash = std::string(8, '\x11');
  e.Have = std::move(have);
  return e;
}

const OfferedFile& bait() {
  static const OfferedFile f = [] {
    OfferedFile b;
    b.entry = entry("bait.bin", 3 * MiB + 5);
    // Four chunks: three full ones and a tail of 5 bytes at 3 MiB.
    b.entry.Have = {0, MiB, 2 * MiB, 3 * MiB};
    // Non-zero filling, so that a chunk written by mistake shows up in the AllZero checks.
    b.content = std::string(static_cast<size_t>(b.entry.Size), 'B');
    return b;
  }();
  return f;
}

void expectBaitUntouched(HostileRoom& r) {
  auto path = r.ReceiverOut() / "bait.bin";
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(HostileRoom::AllZero(path)) << "a refused chunk was written";
  EXPECT_TRUE(HostileRoom::AllZero(r.SeederDir() / "bait.bin"))
      << "a refused chunk was written at the seeder";
}

std::vector<Message> requests(Link& l) {
  std::vector<Message> out;
  for (const auto& s : l.Received())
    if (s.message.Type == "request") out.push_back(s.message);
  return out;
}

const std::string& addressOf(HostileRoom& r, Link& l) {
  // Compares identity, so a link opened later counts as one to the receiver; pass the link the
  // attack was given.
  return &l == r.toSeeder_.get() ? r.seederAddr_ : r.receiverAddr_;
}

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

}  // namespace nubix::testing
