/*
 * Parses command lines, dispatches commands and prints help. App::Run parses the global flags up
 * to the first plain word, looks that word up as a command, then reorders and parses the words
 * after it, and calls the command's action with its own Context. ParseFlags fills each flag's
 * value from its default first and overwrites it with what was given, and Context reads these
 * values back by name and type. Results of a wrong type or name come back as zero values, so a
 * Flag's kind and its stored default must agree.
 */
#include "cmd/utils/cli.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "cmd/utils/numbers.h"
#include "cmd/utils/path.h"
#include "ethlib/common/quote_text.h"

namespace orvane::cli {

Flag Flag::Bool(std::string name, std::string usage) {
  return Flag{std::move(name), FlagKind::Bool, std::move(usage), false, {}};
}
Flag Flag::Int(std::string name, int64_t def, std::string usage) {
  // The type of def selects the alternative stored in the value, and Context::Int looks for
  // exactly int64_t. The other factories follow the same rule with their own types.
  return Flag{std::move(name), FlagKind::Int, std::move(usage), def, {}};
}
Flag Flag::Uint64(std::string name, uint64_t def, std::string usage) {
  return Flag{std::move(name), FlagKind::Uint64, std::move(usage), def, {}};
}
Flag Flag::String(std::string name, std::string def, std::string usage) {
  return Flag{std::move(name), FlagKind::String, std::move(usage), std::move(def), {}};
}
Flag Flag::Directory(std::string name, std::string def, std::string usage) {
  return Flag{std::move(name), FlagKind::Directory, std::move(usage), std::move(def), {}};
}
Flag Flag::BigInt(std::string name, eth::BigInt def, std::string usage) {
  return Flag{std::move(name), FlagKind::BigInt, std::move(usage), std::move(def), {}};
}

const Flag& HelpFlag() {
  // Built by hand because Flag::Bool leaves the aliases empty. The flag is a single static object,
  // so the returned reference stays valid.
  static const Flag f{"help", FlagKind::Bool, "show help", false, {"h"}};
  return f;
}

// ---- Context ----

const FlagValue& Context::value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) {
    // Reading a flag that was never registered is a programming error, not user input.
    static const FlagValue empty = std::string();
    return empty;
  }
  return it->second;
}

bool Context::Bool(const std::string& name) const {
  // The pointer form of get_if gives null for another type, where std::get would throw. Asking for
  // a Uint64 flag through Int therefore gives 0, not its value.
  const auto* v = std::get_if<bool>(&value(name));
  return v != nullptr && *v;
}
int64_t Context::Int(const std::string& name) const {
  const auto* v = std::get_if<int64_t>(&value(name));
  return v != nullptr ? *v : 0;
}
uint64_t Context::Uint64(const std::string& name) const {
  const auto* v = std::get_if<uint64_t>(&value(name));
  return v != nullptr ? *v : 0;
}
std::string Context::String(const std::string& name) const {
  const auto* v = std::get_if<std::string>(&value(name));
  return v != nullptr ? *v : std::string();
}
eth::BigInt Context::BigInt(const std::string& name) const {
  const auto* v = std::get_if<eth::BigInt>(&value(name));
  return v != nullptr ? *v : eth::BigInt(0);
}

// ---- parsing ----

namespace {

// The stored type must match the one the flag's factory uses for its default, or the Context
// getter for that kind would not find it.
eth::Result<FlagValue> parseValue(const Flag& f, const std::string& s) {
  switch (f.kind) {
    case FlagKind::Bool: {
      auto b = utils::ParseBool(s);
      if (!b) return std::unexpected(b.error());
      return FlagValue(*b);
    }
    case FlagKind::Int: {
      auto v = utils::ParseInt64(s);
      if (!v) return std::unexpected(v.error());
      return FlagValue(*v);
    }
    case FlagKind::Uint64: {
      auto v = utils::ParseUint64(s);
      if (!v) return std::unexpected(v.error());
      return FlagValue(*v);
    }
    case FlagKind::String:
      return FlagValue(s);
    case FlagKind::Directory:
      // Expansion happens only for text from the command line; a Directory default is stored as it
      // was given.
      return FlagValue(utils::ExpandPath(s));
    case FlagKind::BigInt: {
      auto v = utils::ParseBig256(s);
      if (!v) return std::unexpected(v.error());
      return FlagValue(*v);
    }
  }
  return eth::Err("unknown flag kind");
}

}  // namespace

