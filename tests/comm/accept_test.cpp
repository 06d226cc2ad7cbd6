// The accept loop: which failed accepts pass, and how the loop ends.

#include "comm/accept.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "comm/listen.h"
#include "runtime/pool.h"
#include "support/wait_until.h"

namespace nubix::comm {
namespace {

using namespace std::chrono_literals;

// Asio delivers the errno of a failed accept in its own system category;
// the same values in the standard one classify alike.
TEST(AcceptLoop, TakesFailuresOfOneConnectionOrOfResourcesAsPassing) {
  struct Case {
    int errnum;
    AcceptFailure want;
  };
  for (const std::error_category* category : {&asio::system_category(), &std::system_category()}) {
    for (const Case& c :
         {Case{ECONNABORTED, AcceptFailure::connection}, Case{EPROTO, AcceptFailure::connection},
          Case{ENETDOWN, AcceptFailure::connection}, Case{EHOSTDOWN, AcceptFailure::connection},
          Case{ENONET, AcceptFailure::connection}, Case{EPERM, AcceptFailure::connection},
          Case{EINTR, AcceptFailure::connection}, Case{EMFILE, AcceptFailure::resources},
          Case{ENFILE, AcceptFailure::resources}, Case{ENOBUFS, AcceptFailure::resources},
          Case{ENOMEM, AcceptFailure::resources}, Case{ECANCELED, AcceptFailure::fatal},
          Case{EBADF, AcceptFailure::fatal}, Case{EINVAL, AcceptFailure::fatal}}) {
      std::error_code ec(c.errnum, *category);
      EXPECT_EQ(ClassifyAcceptError(ec), c.want) << category->name() << ": " << ec.message();
    }
  }
  EXPECT_EQ(ClassifyAcceptError(asio::error::operation_aborted), AcceptFailure::fatal);
  EXPECT_EQ(ClassifyAcceptError(asio::error::eof), AcceptFailure::fatal);  // another category
  EXPECT_TRUE(AcceptError(asio::error::operation_aborted).Is(ErrorKind::closed));
  // The system's text, "Invalid argument" on Linux, appears in lower case after the name of the
  // call.
  EXPECT_EQ(AcceptError(std::error_code(EINVAL, asio::system_category())).Message(),
            "accept: invalid argument");
}

TEST(AcceptLoop, HandsOverEachConnectionAndEndsWhenTheListenerCloses) {
  auto strand = runtime::NewStrand();
  auto listener = Listen(strand, "tcp4", "127.0.0.1:0");
  ASSERT_TRUE(listener.has_value()) << listener.error().Message();
  // Atomic because the loop counts on a pool thread while the test thread polls.
  std::atomic<int> accepted{0};
  // The captures live in the lambda object, not in the coroutine's frame. Handing the lambda
  // itself to co_spawn keeps them alive until the coroutine ends.
  auto loop = [l = *listener, &accepted]() -> asio::awaitable<Result<void>> {
    // AcceptLoop yields the error that ended it, and Fail turns that into a Result. Each accepted
    // socket is closed as the callback returns, since only the count matters.
    co_return Fail(co_await AcceptLoop(*l, [&](asio::ip::tcp::socket) { ++accepted; }));
  };
  auto ended = asio::co_spawn(strand, std::move(loop), asio::use_future);

  // Port 0 let the system choose, so the real port is asked for here.
  auto at = (*listener)->local_endpoint();
  asio::ip::tcp::socket first(runtime::Executor()), second(runtime::Executor());
  first.connect(at);
  second.connect(at);
  // A connect can succeed while the connection is still in the listener's queue, so the count may
  // lag behind.
  EXPECT_TRUE(testing::WaitUntil([&] { return accepted == 2; })) << accepted;

  // Closed on the strand that runs the loop, because an Asio acceptor must not be used from two
  // threads at once.
  asio::post(strand, [l = *listener] { l->close(); });
  // Bounded, since get() alone would hang if the loop did not end.
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  Result<void> end = ended.get();
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(end.error().Is(ErrorKind::closed)) << end.error().Message();
  EXPECT_EQ(end.error().Message(), "use of closed network connection");
}

}  // namespace
}  // namespace nubix::comm
