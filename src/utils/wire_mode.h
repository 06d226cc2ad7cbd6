#pragma once
// Whether this process speaks the extensions of the wire: off when the
// environment holds NUBIX_WIRE=plain, for the peer links and the relay
// protocol alike (read once).

namespace nubix::utils {

bool WireExtensions();

}  // namespace nubix::utils
