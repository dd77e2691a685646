#pragma once
// A small command-line application: global flags, commands, a default action and a Before hook.
//
// Grammar: program, global flags, then optionally a command name and its arguments. A flag is
// "-name" or "--name", its value after "=" or as the next argument; a boolean takes no separate
// value but accepts name=false. "--" ends the flags. The first remaining word that names a
// command runs it; any other word (or none) runs the default action and is ignored.
//
// Usage errors write "Incorrect Usage." (global flags) or "Incorrect Usage:" (after a command),
// the message, a blank line and the help to the output, and end the run with that error.

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ethlib/common/bigint.h"
#include "ethlib/common/error.h"

namespace orvane::cli {

enum class FlagKind { Bool, Int, Uint64, String, Directory, BigInt };

using FlagValue = std::variant<bool, int64_t, uint64_t, std::string, eth::BigInt>;

struct Flag {
  std::string name;
  FlagKind kind = FlagKind::String;
  std::string usage;
  FlagValue defaultValue = std::string();
  std::vector<std::string> aliases;

  // Make builds a flag whose default has the type its kind stores.
  static Flag Bool(std::string name, std::string usage);
  static Flag Int(std::string name, int64_t def, std::string usage);
  static Flag Uint64(std::string name, uint64_t def, std::string usage);
  static Flag String(std::string name, std::string def, std::string usage);
  static Flag Directory(std::string name, std::string def, std::string usage);
  static Flag BigInt(std::string name, eth::BigInt def, std::string usage);
};

// HelpFlag is offered globally and by every command.
const Flag& HelpFlag();

class App;
struct Command;

// Context: the parsed global flags and the arguments of the action being run.
class Context {
 public:
  Context(const App& app, std::map<std::string, FlagValue> values, std::set<std::string> given,
          std::vector<std::string> args)
      : app_(&app), values_(std::move(values)), given_(std::move(given)), args_(std::move(args)) {}

  bool Bool(const std::string& name) const;
  int64_t Int(const std::string& name) const;
  uint64_t Uint64(const std::string& name) const;
  // String also reads directory flags.
  std::string String(const std::string& name) const;
  eth::BigInt BigInt(const std::string& name) const;
  // IsSet: the flag was given on the command line.
  bool IsSet(const std::string& name) const { return given_.count(name) != 0; }

  bool Bool(const Flag& f) const { return Bool(f.name); }
  int64_t Int(const Flag& f) const { return Int(f.name); }
  uint64_t Uint64(const Flag& f) const { return Uint64(f.name); }
  std::string String(const Flag& f) const { return String(f.name); }
  eth::BigInt BigInt(const Flag& f) const { return BigInt(f.name); }
  bool IsSet(const Flag& f) const { return IsSet(f.name); }

  const std::vector<std::string>& Args() const { return args_; }
  const App& app() const { return *app_; }
  // WithArgs is the same flags with other arguments (a command's context).
  Context WithArgs(std::vector<std::string> args) const {
    Context c = *this;
    c.args_ = std::move(args);
    return c;
  }

 private:
  const FlagValue& value(const std::string& name) const;
  const App* app_;
  std::map<std::string, FlagValue> values_;
  std::set<std::string> given_;
  std::vector<std::string> args_;
};

using Action = std::function<eth::Status(const Context&)>;

struct Command {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;        // the usage line ("init genesis.json")
  std::string description;  // one line for the listing
  Action action;
};

class App {
 public:
  std::string name;
  std::string usage;
  std::vector<Flag> flags;        // the help flag is added by Run
  std::vector<Command> commands;  // the help command is added by Run
  Action action;
  Action before;

  // Run parses argv (argv[0] is the program) and runs one action; help and usage errors are
  // written to out. The result is the run's error, if any.
  eth::Status Run(const std::vector<std::string>& argv, std::ostream& out);

  void ShowAppHelp(std::ostream& out) const;
  // ShowCommandHelp fails with "No help topic for '<name>'" for an unknown command.
  eth::Status ShowCommandHelp(std::ostream& out, const std::string& name) const;
  const Command* FindCommand(const std::string& name) const;

 private:
  std::vector<Command> allCommands() const;
  std::vector<Flag> allFlags() const;
};

// ParseFlags applies Go-style flag parsing: it consumes flags from args and returns the rest.
struct ParseResult {
  std::map<std::string, FlagValue> values;
  std::set<std::string> given;
  std::vector<std::string> rest;
};
eth::Result<ParseResult> ParseFlags(const std::vector<Flag>& flags,
                                    const std::vector<std::string>& args);
// ReorderArgs moves flags (and their values) of a command's arguments ahead of its plain
// arguments, so a flag anywhere after the command name is seen as one.
std::vector<std::string> ReorderArgs(const std::vector<std::string>& args);
// FlagHelpLine is the listing of one flag ("--cache value  Megabytes ... (default: 128)").
std::string FlagHelpLine(const Flag& f);

}  // namespace orvane::cli
