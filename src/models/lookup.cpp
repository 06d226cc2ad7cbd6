#include "models/lookup.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "log/log.h"
#include "models/defaults.h"
#include "models/local_lookup.h"
#include "models/remote_lookup.h"

namespace nubix::models {
namespace {

// One server's answer: the address found (empty when none) and its error.
struct serverAnswer {
  std::string s;
  std::optional<Error> err;
};

// Answers in arrival order, with room for one per server, so that a resolver
// thread never waits to deliver, even after the caller has gone.
class answerChannel {
 public:
  explicit answerChannel(size_t slots) { answers_.reserve(slots); }

  void Put(serverAnswer r) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(r));
    arrived_.notify_all();
  }

  // The i-th answer to arrive, waiting for it.
  serverAnswer Take(size_t i) {
    std::unique_lock lock(mu_);
    arrived_.wait(lock, [&] { return answers_.size() > i; });
    return answers_[i];
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<serverAnswer> answers_;
};

}  // namespace

Result<std::string> lookup(const std::string& address) {
  if (!INTERNAL_DNS) {
    log::Trace("Using local DNS to resolve {}", address);
    return localLookupIP(address);
  }
  return lookupFrom(address, publicDNS);
}

Result<std::string> lookupFrom(const std::string& address, const std::vector<std::string>& servers) {
  auto channel = std::make_shared<answerChannel>(servers.size());
  for (const std::string& dns : servers) {
    try {
      std::thread([channel, address, dns] {
        auto answer = remoteLookupIP(address, dns);
        serverAnswer r{answer.value_or(""), answer ? std::nullopt : std::optional<Error>(answer.error())};
        log::Trace("Resolved {} to {} using {}", address, r.s, dns);
        channel->Put(std::move(r));
      }).detach();
    } catch (const std::system_error& e) {
      channel->Put({"", Error(fmt::format("cannot start a resolver for {}: {}", dns, e.what()))});
    }
  }
  for (size_t i = 0; i < servers.size(); ++i) {
    serverAnswer r = channel->Take(i);
    log::Trace("Resolved {} to {}", address, r.s);
    if (!r.s.empty()) return r.s;
  }
  return Fail(fmt::format("failed to resolve {}: all DNS servers exhausted", address));
}

}  // namespace nubix::models
