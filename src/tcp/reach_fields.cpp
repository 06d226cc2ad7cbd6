/*
 * Splices the extension's object into finished JSON text, and writes and filters address lists
 * under one cap for both directions.
 */
#include "tcp/reach_fields.h"

#include "tcp/join_rules.h"
#include "tcp/reach.h"

namespace nubix::tcp {

std::string WithReach(std::string plain, const std::string& reach) {
  // The comma is added unconditionally, so `plain` must end in its brace and have a member
  // already: {"type":"join"} becomes {"type":"join","nubixReach":…}.
  plain.pop_back();  // the closing brace
  plain += ",\"";
  plain += REACH_KEY;
  plain += "\":";
  plain += reach;
  plain += '}';
  return plain;
}

void WriteAddrs(json::Writer& w, const std::vector<std::string>& addrs) {
  w.BeginArray();
  for (std::size_t i = 0; i < addrs.size() && i < MAX_ADVERTISED; ++i) w.String(addrs[i]);
  w.EndArray();
}

Result<void> ReadAddrs(json::Value& v, std::vector<std::string>* out) {
  std::vector<std::string> addrs;
  auto r = json::ReadArray(v, [&](json::Value& ev) -> Result<void> {
    std::string a;
    if (auto s = json::ReadString(ev, &a); !s) return s;
    // Bad texts are skipped before the cap counts: of five with the first invalid, the other four
    // are kept. An element that is not a string fails the whole array.
    if (!a.empty() && !addressFault(a) && addrs.size() < MAX_ADVERTISED) addrs.push_back(std::move(a));
    return {};
  });
  // `out` is written only on success, so a failed read leaves it as it was.
  if (r && out) *out = std::move(addrs);
  return r;
}

}  // namespace nubix::tcp
