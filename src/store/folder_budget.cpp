/*
 * Walks down the folders already counted as far as the path matches, then counts the rest.
 */
#include "store/folder_budget.h"

namespace nubix::store {

bool folderBudget::Take(const std::vector<std::string>& folders) {
  int parent = 0;
  std::size_t known = 0;
  for (; known < folders.size(); ++known) {
    auto child = children_.find({parent, folders[known]});
    if (child == children_.end()) break;
    parent = child->second;
  }
  // With limit 3 and a/b counted, a/c/d needs 2 more: refused before anything is inserted.
  if (static_cast<int>(folders.size() - known) > limit_ - Taken()) return false;
  for (; known < folders.size(); ++known) {
    int number = Taken() + 1;
    children_.emplace(std::pair{parent, folders[known]}, number);
    parent = number;
  }
  return true;
}

}  // namespace nubix::store
