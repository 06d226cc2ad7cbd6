// The reduction of a file name from a manifest to the name a received file is
// stored under, and the check of a tree path. A name that is kept is one plain element: not empty, not "."
// or "..", without "/", NUL or other control characters (C0, DEL, C1), not
// beginning with ".", not the marker file in any spelling; joined with the output folder it names an entry
// directly inside that folder.
#include "store/file_name.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "store/tree_path.h"
#include "utils/marked_files.h"

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A tree path that is taken stays below the output folder: no element is
// empty, "." or "..", none holds "/", and it goes down at most
// MAX_TREE_DEPTH folders.
void checkTreePath(std::string_view announced) {
  auto place = nubix::store::CheckTreePath(announced);
  if (!place) return;
  FUZZ_CHECK(place->folders.size() <= nubix::store::MAX_TREE_DEPTH, "took %zu folders",
             place->folders.size());
  FUZZ_CHECK(nubix::store::TreePathText(*place) == announced, "took another path");
  auto element = [](const std::string& e) {
    return !e.empty() && e != "." && e != ".." && e.find('/') == std::string::npos;
  };
  FUZZ_CHECK(element(place->name), "took the name \"%s\"", place->name.c_str());
  for (const auto& f : place->folders) FUZZ_CHECK(element(f), "took the folder \"%s\"", f.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view announced(reinterpret_cast<const char*>(data), size);
  checkTreePath(announced);
  auto name = nubix::store::receivableName(announced);
  if (!name) return 0;
  FUZZ_CHECK(!name->empty() && *name != "." && *name != "..", "kept \"%s\"", name->c_str());
  for (size_t i = 0; i < name->size(); ++i) {
    auto c = static_cast<unsigned char>((*name)[i]);
    FUZZ_CHECK(c != '/' && c >= 0x20 && c != 0x7f, "kept byte %02x", c);
    if (c == 0xc2 && i + 1 < name->size()) {
      auto next = static_cast<unsigned char>((*name)[i + 1]);
      FUZZ_CHECK(next < 0x80 || next > 0x9f, "kept a C1 control");
    }
  }
  FUZZ_CHECK(!sameIgnoringCase(*name, "nubix-marked-files.txt"), "kept the marker file's name");
  FUZZ_CHECK(!nubix::utils::IsMarkerName(*name), "kept a spelling of the marker file's name");
  FUZZ_CHECK(name->front() != '.', "kept a hidden name");
  FUZZ_CHECK(*name == nubix::store::finalElement(announced), "kept more than the final element");

  const std::filesystem::path out = "/srv/out";
  std::filesystem::path stored = nubix::store::pathInOutputFolder(out.string(), *name);
  FUZZ_CHECK(stored.parent_path() == out && stored.filename() == *name, "stored at %s", stored.c_str());
  FUZZ_CHECK(nubix::store::pathInOutputFolder("", *name) == *name, "moved out of the working folder");
  return 0;
}
