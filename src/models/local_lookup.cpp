/*
 * Resolves a host name through the system resolver within a time limit. getaddrinfo blocks and has
 * no limit of its own to set, so it runs on a detached thread while the caller waits on a shared
 * record.
 */
#include "models/local_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "models/defaults.h"
#include "models/net_text.h"

namespace nubix::models {
namespace {

Result<std::string> systemLookup(const std::string& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* answer = nullptr;
  int rc = getaddrinfo(address.c_str(), nullptr, &hints, &answer);
  if (rc != 0) {
    // For EAI_SYSTEM the actual cause is in errno.
    std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return Fail(fmt::format("lookup {}: {}", address, reason));
  }
  std::string text;
  // Stops at the first entry that yields a non-empty text.
  for (const addrinfo* a = answer; a != nullptr && text.empty(); a = a->ai_next)
    text = addressText(a->ai_addr);
  freeaddrinfo(answer);
  if (text.empty()) return Fail(fmt::format("lookup {}: no addresses in the answer", address));
  return text;
}

// What the caller and the resolver thread share; it outlives whichever ends first.
struct pendingAnswer {
  std::mutex mu;
  std::condition_variable arrived;
  bool done = false;
  Result<std::string> answer = Fail("no answer");
};

}  // namespace

Result<std::string> localLookupIP(const std::string& address) {
  auto pending = std::make_shared<pendingAnswer>();
  try {
    // Both captures are copies, because after a timeout the caller returns while the thread still
    // uses them.
    std::thread([pending, address] {
      // Runs before the lock is taken; wait_for must reacquire the mutex to return at the limit.
      auto answer = systemLookup(address);
      std::lock_guard lock(pending->mu);
      pending->answer = std::move(answer);
      pending->done = true;
      pending->arrived.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return Fail(fmt::format("lookup {}: cannot start the resolver: {}", address, e.what()));
  }
  std::unique_lock lock(pending->mu);
  // The predicate catches an answer that arrived before the wait began and ignores spurious
  // wake-ups.
  if (!pending->arrived.wait_for(lock, lookupTimeLimit, [&] { return pending->done; }))
    return Fail(fmt::format("lookup {}: no answer within {} ms", address, lookupTimeLimit.count()),
                ErrorKind::timeout);
  return pending->answer;
}

}  // namespace nubix::models
