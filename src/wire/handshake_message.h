#pragma once
// The handshake message: one compact JSON object of 21 members, the same
// shape for both roles. Only "Role" and the public points X and Y carry
// values; every other member is written as null. Coordinates travel as
// unquoted decimal integers of up to 77 digits and are kept as text here, so
// they never pass through floating point.

#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace nubix::wire {

// The fixed points U and V of the exchange (decimal coordinates).
inline constexpr std::string_view POINT_U_X = "793136080485469241208656611513609866400481671853";
inline constexpr std::string_view POINT_U_Y =
    "18458907634222644275952014841865282643645472623913459400556233196838128612339";
inline constexpr std::string_view POINT_V_X = "1086685267857089638167386722555472967068468061489";
inline constexpr std::string_view POINT_V_Y =
    "19593504966619549205903364028255899745298716108914514072669075231742699650911";

// What a receiver takes from a message. A coordinate is unset when its member
// is null or missing; a set one holds an integer in JSON number syntax without
// fraction or exponent, as it was written (an optional minus sign, then digits
// without leading zeros).
struct handshakeMessage {
  long long role = 0;  // a missing or null "Role" counts as 0
  std::optional<std::string> xu, xv, yu, yv;
};

// The message text, members in their fixed order, keys as raw UTF-8, no
// whitespace.
std::string encodeHandshakeMessage(const handshakeMessage& message);

// Reads a message: members in any order, keys matched without regard to letter
// case (Unicode case folding: "aΑ" is "Aα"), unknown members ignored, missing
// members null; of members that name the same field, the last counts. A known member holding
// a value of the wrong type (a quoted or fractional coordinate, say), a text
// that is not one JSON object, or anything after the object fails with an
// error that starts "invalid handshake message: ".
Result<handshakeMessage> decodeHandshakeMessage(std::string_view text);

}  // namespace nubix::wire
