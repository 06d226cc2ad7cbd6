/*
 * Wraps one manifest entry in a message of its own type and takes it out again; taking moves the
 * entry, so the message should not be read for it afterwards.
 */
#include "wire/file_news.h"

#include <fmt/format.h>

namespace nubix::wire {

Message FileNews(FileManifestEntry entry) {
  Message m;
  m.Type = TypeFileNews;
  m.Files.push_back(std::move(entry));
  return m;
}

Result<FileManifestEntry> TakeFileNews(Message& message) {
  if (message.Type != TypeFileNews) return Fail(fmt::format("not a file's news: type \"{}\"", message.Type));
  if (message.Files.size() != 1)
    return Fail(fmt::format("a file's news holds {} entries, not one", message.Files.size()));
  return std::move(message.Files.front());
}

}  // namespace nubix::wire
