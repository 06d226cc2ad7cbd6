#pragma once
// Pieces that the relay extension's messages share: the object under
// REACH_KEY appended to a plain body, and lists of advertised addresses.

#include <string>
#include <vector>

#include "error/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace nubix::tcp {

// `plain` (one JSON object) with `"nubixReach":<reach>` as its last member.
std::string WithReach(std::string plain, const std::string& reach);

// An array of the first MAX_ADVERTISED addresses.
void WriteAddrs(json::Writer& w, const std::vector<std::string>& addrs);

// An array of texts, of which the valid host:port ones (addressFault), the
// first MAX_ADVERTISED of them, go to `out` (when given).
Result<void> ReadAddrs(json::Value& v, std::vector<std::string>* out);

}  // namespace nubix::tcp
