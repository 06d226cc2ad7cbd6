#pragma once
// Numbered envelopes on a link between two members that announced "seq": after
// the announcements, each direction numbers its envelopes from 0, one by one
// in the order they go on the wire, and binds the number and the sender's role
// into each envelope as AES-GCM additional data (it is not sent). The reader
// opens each envelope with the number it expects next from the other side, so
// a replayed, reordered, dropped or reflected envelope fails to open.
//
//   additional data = role ('d' dialer, 'a' accepter) | number, 8 bytes big-endian

#include <cstdint>
#include <string>

namespace nubix::wire {

inline constexpr std::size_t SEQUENCE_DATA_SIZE = 9;

// The additional data of envelope `number` sent by the dialer (`fromDialer`)
// or by the accepter.
inline std::string SequenceData(bool fromDialer, std::uint64_t number) {
  std::string ad(SEQUENCE_DATA_SIZE, '\0');
  ad[0] = fromDialer ? 'd' : 'a';
  for (int i = 0; i < 8; ++i) ad[8 - i] = static_cast<char>((number >> (8 * i)) & 0xff);
  return ad;
}

}  // namespace nubix::wire
