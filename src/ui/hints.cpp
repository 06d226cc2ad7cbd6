#include "ui/hints.h"

#include <fmt/format.h>

#include <algorithm>

#include "ui/units.h"

namespace nubix::ui {

std::string PresenceText(const RoomView& v) {
  if (v.peers > 0 && v.peersForwarded > 0)
    return fmt::format("{} linked ({} through the relay)", Plural(v.peers, "peer"), v.peersForwarded);
  if (v.peers > 0) return Plural(v.peers, "peer") + " linked";
  if (v.membersListed == 0) return "waiting for others in the room";
  std::string waiting = Plural(v.membersListed, "member") + " listed, none reachable yet";
  if (v.dialFailures > 0) waiting += " (" + Plural(v.dialFailures, "dial") + " failed)";
  return waiting;
}

std::optional<std::string> UnreachableHint(const RoomView& v) {
  if (v.peers > 0 || v.membersListed == 0 || v.unreachableFor < UNREACHABLE_HINT_AFTER_SECONDS)
    return std::nullopt;
  const auto after = static_cast<int>(UNREACHABLE_HINT_AFTER_SECONDS);
  if (!v.relayExtended)
    return fmt::format(
        "nobody reachable for {} s: members behind home routers link only through a relay that "
        "coordinates their dials, and this one does not; a member with a public address, or on the same "
        "network, can link",
        after);
  return fmt::format(
      "nobody reachable for {} s: the dials the relay coordinated did not get through (routers that map "
      "ports at random, or a firewall); a member with a public address, on the same network or with a "
      "forwarded port can link",
      after);
}

bool AllReceived(const RoomView& v) {
  return !v.files.empty() && std::all_of(v.files.begin(), v.files.end(),
                                         [](const FileView& f) { return f.size >= 0 && f.done >= f.size; });
}

std::vector<std::string> StateParts(const RoomView& v) {
  std::vector<std::string> parts;
  // A receiver that holds everything stays to seed: say so, and how to stop.
  if (AllReceived(v)) parts.push_back("all received; seeding to others (Ctrl-C to stop)");
  // A sender waits for receivers as a matter of course; a receiver alone
  // for long is told what to check, in place of "waiting for others".
  if (v.seededFiles == 0 && v.aloneSeconds >= std::chrono::duration<double>(ALONE_HINT_AFTER).count()) {
    parts.push_back("nobody else in the room yet: check the phrase and the relay");
  } else {
    parts.push_back(PresenceText(v));
  }
  return parts;
}

}  // namespace nubix::ui
