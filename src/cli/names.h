#pragma once
// Options and commands alike have a name and aliases. A lookup by any of them
// takes the first item that has it, so an application's own option or command
// wins over one that the parser adds after it.

#include <algorithm>
#include <string_view>
#include <vector>

namespace nubix::cli {

// Whether `name` is the item's name or one of its aliases.
template <class Named>
bool HasName(const Named& item, std::string_view name) {
  return name == item.Name || std::find(item.Aliases.begin(), item.Aliases.end(), name) != item.Aliases.end();
}

// The first of `items` that has `name`, or null.
template <class Named>
const Named* FindByName(const std::vector<Named>& items, std::string_view name) {
  auto it = std::find_if(items.begin(), items.end(), [&](const Named& item) { return HasName(item, name); });
  return it == items.end() ? nullptr : &*it;
}

}  // namespace nubix::cli
