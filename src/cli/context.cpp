#include "cli/context.h"

#include <cassert>

#include "cli/help.h"
#include "cli/names.h"
#include "cli/parser.h"

namespace nubix::cli {

// Keys are primary names, so ask for `code`, not `c`. A command option hides a global one of the
// same name.
const Context::Value* Context::find(std::string_view name) const {
  for (const Context* c = this; c != nullptr; c = c->parent_) {
    auto it = c->values_.find(name);
    if (it != c->values_.end()) return &it->second;
  }
  // When assertions are compiled out, the accessors turn this null into false, an empty string or
  // 0.
  assert(false && "lookup of an option that no context defines");
  return nullptr;
}

bool Context::Bool(std::string_view name) const {
  const Value* v = find(name);
  return v != nullptr && v->on;
}

std::string Context::String(std::string_view name) const {
  const Value* v = find(name);
  if (v == nullptr) return {};
  if (v->textPending) {
    v->text = v->flag->DefaultFrom();
    v->textPending = false;
  }
  return v->text;
}

bool Context::IsSet(std::string_view name) const {
  const Value* v = find(name);
  return v != nullptr && v->set;
}

std::int64_t Context::Int(std::string_view name) const {
  const Value* v = find(name);
  return v == nullptr ? 0 : v->number;
}

void Context::ShowAppHelp() const { out_ << AppHelp(app_); }

void Context::ShowCommandHelp(const Command& command) const { out_ << CommandHelp(app_, command); }

Result<void> Context::assign(Value& value, std::string_view text, std::string_view written,
                             std::string_view source) {
  auto invalid = [&](const Error& why) {
    return Fail(fmt::format("invalid value \"{}\" for {}{}: {}", text, source, written, why));
  };
  value.set = true;
  value.textPending = false;
  switch (value.flag->Kind) {
    case FlagKind::Switch: {
      auto on = ParseSwitch(text);
      if (!on) return invalid(on.error());
      value.on = *on;
      break;
    }
    case FlagKind::Text:
      value.text = text;
      break;
    case FlagKind::Integer: {
      auto n = ParseInteger(text);
      if (!n) return invalid(n.error());
      value.number = *n;
      break;
    }
  }
  return {};
}

Result<void> Context::Parse(const std::vector<Flag>& flags, const std::vector<std::string>& args,
                            size_t start) {
  flags_ = flags;
  values_.clear();
  for (const Flag& flag : flags_) {
    Value& value = values_.emplace(flag.Name, Value{&flag}).first->second;
    value.text = flag.DefaultText;
    value.textPending = flag.Kind == FlagKind::Text && flag.DefaultFrom;
    value.number = flag.DefaultInt;
    if (auto env = EnvValue(flag)) {
      auto r = assign(value, *env, Dashed(flag.Name),
                      fmt::format("environment variable {} of option ", flag.EnvVar));
      if (!r) return r;
    }
  }

  size_t i = start;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;  // the first positional argument
    std::string_view body(arg);
    body.remove_prefix(body.starts_with("--") ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') return Fail("bad option syntax: " + arg);

    size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    std::string written = arg.substr(0, arg.size() - body.size()) + std::string(name);
    const Flag* flag = FindByName(flags_, name);
    if (flag == nullptr) return Fail("option provided but not defined: " + written);

    Value& value = values_.find(flag->Name)->second;
    if (eq != std::string_view::npos) {
      auto r = assign(value, body.substr(eq + 1), written, "option ");
      if (!r) return r;
    } else if (!flag->TakesValue()) {
      value.on = true;
      value.set = true;
    } else if (i + 1 < args.size()) {
      auto r = assign(value, args[++i], written, "option ");
      if (!r) return r;
    } else {
      return Fail("option needs an argument: " + written);
    }
  }
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return {};
}

}  // namespace nubix::cli
