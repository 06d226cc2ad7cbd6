/*
 * Turns a raw socket address into its numeric text with inet_ntop, giving an empty string whenever
 * there is nothing to print.
 */
#include "models/net_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace nubix::models {

std::string addressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (address == nullptr) return "";
  if (address->sa_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  if (address->sa_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  // A family other than the two above leaves raw null and ends here.
  if (raw == nullptr || inet_ntop(address->sa_family, raw, text, sizeof text) == nullptr) return "";
  return text;
}

}  // namespace nubix::models
