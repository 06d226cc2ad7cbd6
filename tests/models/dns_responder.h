#pragma once
// A tiny DNS server for tests: answers A and AAAA queries over UDP on one
// address at port 53 from a fixed table, NXDOMAIN for names it does not know,
// optionally after a delay, or (silent) never at all. It records the names it
// was asked.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nubix::models::testing {

struct Answers {
  // Lower-case name to its addresses (IPv4 or IPv6 texts, in answer order).
  std::map<std::string, std::vector<std::string>> records;
  std::chrono::milliseconds delay{0};
  bool silent = false;
};

class DnsResponder {
 public:
  // Binds `ip` (IPv4 or IPv6 text) at port 53; Error() tells when that failed.
  DnsResponder(std::string ip, Answers answers);
  ~DnsResponder();
  DnsResponder(const DnsResponder&) = delete;
  DnsResponder& operator=(const DnsResponder&) = delete;

  const std::string& Error() const { return error_; }
  std::vector<std::string> Asked() const;  // the names of every query received

 private:
  struct pending {
    std::chrono::steady_clock::time_point due;
    std::string to;  // the peer's socket address, raw
    std::string reply;
  };
  void serve();
  std::string replyTo(const std::string& query);

  Answers answers_;
  std::string error_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mu_;
  std::vector<std::string> asked_;
  std::thread thread_;
};

}  // namespace nubix::models::testing
