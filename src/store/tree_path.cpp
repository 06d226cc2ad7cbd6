/*
 * Checks a tree path and splits it into folders and a final name, without touching the disk.
 * CheckTreePath tests the whole path first, then passes each element through refusedElement, and
 * stops at the first refusal. TreePathText joins an accepted place back into the same text.
 */
#include "store/tree_path.h"

#include <fmt/format.h>

#include <algorithm>

#include "store/file_name.h"
#include "store/part_record.h"
#include "utils/marked_files.h"

namespace nubix::store {
namespace {

constexpr std::size_t MAX_ELEMENT_BYTES = 255;

// Why one element cannot be a folder or file of the tree, or nothing.
std::optional<std::string> refusedElement(std::string_view element, bool first) {
  // Must stay ahead of the element.front() call below, which needs at least one character.
  if (element.empty()) return "an empty element";
  if (element == "." || element == "..") return fmt::format("a \"{}\" element", element);
  if (element.size() > MAX_ELEMENT_BYTES)
    return fmt::format("an element longer than {} bytes", MAX_ELEMENT_BYTES);
  if (HasControlCharacter(element)) return "a control character";
  if (utils::IsMarkerName(element)) return fmt::format("an element named like the marker file");
  if (IsPartRecordName(element)) return "an element named like a partial-download record";
  if (first && element.front() == '.') return "a name beginning with \".\" in the output folder";
  return std::nullopt;
}

}  // namespace

bool TooDeep(std::string_view path) {
  // Each "/" ends one folder, so "photos/2024/a.jpg" counts 2; a count of 64 passes and 65 is too
  // deep.
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) > MAX_TREE_DEPTH;
}

Result<treePlace> CheckTreePath(std::string_view path) {
  if (path.empty()) return Fail("the path is empty");
  if (path.size() > MAX_TREE_PATH)
    return Fail(fmt::format("the path is longer than {} bytes", MAX_TREE_PATH));
  if (path.front() == '/') return Fail("the path is absolute");
  if (TooDeep(path)) return Fail(fmt::format("the path goes down more than {} folders", MAX_TREE_DEPTH));
  std::vector<std::string> elements;
  for (std::size_t start = 0;;) {
    std::size_t slash = path.find('/', start);
    // The last element runs to the end of the path. For "a/" the second round starts at 2, the
    // path's length, and yields an empty element, which is refused.
    std::string_view element = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (auto refused = refusedElement(element, elements.empty()))
      return Fail(fmt::format("the path holds {}", *refused));
    elements.emplace_back(element);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  treePlace place;
  // There is always a last element: the loop adds one before it can break. "a.jpg" alone leaves
  // folders empty.
  place.name = std::move(elements.back());
  elements.pop_back();
  place.folders = std::move(elements);
  return place;
}

std::string TreePathText(const treePlace& place) {
  std::string text;
  for (const auto& folder : place.folders) text += folder + "/";
  return text + place.name;
}

}  // namespace nubix::store
