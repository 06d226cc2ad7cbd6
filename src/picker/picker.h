#pragma once
// The chunk picker: what to ask of which link, and when. It knows links only
// by an opaque id and sends nothing; the client sends what it picks once its
// lock is released. Its state is, per file, the chunks held and pending and
// the missing, unasked chunks that some link announced, kept by how many
// live links hold them (so that a pick goes straight to the rarest); per
// link, the chunks it announced and answered wrongly, and its window and
// pace, and the open chunks it may be asked for by level. Its verbs are
// announce, link lost, pick, delivered, written, withdraw and prefer agreed.
//
// The choice: a link's free window slots go to the chunks held by the fewest
// live links among those it announced, ties at random; a seed of a file (a
// link that announced all of it) is asked only for chunks no partial holder
// announced, in the order of this member's place in the room; a link that
// answered a chunk wrongly is never asked for it again; no link is asked
// while MAX_CHUNKS_WRITING chunks wait for their write. A file taken in
// file order (inFileOrder) is asked for lowest chunk first, and only within
// a window of chunks from the first one it lacks. A file withdrawn after a
// failed check is asked for again whole, each chunk of a link that supplied
// it to the failed copy (picker_withdraw.cpp) from other holders while
// another live link announced it, and nothing another holds of the link
// that supplied most of it. A chunk kept waiting at a slow link, or
// one of the last few of a file, may be asked of a second holder that has
// room and nothing else to send (picker_reask.cpp): the first copy to
// arrive is taken, the other dropped.

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "chunks/chunk_set.h"
#include "picker/requests.h"
#include "picker/room_place.h"

