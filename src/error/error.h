#pragma once
// Errors as values: nothing is thrown across nubix code. An Error carries its
// text, a kind that callers can test (end of stream, time-out, ...) and the
// error it wraps, if any.

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

namespace nubix {

enum class ErrorKind {
  other,
  eof,             // the stream ended before any byte of a read
  unexpected_eof,  // the stream ended part-way through a read
  timeout,         // a deadline or time limit expired
  closed,          // the connection or listener was closed locally
  canceled,        // the operation was cancelled
  no_space,        // the file system is full (or the user's quota is used up)
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::other)
      : message_(std::move(message)), kind_(kind) {}

  // A new error whose text is `prefix` followed by the cause's text; it keeps
  // the cause so that Is() still sees the cause's kind.
  static Error Wrap(std::string prefix, Error cause) {
    Error e(std::move(prefix) + cause.message_, ErrorKind::other);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& Message() const { return message_; }
  ErrorKind Kind() const { return kind_; }
  const Error* Cause() const { return cause_.get(); }

  // Whether this error or any error it wraps is of the given kind.
  bool Is(ErrorKind kind) const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (e->kind_ == kind) return true;
    }
    return false;
  }

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::other) {
  return tl::unexpected<Error>(Error(std::move(message), kind));
}

inline tl::unexpected<Error> Fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

}  // namespace nubix

template <>
struct fmt::formatter<nubix::Error> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const nubix::Error& e, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
