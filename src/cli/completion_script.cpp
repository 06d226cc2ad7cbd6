#include "cli/completion_script.h"

#include <string_view>
#include <vector>

#include "cli/parser.h"

namespace nubix::cli {
namespace {

// What the walker offers for a value or an argument; `none` when nothing.
std::string_view completionWord(Completion completion, std::string_view none) {
  // The first three words are the case labels of the walker's offer function; the words callers
  // pass as `none` match no label there, so nothing is offered.
  switch (completion) {
    case Completion::Files:
      return "files";
    case Completion::Folders:
      return "folders";
    case Completion::Commands:
      return "commands";
    case Completion::None:
      break;
  }
  return none;
}

// How the walker treats an option: "switch" takes no value; the others take
// one and say what to offer for it.
std::string_view kindWord(const Flag& flag) {
  // After `nubix --out ` the walker finds out=folders and offers folders for the current word.
  // After `nubix --quiet ` it finds quiet=switch, takes no word as a value and offers the command
  // names.
  return flag.TakesValue() ? completionWord(flag.Values, "value") : "switch";
}

// One case branch of a scope: its names as a bash pattern, and a word list.
struct Branch {
  std::string pattern;
  std::string words;
};

// For send the options function gets a branch with words such as `code=value c=value`. They are
// echoed between single quotes, so no word may contain one; a scope without a branch echoes
// nothing.
std::string caseFunction(const std::string& name, const std::vector<Branch>& branches) {
  std::string text = name + "() {\n  case $1 in\n";
  for (const Branch& b : branches) text += "    " + b.pattern + ") echo '" + b.words + "' ;;\n";
  return text + "  esac\n}\n";
}

void append(std::string& list, std::string_view word) {
  if (!list.empty()) list += ' ';
  list += word;
}

// Each name and alias gets an entry of its own, because the walker compares the typed name with
// one entry at a time and knows nothing of aliases.
std::string kinds(const std::vector<Flag>& flags) {
  std::string words;
  for (const Flag& f : flags)
    for (const auto& name : f.Names()) append(words, name + "=" + std::string(kindWord(f)));
  return words;
}

// The options offered: those accepted without effect are left out (their
// kinds stay known, so that their values are still skipped).
std::string dashed(const std::vector<Flag>& flags) {
  std::string words;
  for (const Flag& f : flags)
    if (!f.NoEffect)
      for (const auto& name : f.Names()) append(words, Dashed(name));
  return words;
}

// The walker keeps a command alias as it was typed, so the branch has to match each spelling: an
// alias `s` of send would give `send | s`.
std::string pattern(const Command& command) {
  std::string p = command.Name;
  for (const auto& alias : command.Aliases) p += " | " + alias;
  return p;
}

// The walker over the words before the cursor; __PREFIX__ stands for the
// function prefix. It follows the parser's dispatch: options (one or two
// dashes, a value after a blank or "=") until the first positional word or
// "--"; at the top level that word may name a command, whose own options
// follow; every later word is a positional argument.
constexpr std::string_view WALKER =
    R"sh(# Offers for the current word what KIND says: files, folders or commands.
__PREFIX___offer() {
  case $1 in
    files) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "$2") ;;
    folders) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "$2") ;;
    commands) mapfile -t COMPREPLY < <(compgen -W "$__PREFIX___commands" -- "$2") ;;
  esac
}

