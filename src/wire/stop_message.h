#pragma once
// The message of the "stop" feature (extension.h): a receiver that asked a
// chunk of several links and took it whole from one tells the others to stop
// sending it.
//
//   {"type":"nubixStop","fileId":"…","offset":1048576}
//
// It goes only to a peer that announced "stop" and "blocks". The peer sends
// no further block of that chunk (it stops between two blocks, and a chunk
// not yet begun is not sent); a stop for a chunk not asked of that link, or
// already sent, changes nothing.

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.h"

namespace nubix::wire {

inline constexpr std::string_view TypeStop = "nubixStop";

struct stopMessage {
  std::string fileId;
  std::int64_t offset = 0;
  bool operator==(const stopMessage&) const = default;
};

std::string EncodeStop(const stopMessage& m);

// Fails on another type, an empty file id or an offset that is negative or
// no multiple of the chunk size.
Result<stopMessage> DecodeStop(simdjson::padded_string_view text);

}  // namespace nubix::wire
