// A received file whose fetch moves to another claim (see picker.h) starts
// afresh: everything the picker knew of it goes, and what each link had
// announced of it is handed back for the links to keep with their claims.
// It is called with no write of the file in flight (after its check).
#include "picker/picker.h"

namespace nubix::picker {

std::unordered_map<linkId, chunks::chunkSet> chunkPicker::restartFile(const std::string& id,
                                                                      std::span<const std::int64_t> held) {
  std::unordered_map<linkId, chunks::chunkSet> announced;
  auto found = files_.find(id);
  if (found == files_.end()) return announced;
  fileState& file = found->second;
  for (const auto& [link, mine] : file.links) {
    chunks::chunkSet all = mine->announced;
    mine->avoided.forEach([&](std::int64_t index) { all.insert(index); });
    auto& state = links_.at(link);
    state.chunks -= mine->announced.size();
    announced.emplace(link, std::move(all));
    state.files.erase(id);
  }
  const std::int64_t size = file.size;
  const std::int64_t window = file.orderWindow;
  files_.erase(found);
  addFile(id, size, held);
  if (window > 0) inFileOrder(id, window);
  return announced;
}

}  // namespace nubix::picker