# The kind of the option written as $1 in scope $2, empty when unknown.
__PREFIX___kind() {
  local name=${1#-} word
  name=${name#-}
  for word in $(__PREFIX___options "$2"); do
    [[ ${word%%=*} == "$name" ]] && echo "${word#*=}" && return
  done
}

# The words before the current one, as typed: bash splits "host:port" at
# its colons, and the pieces are joined again where no blank parts them.
__PREFIX___typed() {
  local line=$COMP_LINE i word blank
  typed=()
  for ((i = 0; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    blank=${line%%[![:space:]]*}
    line=${line:${#blank}+${#word}}
    if ((i > 0)) && [[ -z $blank && ($word == :* || ${typed[-1]} == *:) ]]; then
      typed[-1]+=$word
    else
      typed+=("$word")
    fi
  done
}

__PREFIX__() {
  local cur=${COMP_WORDS[COMP_CWORD]} state=options scope='' i=1 word kind typed
  [[ $cur == = ]] && cur=''
  COMPREPLY=()
  __PREFIX___typed
  while ((i < ${#typed[@]})); do
    word=${typed[i]}
    ((i++))
    if [[ $state == options && $word == -- ]]; then
      [[ -z $scope ]] && state=first || state=arguments
    elif [[ $state == options && $word == -?* ]]; then
      kind=$(__PREFIX___kind "${word%%=*}" "$scope")
      [[ $word == *=* || -z $kind || $kind == switch ]] && [[ ${typed[i]-} != = ]] && continue
      [[ ${typed[i]-} == = ]] && ((i++))
      if ((i == ${#typed[@]})); then
        [[ $kind != switch ]] && __PREFIX___offer "$kind" "$cur"
        return 0
      fi
      ((i++))
    elif [[ $state != arguments && -z $scope && " $__PREFIX___commands " == *" $word "* ]]; then
      scope=$word
      state=options
    else
      state=arguments
    fi
  done
  if [[ $state == options && $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(__PREFIX___dashed "$scope")" -- "$cur")
  elif [[ -z $scope && $state != arguments ]]; then
    __PREFIX___offer commands "$cur"
  elif [[ -n $scope ]]; then
    __PREFIX___offer "$(__PREFIX___arguments "$scope")" "$cur"
  fi
  return 0
}
)sh";

// `__PREFIX___offer` becomes `_nubix_offer`: the token ends after two underscores, and the third
// one stays as part of the suffix.
std::string withPrefix(std::string_view text, const std::string& prefix) {
  constexpr std::string_view token = "__PREFIX__";
  std::string out;
  for (size_t at = text.find(token); at != std::string_view::npos; at = text.find(token)) {
    out += text.substr(0, at);
    out += prefix;
    // Dropping the handled part makes the next search start behind the token; the inserted prefix
    // is in `out` and is not searched itself.
    text.remove_prefix(at + token.size());
  }
  return out += text;
}

}  // namespace

std::string BashCompletionScript(const App& app) {
  // The name becomes part of shell function names and of a variable, so it has to fit a bash
  // variable name; a hyphen would break the `_commands=` assignment.
  const std::string prefix = "_" + app.Name;
  std::vector<Command> commands = AllCommands(app);
  std::vector<Branch> options{{"''", kinds(GlobalFlags(app))}};
  std::vector<Branch> offers{{"''", dashed(GlobalFlags(app))}};
  // There is no '' branch here: the walker asks for arguments only after a command has set the
  // scope.
  std::vector<Branch> arguments;
  std::string names;
  for (const Command& c : commands) {
    options.push_back({pattern(c), kinds(CommandFlags(c))});
    offers.push_back({pattern(c), dashed(CommandFlags(c))});
    arguments.push_back({pattern(c), std::string(completionWord(c.Args, "none"))});
    append(names, c.Name);
    for (const auto& alias : c.Aliases) append(names, alias);
  }

  // Sourcing the script only sets a variable, defines functions and registers `_nubix` for
  // `nubix`; the walker's calls are resolved when Tab is pressed.
  std::string script =
      "# bash completion for " + app.Name +
      ", generated from its option and command tables.\n\n"
      "# The commands, with their aliases.\n" +
      prefix + "_commands='" + names + "'\n\n" +
      "# The options of the top level ('') or of a command, as name=kind.\n" +
      caseFunction(prefix + "_options", options) + "\n" + "# The options of a scope as they are offered.\n" +
      caseFunction(prefix + "_dashed", offers) + "\n" +
      "# What the positional arguments of a command are.\n" + caseFunction(prefix + "_arguments", arguments) +
      "\n" + withPrefix(WALKER, prefix) + "\ncomplete -F " + prefix + " " + app.Name + "\n";
  return script;
}

}  // namespace nubix::cli