// Stops at the first word that is not a flag, at a lone "-" or after "--", and returns the
// remaining words in rest. When a flag is repeated, the last value wins. The first error ends the
// parse and no partial result is returned.
eth::Result<ParseResult> ParseFlags(const std::vector<Flag>& flags,
                                    const std::vector<std::string>& args) {
  ParseResult r;
  std::map<std::string, const Flag*> byName;
  for (const auto& f : flags) {
    // Later entries replace earlier ones with the same name. App puts the help flag last, so
    // "help" and "h" lead to it even if the app defines them itself. The pointers refer to the
    // caller's vector, which outlives this call.
    byName[f.name] = &f;
    for (const auto& a : f.aliases) byName[a] = &f;
    r.values[f.name] = f.defaultValue;
  }
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    // Rejects forms such as "---x" and "-=x", where no flag name follows the dashes.
    if (name.empty() || name[0] == '-' || name[0] == '=') return eth::Err("bad flag syntax: " + s);
    ++i;
    bool hasValue = false;
    std::string value;
    // Splits at the first equals sign only, so "--a=b=c" sets a to "b=c". "--a=" counts as having
    // a value, the empty one.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto it = byName.find(name);
    if (it == byName.end()) return eth::Err("flag provided but not defined: -" + name);
    const Flag& f = *it->second;
    // A boolean takes a value only after "=". In "--verbose false" the flag becomes true and
    // "false" is left as the first plain word, which ends the flags.
    if (f.kind == FlagKind::Bool) {
      if (hasValue) {
        auto v = parseValue(f, value);
        if (!v)
          return eth::Err("invalid boolean value " + eth::QuoteText(value) + " for -" + name +
                          ": " + v.error().what());
        r.values[f.name] = *v;
      } else {
        r.values[f.name] = true;
      }
    } else {
      if (!hasValue && i < args.size()) {
        // The next word is taken whatever it looks like, so "--n -5" passes "-5" as the value.
        value = args[i++];
        hasValue = true;
      }
      if (!hasValue) return eth::Err("flag needs an argument: -" + name);
      auto v = parseValue(f, value);
      if (!v)
        return eth::Err("invalid value " + eth::QuoteText(value) + " for flag -" + name + ": " +
                        v.error().what());
      r.values[f.name] = std::move(*v);
    }
    // Recorded under the main name even when an alias was typed, so lookups need only one name.
    r.given.insert(f.name);
  }
  r.rest.assign(args.begin() + long(i), args.end());
  return r;
}

// Moves flags in front of plain words, since ParseFlags stops at the first plain one: "file -x 1
// -y" becomes "-x 1 -y file". Flag kinds are not known here, so a word after a flag without "="
// travels with it as a possible value.
std::vector<std::string> ReorderArgs(const std::vector<std::string>& args) {
  std::vector<std::string> flags, plain;
  bool readValue = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // Everything from "--" on is kept in order among the plain words, the marker included, so
      // later words with dashes are not moved forward.
      plain.insert(plain.end(), args.begin() + long(i), args.end());
      break;
    }
    if (readValue && a.rfind('-', 0) != 0) {
      readValue = false;
      flags.push_back(a);
      continue;
    }
    readValue = false;
    // A lone "-" counts as a plain word, not as a flag.
    if (a != "-" && a.rfind('-', 0) == 0) {
      flags.push_back(a);
      readValue = a.find('=') == std::string::npos;
    } else {
      plain.push_back(a);
    }
  }
  flags.insert(flags.end(), plain.begin(), plain.end());
  return flags;
}

