/*
 * Resolves a name by driving c-ares by hand on the calling thread. remoteLookupIP fixes the
 * deadline, builds a channel bound to one server, starts the query and polls the channel's sockets
 * until onAnswer has filled in the query on its stack or time is up. The channel is destroyed
 * before that stack frame ends, so the callback never sees a dead query. Each call has a channel
 * of its own; the library's one-time initialisation is the state that calls share.
 */
#include "models/remote_lookup.h"

#include <ares.h>
#include <arpa/inet.h>
#include <poll.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "models/defaults.h"
#include "models/net_text.h"

namespace nubix::models {
namespace {

using steady = std::chrono::steady_clock;

// One query's outcome, filled in by the c-ares callback.
struct query {
  // Borrowed from remoteLookupIP's parameters, which outlive the channel and so every callback.
  const std::string* address;
  const std::string* dns;
  bool done = false;
  Result<std::string> answer = Fail("no answer");
};

// Runs on the thread that calls into c-ares: inside ares_getaddrinfo when the outcome is known at
// once, inside ares_process_fd, or inside ares_destroy for a query still pending.
void onAnswer(void* arg, int status, int, ares_addrinfo* result) {
  auto* q = static_cast<query*>(arg);
  q->done = true;
  if (status != ARES_SUCCESS) {
    q->answer = Fail(fmt::format("lookup {} on {}:53: {}", *q->address, *q->dns, ares_strerror(status)));
  } else {
    std::string text;
    // Takes the first node that has a printable address; nodes of other families give empty text
    // and are passed over.
    for (const ares_addrinfo_node* n = result ? result->nodes : nullptr; n != nullptr && text.empty();
         n = n->ai_next)
      text = addressText(n->ai_addr);
    if (text.empty()) {
      q->answer = Fail(fmt::format("lookup {} on {}:53: no addresses in the answer", *q->address, *q->dns));
    } else {
      q->answer = std::move(text);
    }
  }
  // The callback owns the result; the text was copied out of it above.
  if (result != nullptr) ares_freeaddrinfo(result);
}

// The server as a c-ares server entry at port 53.
Result<ares_addr_port_node> serverAt53(const std::string& dns) {
  std::string host = dns;
  // "[::1]" has five characters, so the three from index 1 remain: "::1". inet_pton does not
  // accept the brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  ares_addr_port_node node{};
  node.udp_port = 53;
  node.tcp_port = 53;
  // inet_pton returns 1 only for a valid address, so a host name given as the server fails both
  // attempts and is refused.
  if (inet_pton(AF_INET, host.c_str(), &node.addr.addr4) == 1) {
    node.family = AF_INET;
  } else if (inet_pton(AF_INET6, host.c_str(), &node.addr.addr6) == 1) {
    node.family = AF_INET6;
  } else {
    return Fail(fmt::format("invalid DNS server address {}", dns));
  }
  return node;
}

Result<void> initLibrary() {
  // Lookups run on several threads at once, so the initialisation goes through call_once. Its
  // status is kept, and a failure is reported to every later caller as well.
  static std::once_flag once;
  static int status = ARES_SUCCESS;
  std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
  if (status != ARES_SUCCESS) return Fail(fmt::format("c-ares: {}", ares_strerror(status)));
  return {};
}

// A channel that asks only `server`: no resolv.conf, no hosts file, no search
// domains; short tries so that a lost datagram is sent again within the limit.
Result<ares_channel> channelFor(ares_addr_port_node server) {
  ares_options options{};
  options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
  options.timeout = 200;  // milliseconds, doubled per retry by c-ares
  options.tries = 3;
  options.ndots = 1;
  options.domains = nullptr;
  options.ndomains = 0;
  // Look up through DNS alone; an "f" here would add the hosts file. The option fields are
  // non-const char pointers, hence the local arrays.
  char lookups[] = "b";
  options.lookups = lookups;
  char noConfig[] = "/dev/null";
  options.resolvconf_path = noConfig;
  // c-ares reads just the options whose bit is in the mask; a field set above without its bit
  // would be ignored.
  int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_NDOTS | ARES_OPT_DOMAINS |
             ARES_OPT_LOOKUPS | ARES_OPT_RESOLVCONF;
  ares_channel channel = nullptr;
  int status = ares_init_options(&channel, &options, mask);
  if (status != ARES_SUCCESS) return Fail(fmt::format("c-ares: {}", ares_strerror(status)));
  // Ends the list after this one entry. Setting it replaces whatever servers the channel got at
  // initialisation.
  server.next = nullptr;
  status = ares_set_servers_ports(channel, &server);
  if (status != ARES_SUCCESS) {
    // The channel has no owner yet, so this failure path must destroy it itself.
    ares_destroy(channel);
    return Fail(fmt::format("c-ares: {}", ares_strerror(status)));
  }
  return channel;
}

// Drives the channel's sockets until the query is done or the deadline passes.
void runUntil(ares_channel channel, const query& q, steady::time_point deadline) {
  while (!q.done) {
    auto now = steady::now();
    if (now >= deadline) return;
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    // The sockets are asked for anew in each round, since c-ares opens and closes them as it
    // retries or falls back to TCP.
    int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events != 0) fds.push_back({socks[i], events, 0});
    }
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    timeval max{static_cast<time_t>(left.count() / 1000000),
                static_cast<suseconds_t>(left.count() % 1000000)};
    timeval tv{};
    // The shorter of c-ares's next retry time and the time left, so poll oversleeps neither.
    timeval* wait = ares_timeout(channel, &max, &tv);
    // Rounded up to whole milliseconds: 1500 µs gives 2. Rounding down would turn the last
    // fraction into 0 and make the loop spin.
    int ms = wait == nullptr ? 0 : static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000);
    int ready = poll(fds.data(), fds.size(), ms);
    if (ready <= 0) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs and retries
      continue;
    }
    for (const pollfd& p : fds) {
      // Errors and hang-ups count as readable so that c-ares touches the socket and notices the
      // failure; otherwise poll would report it again at once.
      bool readable = (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      bool writable = (p.revents & POLLOUT) != 0;
      if (readable || writable)
        ares_process_fd(channel, readable ? p.fd : ARES_SOCKET_BAD, writable ? p.fd : ARES_SOCKET_BAD);
    }
  }
}

}  // namespace

Result<std::string> remoteLookupIP(const std::string& address, const std::string& dns) {
  // Taken before the setup, so the limit covers the whole call.
  auto deadline = steady::now() + lookupTimeLimit;
  if (auto ok = initLibrary(); !ok) return Fail(Error::Wrap(fmt::format("lookup {}: ", address), ok.error()));
  auto server = serverAt53(dns);
  if (!server) return Fail(Error::Wrap(fmt::format("lookup {}: ", address), server.error()));
  auto channel = channelFor(*server);
  if (!channel) return Fail(Error::Wrap(fmt::format("lookup {}: ", address), channel.error()));

  query q{&address, &dns};
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ares_getaddrinfo(*channel, address.c_str(), nullptr, &hints, onAnswer, &q);
  runUntil(*channel, q, deadline);
  // Must be read before ares_destroy, whose callback sets done and would make a time-out look like
  // an ordinary failure.
  bool late = !q.done;
  ares_destroy(*channel);  // ends a pending query (its callback runs now)
  if (late)
    return Fail(
        fmt::format("lookup {} on {}:53: no answer within {} ms", address, dns, lookupTimeLimit.count()),
        ErrorKind::timeout);
  return q.answer;
}

}  // namespace nubix::models
