#pragma once
// What an action sees of the command line: the values of its options (looked
// up in the command's options first, then in the global ones), its positional
// arguments and the stream that help and instructions go to.

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cli/flag.h"
#include "error/error.h"

namespace nubix::cli {

struct App;
struct Command;

class Context {
 public:
  // `parent` holds the options of the enclosing level (the global ones for a
  // command), looked up after this context's own.
  Context(const App& app, const Context* parent, std::ostream& out) : app_(app), parent_(parent), out_(out) {}
  Context(const Context&) = delete;  // values point into flags_
  Context& operator=(const Context&) = delete;

  bool Bool(std::string_view name) const;
  std::string String(std::string_view name) const;
  std::int64_t Int(std::string_view name) const;
  const std::vector<std::string>& Args() const { return args_; }
  // Whether the option was given on the command line or through its
  // environment variable, rather than left at its default.
  bool IsSet(std::string_view name) const;

  std::ostream& Out() const { return out_; }
  const App& Application() const { return app_; }

  void ShowAppHelp() const;
  void ShowCommandHelp(const Command& command) const;

  // Parses options from args[start..] until the first positional argument
  // (or "--"); the rest become the positional arguments. Values start from
  // the defaults and the environment. The error text is the usage message.
  Result<void> Parse(const std::vector<Flag>& flags, const std::vector<std::string>& args, size_t start);

 private:
  struct Value {
    const Flag* flag = nullptr;
    bool on = false;
    // A default of DefaultFrom is asked for when the text is first read.
    mutable bool textPending = false;
    mutable std::string text{};
    std::int64_t number = 0;
    bool set = false;  // by the command line or the environment
  };

  const Value* find(std::string_view name) const;
  static Result<void> assign(Value& value, std::string_view text, std::string_view written,
                             std::string_view source);

  const App& app_;
  const Context* parent_;
  std::ostream& out_;
  std::vector<Flag> flags_;
  std::map<std::string, Value, std::less<>> values_;
  std::vector<std::string> args_;
};

using Action = std::function<Result<void>(Context&)>;

}  // namespace nubix::cli
