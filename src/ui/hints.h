#pragma once
// What the display says of the room's state, in one place: whom this member
// is linked with or waiting for, and the hints that tell a person what is
// going on (done and seeding, alone in the room, nobody reachable). The
// room's line begins with these parts.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ui/room_view.h"

namespace nubix::ui {

// A receiver alone in the room this long is told what may be wrong: a
// phrase or relay other than the sender's leads to a room of its own.
inline constexpr std::chrono::seconds ALONE_HINT_AFTER{10};

// "N peers linked" (with "(K through the relay)" when K of them are linked
// through the relay's forwarder only), "N members listed, none reachable yet
// (...)" or "waiting for others in the room".
std::string PresenceText(const RoomView& view);

// Others listed with none linked this long: the display (on lines above the
// room's), and off a terminal one log line, say what that usually means.
inline constexpr double UNREACHABLE_HINT_AFTER_SECONDS = 30;

// What nobody reachable for that long usually means and what helps, by
// whether the relay coordinates dials; nothing before then.
std::optional<std::string> UnreachableHint(const RoomView& view);

// The room line's leading parts: a hint when one applies, then the presence.
std::vector<std::string> StateParts(const RoomView& view);

// Whether every file being received is held whole (and there is one).
bool AllReceived(const RoomView& view);

}  // namespace nubix::ui
