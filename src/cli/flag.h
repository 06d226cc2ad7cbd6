#pragma once
// One command-line option: its names, kind, default, environment variable and
// usage text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"

namespace nubix::cli {

enum class FlagKind {
  Switch,   // on when given; takes no value
  Text,     // takes a text value
  Integer,  // takes a decimal integer value
};

// What a shell offers to complete a value or a positional argument with.
enum class Completion {
  None,      // free text: nothing to offer
  Files,     // paths of files (and the folders on the way to them)
  Folders,   // paths of folders
  Commands,  // the application's command names
};

struct Flag {
  std::string Name{};
  std::vector<std::string> Aliases{};
  FlagKind Kind = FlagKind::Switch;
  std::string Usage{};
  std::string DefaultText{};  // default of a Text option
  // When set, the default of a Text option in place of DefaultText, asked for
  // only when shown in the help or when a run takes the default as its value.
  std::function<std::string()> DefaultFrom{};
  std::int64_t DefaultInt = 0;           // default of an Integer option
  std::string EnvVar{};                  // environment variable whose non-empty value is the default
  Completion Values = Completion::None;  // what a shell offers for the value
  bool NoEffect = false;                 // accepted and listed, but nothing reads it

  // Name first, then aliases.
  std::vector<std::string> Names() const;
  // The default of a Text option: DefaultFrom's, else DefaultText.
  std::string TextDefault() const { return DefaultFrom ? DefaultFrom() : DefaultText; }
  bool TakesValue() const { return Kind != FlagKind::Switch; }
};

// The value of the option's environment variable, when it is set and not empty.
std::optional<std::string> EnvValue(const Flag& flag);

// "--name" for long names, "-n" for one-character names.
std::string Dashed(std::string_view name);

Result<std::int64_t> ParseInteger(std::string_view text);
Result<bool> ParseSwitch(std::string_view text);

}  // namespace nubix::cli
