#include "comm/dial_first.h"

#include <memory>
#include <mutex>
#include <optional>

#include "runtime/mailbox.h"
#include "runtime/spawn.h"

namespace nubix::comm {
namespace {

struct race {
  std::mutex mu;
  std::optional<FirstDialed> winner;
  std::vector<std::string> errors;  // by address, filled as dials fail
  std::size_t ended = 0;
  runtime::Mailbox<bool> decided;
};

asio::awaitable<void> dialOne(std::shared_ptr<race> r, std::size_t index, std::string address,
                              std::chrono::milliseconds limit, DialOptions options, std::size_t count) {
  auto socket = co_await Dial(address, limit, options);
  std::lock_guard lock(r->mu);
  ++r->ended;
  if (socket && !r->winner) {
    r->winner.emplace(FirstDialed{std::move(*socket), std::move(address)});
  } else if (socket) {
    std::error_code ignored;
    socket->close(ignored);
  } else {
    r->errors[index] = socket.error().Message();
  }
  if (r->winner || r->ended == count) r->decided.Put(true);
}

}  // namespace

asio::awaitable<Result<FirstDialed>> DialFirst(std::vector<std::string> addresses,
                                               std::chrono::milliseconds limit, DialOptions options) {
  if (addresses.empty()) co_return Fail("no address to dial");
  if (addresses.size() == 1) {  // its error as it is, kind and all
    auto socket = co_await Dial(addresses[0], limit, options);
    if (!socket) co_return Fail(std::move(socket.error()));
    co_return FirstDialed{std::move(*socket), std::move(addresses[0])};
  }
  auto r = std::make_shared<race>();
  r->errors.resize(addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i)
    runtime::Spawn(dialOne(r, i, addresses[i], limit, options, addresses.size()));
  co_await r->decided.Take();
  std::lock_guard lock(r->mu);
  if (r->winner) co_return std::move(*r->winner);
  std::string all;
  for (const auto& e : r->errors) all += (all.empty() ? "" : "; ") + e;
  co_return Fail(std::move(all));
}

}  // namespace nubix::comm