// ---- help ----

std::string FlagHelpLine(const Flag& f) {
  std::string names;
  std::vector<std::string> all = {f.name};
  all.insert(all.end(), f.aliases.begin(), f.aliases.end());
  for (size_t i = 0; i < all.size(); ++i) {
    if (i) names += ", ";
    names += (all[i].size() == 1 ? "-" : "--") + all[i];
  }
  if (f.kind != FlagKind::Bool) names += " value";
  std::string def;
  // Chosen by the stored type. An empty string and a boolean show no default, while a numeric 0 is
  // shown. The tab separates the columns for writeTable: an Int flag port with default 5 gives
  // "--port value", a tab, then its usage and "(default: 5)".
  if (const auto* s = std::get_if<std::string>(&f.defaultValue); s && !s->empty()) {
    def = " (default: " + eth::QuoteText(*s) + ")";
  } else if (const auto* i = std::get_if<int64_t>(&f.defaultValue)) {
    def = " (default: " + std::to_string(*i) + ")";
  } else if (const auto* u = std::get_if<uint64_t>(&f.defaultValue)) {
    def = " (default: " + std::to_string(*u) + ")";
  } else if (const auto* b = std::get_if<eth::BigInt>(&f.defaultValue)) {
    def = " (default: " + b->ToDecimal() + ")";
  }
  return names + "\t" + f.usage + def;
}

namespace {

// table aligns "left\tright" rows into two columns.
void writeTable(std::ostream& out, const std::vector<std::string>& rows, const char* indent) {
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.find('\t'));
  for (const auto& r : rows) {
    size_t tab = r.find('\t');
    std::string left = r.substr(0, tab);
    std::string right = tab == std::string::npos ? "" : r.substr(tab + 1);
    out << indent << left;
    // The right column starts two spaces after the widest left cell: with a width of 10, a cell of
    // 4 characters gets 8 spaces.
    if (!right.empty()) out << std::string(width - left.size() + 2, ' ') << right;
    out << "\n";
  }
}

std::string joinNames(const Command& c) {
  std::string s = c.name;
  for (const auto& a : c.aliases) s += ", " + a;
  return s;
}

// Has no action, because Run handles help itself; the entry exists so that help appears in
// listings and has its own help text.
Command helpCommand() {
  return Command{
      "help", {"h"}, "[command]", "Shows a list of commands or help for one command", {}};
}

}  // namespace

// Returns copies with help added last, so an app command of the same name is found first by
// ShowCommandHelp.
std::vector<Command> App::allCommands() const {
  auto cmds = commands;
  cmds.push_back(helpCommand());
  return cmds;
}

std::vector<Flag> App::allFlags() const {
  auto fs = flags;
  fs.push_back(HelpFlag());
  return fs;
}

// Searches only the app's own commands, not the built-in help. The pointer refers into commands
// and becomes invalid if that vector changes.
const Command* App::FindCommand(const std::string& n) const {
  for (const auto& c : commands) {
    if (c.name == n) return &c;
    for (const auto& a : c.aliases)
      if (a == n) return &c;
  }
  return nullptr;
}

void App::ShowAppHelp(std::ostream& out) const {
  out << "NAME:\n   " << name << (usage.empty() ? "" : " - " + usage) << "\n\n";
  out << "USAGE:\n   " << name << " [global options] command [command options] [arguments...]\n\n";
  out << "COMMANDS:\n";
  std::vector<std::string> rows;
  for (const auto& c : allCommands())
    rows.push_back(joinNames(c) + "\t" + (c.description.empty() ? c.usage : c.description));
  writeTable(out, rows, "     ");
  out << "\nGLOBAL OPTIONS:\n";
  rows.clear();
  for (const auto& f : allFlags()) rows.push_back(FlagHelpLine(f));
  writeTable(out, rows, "   ");
}

