#pragma once
// The record that marks a file in an output folder as a partial download of
// nubix, and of which file: a small hidden file beside it,
// ".NAME.nubix-part", naming the file id, size and digest the file is being
// received for and the inode of the file nubix created for it. A peer can
// never make nubix receive a file under such a name (names beginning with "."
// are not received into the output folder, and inside a received tree no
// name like a record's is, tree_path.h), so no download can forge, fill or
// overwrite a record.
// Only a file whose record matches is resumed; the record goes once the file
// is verified.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace nubix::store {

// What a received file must turn out to be: its manifest entry's id, size and
// digest bytes.
struct FileIdentity {
  std::string id;
  std::int64_t size = 0;
  std::string hash;

  bool operator==(const FileIdentity&) const = default;
};

struct PartRecord {
  FileIdentity file;
  ino_t inode = 0;  // of the file created for it, so a file put in its place later is not taken for it

  bool operator==(const PartRecord&) const = default;
};

// The record's name beside the file `name`: ".NAME.nubix-part", or, when that
// (with room for its temporary name) would be longer than a file name may be,
// ".nubix-part-" and the SHA-256 of the name.
std::string partRecordName(const std::string& name);

// Whether `name` could be a record's name (or its temporary one), so that a
// file received under it might be taken for a record.
bool IsPartRecordName(std::string_view name);

// The record beside the file `path` (a name in the folder `folderFd`, shown
// with its folder), or nothing when there is none or what is there is not a
// whole record. A link at the record's name is not followed.
std::optional<PartRecord> readPartRecord(int folderFd, const std::string& path);

// Writes the record beside `path`: to a temporary name, synced, then renamed
// into place, so that a record is whole or absent even after a crash (one
// lost with the crash leaves the file taken, never written into). A full disk
// fails with ErrorKind::no_space.
Result<void> writePartRecord(int folderFd, const std::string& path, const PartRecord& record);

// Removes the record beside `path`, if there is one.
void removePartRecord(int folderFd, const std::string& path);

}  // namespace nubix::store