namespace nubix::picker {

// Chunks one link may announce, over all files: four files of the largest
// size (MAX_FILE_SIZE). Its announcements may also begin at most
// MAX_ANNOUNCED_PAGES_PER_LINK pages of chunkSet::PAGE_CHUNKS chunks (about
// 600 bytes each): room for every file a room may hold (MAX_RECEIVED_FILES)
// and four of the largest. A link past either is to be ended.
inline constexpr std::int64_t MAX_ANNOUNCED_CHUNKS_PER_LINK = std::int64_t{1} << 24;
inline constexpr std::int64_t MAX_ANNOUNCED_PAGES_PER_LINK = 32'768;

// A chunk asked of one link is asked of a second holder too once it has
// waited REASK_AFTER and either the file lacks at most ENDGAME_CHUNKS
// chunks, or the first link is no seed and delivers REASK_GAIN times slower
// than the second (by its measured pace; before its first chunk, by the time
// it has been busy). A seed's copies are the room's scarcest uplink: they
// are doubled only in the endgame. Measured at 32 receivers with every
// uplink busy, where a request may wait seconds at a holder as a matter of
// course, a wait of one second doubled a sixth of the copies sent.
inline constexpr std::chrono::milliseconds REASK_AFTER{10'000};
inline constexpr std::int64_t ENDGAME_CHUNKS = 4;
inline constexpr int REASK_GAIN = 4;

// A link as the picker knows it.
using linkId = const void*;

// A chunk picked for a link, to be requested of it.
struct pickedChunk {
  std::string fileId;
  std::int64_t offset = 0;
};

class chunkPicker {
 public:
  using clock = std::chrono::steady_clock;

  explicit chunkPicker(std::uint32_t seed = std::random_device{}()) : rng_(seed) {}

  // A file being received, of `size` bytes, with the chunks at `held` on
  // disk already. Announcements of other files are ignored.
  void addFile(const std::string& id, std::int64_t size, std::span<const std::int64_t> held);
  // From now on the file's chunks are asked for in file order, none of them
  // `window` chunks or more past the first one it lacks.
  void inFileOrder(const std::string& id, std::int64_t window);
  // Records the chunks `link` announced of a file. False when they took the
  // link past its cap (once: what it announces later is ignored).
  bool announce(linkId link, const std::string& fileId, std::span<const std::int64_t> offsets);
  // The link has ended: its announcements no longer count, and what is
  // pending with it (and not being written) may be asked of others. Every
  // link may be given requests afterwards.
  void linkLost(linkId link);
  // Fills the link's free window slots, appending what it picked to `out`.
  void pick(linkId link, clock::time_point now, std::vector<pickedChunk>& out);
  // A chunk of `length` bytes arrived on `link`. Taken: the link may be
  // given more requests; refused: every link may.
  delivery delivered(linkId link, const std::string& fileId, std::int64_t offset, std::size_t length,
                     clock::time_point now);
  // The write of a taken chunk ended (a failed one leaves it missing again).
  // True when every link may be given requests again (a write let others
  // start, or a file in file order moved its window).
  bool written(const std::string& fileId, std::int64_t offset, bool ok);
  // A taken chunk from `link` failed its check instead of being written: it
  // is missing again and never asked of that link again. True as written.
  bool rejected(linkId link, const std::string& fileId, std::int64_t offset);
  // The file failed its check: every chunk is missing again, and the chunks
  // a link supplied to this or an earlier failed copy are asked of others
  // where another live link announced them, as is every chunk another link
  // holds of the link that supplied most of the copy. Returns the chunks of the
  // failed copy by the live link that supplied each. Every link may be
  // given requests afterwards.
  std::unordered_map<linkId, chunks::chunkSet> withdraw(const std::string& fileId);
  // After a withdrawal: a chunk that links sent alike to failed copies
  // (`agreed`, by link) is asked only of them while one of them announces it.
  void preferAgreed(const std::string& fileId, const std::unordered_map<linkId, chunks::chunkSet>& agreed);
  // The file is fetched afresh, against another claim (picker_claims.cpp):
  // nothing of it is pending or announced any more, and it holds `held` (the
  // chunks of a copy kept beside found on disk). Returns what each link had
  // announced of it, by chunk index.
  std::unordered_map<linkId, chunks::chunkSet> restartFile(const std::string& id,
                                                           std::span<const std::int64_t> held);
  void setPlace(roomPlace place) { place_ = place; }

  // Chunks received and not yet written.
  int writing() const { return writing_; }
  // Whether every chunk of the file is written, as the picker was told: a
  // chunk on disk whose write is still being recorded does not count yet.
  bool complete(const std::string& fileId) const;
  // Whether some live link holds a chunk the file lacks: announced and not
  // yet asked, or asked and not yet written. False for a file not known.
  bool hasSource(const std::string& fileId) const;
  // The link's window and pace; null for a link that announced nothing.
  const linkPace* pace(linkId link) const;
  // Whether every chunk pending with `link` is announced by another live link.
  bool othersHoldPendingOf(linkId link) const;

 private:
  struct linkFile {
    chunks::chunkSet announced;
    chunks::chunkSet refused;  // answered wrongly by this link; never asked of it again
    // Supplied by this link to a withdrawn copy (any of them) and, while
    // another live link announced them, taken out of `announced` so others
    // are asked.
    chunks::chunkSet avoided;
    // Of the file's open chunks, those this link may be asked for, by level;
    // kept while it is no seed of the file (a seed is asked from the file's
    // own level of seed-only chunks).
    std::map<std::uint32_t, chunks::chunkSet> open;
  };
  struct linkState {
    linkPace pace;
    std::unordered_map<std::string, linkFile> files;
    std::int64_t chunks = 0;  // announced, over all files
    std::int64_t pages = 0;   // pages its announcements began
    bool overCap = false;
  };
  // A chunk asked of one link (or two): pending until its chunk arrives from
  // one of them and has been written.
  struct pendingChunk {
    linkId link = nullptr;
    linkId second = nullptr;  // asked too, while neither copy came
    clock::time_point since;  // asked of `link`
    bool writing = false;     // taken from `link`, being written
  };
  struct fileState {
    std::int64_t size = 0;
    std::int64_t chunks = 0;
    chunks::chunkSet held;
    bool complete = false;
    // A copy failed its check: from then on each chunk is asked of one link
    // at a time, so that a holder sending junk cannot win a second ask
    // against the honest first.
    bool withdrawn = false;
    std::unordered_map<std::int64_t, pendingChunk> pending;  // by chunk index
    // Missing and unasked chunks, by how many live links announced them
    // (one or more).
    std::map<std::uint32_t, chunks::chunkSet> open;
    std::uint32_t seeds = 0;                      // live links that announced every chunk
    std::unordered_map<linkId, linkFile*> links;  // what each live link announced of it
    std::int64_t orderWindow = 0;                 // in file order within this many chunks (0: any order)
    std::int64_t firstMissing = 0;                // kept for a file in file order
    // The chunks written since the file was added or withdrawn, by the live
    // link each came from.
    std::unordered_map<linkId, chunks::chunkSet> supplied;
  };

  std::uint32_t holdersOf(const fileState& file, std::int64_t index) const;
  std::uint32_t openLevel(const fileState& file, std::int64_t index) const;
  void moveOpen(fileState& file, std::int64_t index, std::uint32_t from, std::uint32_t to);
  void reopen(fileState& file, std::int64_t index);
  // Whether a live link of the file other than `link` announced `index`
  // and may be asked for it.
  bool heldElsewhere(const fileState& file, linkId link, std::int64_t index) const;
  // Takes `index` out of what `link` announced while another link holds it.
  void setAside(fileState& file, linkId link, std::int64_t index);
  // Sets aside every chunk another link holds of the link that supplied
  // most of a failed copy (`supplied`), when that moves some of its chunks.
  void setAsideMostSupplied(fileState& file, const std::unordered_map<linkId, chunks::chunkSet>& supplied);
  // After `lost` left the file: its chunks that other links avoided and no
  // one else announces count as theirs again.
  void restoreAvoided(fileState& file, const linkFile& lost);
  // Rebuilds the file's levels and its links' own from what they announced.
  void relevel(fileState& file);
  void offerFromSeed(const fileState& file, const linkFile& mine, const std::string& id,
                     bestCandidates& best);
  void offerInOrder(const fileState& file, const linkFile& mine, const std::string& id, bestCandidates& best);
  void offerFromPartial(const linkFile& mine, const std::string& id, std::size_t room, bestCandidates& best);
  // Asks `link` for up to `room` chunks pending with others that are due a
  // second ask (see REASK_AFTER), longest waiting first.
  void reask(linkId link, linkState& state, std::size_t room, clock::time_point now,
             std::vector<pickedChunk>& out);
  bool reaskDue(const fileState& file, const pendingChunk& p, const linkPace& asker,
                clock::time_point now) const;

  std::unordered_map<std::string, fileState> files_;
  std::unordered_map<linkId, linkState> links_;
  roomPlace place_;
  int writing_ = 0;
  std::minstd_rand rng_;
};

}  // namespace nubix::picker