eth::Status App::ShowCommandHelp(std::ostream& out, const std::string& n) const {
  for (const auto& c : allCommands()) {
    if (c.name != n && std::find(c.aliases.begin(), c.aliases.end(), n) == c.aliases.end())
      continue;
    out << "NAME:\n   " << name << " " << c.name;
    if (!c.description.empty()) out << " - " << c.description;
    out << "\n\nUSAGE:\n   " << name << " ";
    // An empty usage or the help command's "[command]" gets the standard layout with the command
    // name in front. Other usage text is printed directly after the app name, so it has to contain
    // the command name itself.
    if (c.usage.empty() || c.usage == "[command]") {
      out << c.name << " [command options] " << (c.usage.empty() ? "[arguments...]" : c.usage);
    } else {
      out << c.usage;
    }
    out << "\n\nOPTIONS:\n";
    writeTable(out, {FlagHelpLine(HelpFlag())}, "   ");
    return {};
  }
  return eth::Err("No help topic for '" + n + "'");
}

eth::Status App::Run(const std::vector<std::string>& argv, std::ostream& out) {
  std::vector<std::string> args;
  // Drops the program name; an empty argv is treated like a call without arguments.
  if (argv.size() > 1) args.assign(argv.begin() + 1, argv.end());
  auto parsed = ParseFlags(allFlags(), args);
  if (!parsed) {
    out << "Incorrect Usage. " << parsed.error().what() << "\n\n";
    ShowAppHelp(out);
    return std::unexpected(parsed.error());
  }
  Context ctx(*this, parsed->values, parsed->given, parsed->rest);
  // Checked ahead of the before hook, so help works even when that hook would fail.
  if (ctx.Bool(HelpFlag())) {
    ShowAppHelp(out);
    return {};
  }
  if (before) {
    if (auto st = before(ctx); !st) {
      out << st.error().what() << "\n\n";
      ShowAppHelp(out);
      return st;
    }
  }
  const auto& rest = ctx.Args();
  if (!rest.empty()) {
    // Tested before the lookup, so "help" and "h" cannot be taken over by an app command.
    bool isHelp = rest[0] == "help" || rest[0] == "h";
    const Command* cmd = isHelp ? nullptr : FindCommand(rest[0]);
    if (cmd != nullptr || isHelp) {
      Command c = cmd != nullptr ? *cmd : helpCommand();
      std::vector<std::string> cargs(rest.begin() + 1, rest.end());
      // Help is the only flag known after a command name, so global flags must stand before it;
      // another flag there is reported as incorrect usage.
      auto cp = ParseFlags({HelpFlag()}, ReorderArgs(cargs));
      if (!cp) {
        out << "Incorrect Usage: " << cp.error().what() << "\n\n";
        (void)ShowCommandHelp(out, c.name);
        return std::unexpected(cp.error());
      }
      Context cctx = ctx.WithArgs(cp->rest);
      // ParseFlags stores the default of each flag it is given, so the entry exists and holds a
      // bool, and std::get does not throw.
      if (std::get<bool>(cp->values["help"])) return ShowCommandHelp(out, c.name);
      if (isHelp) {
        // Only the first word after help is used as the topic.
        if (!cctx.Args().empty()) return ShowCommandHelp(out, cctx.Args()[0]);
        ShowAppHelp(out);
        return {};
      }
      // A command without an action succeeds and does nothing.
      return c.action ? c.action(cctx) : eth::Status{};
    }
  }
  // Reached without arguments or when the first word is no known command. The default action then
  // finds that word among its arguments; without such an action the app help is shown and the run
  // counts as a success.
  if (!action) {
    ShowAppHelp(out);
    return {};
  }
  return action(ctx);
}

}  // namespace orvane::cli
