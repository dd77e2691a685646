/*
 * Turns a command line into Vantor requests, sends them through a client and prints each response
 * as a line of JSON. RunCli drives the flow: parseOptions peels off the leading flags,
 * ParseCommand maps the remaining words to one request, and the dialed client carries the requests
 * one after another. In batch mode ParseCommand runs once per input line. Parsing ends before
 * dialing begins, so a usage error (status 2) leaves the application untouched, while dial and
 * call failures give status 1.
 */
#include "tools/vantor-cli/cli.h"

#include <charconv>
#include <istream>
#include <ostream>
#include <sstream>

#include "ethlib/common/hex.h"
#include "vantor/client/client.h"
#include "vantor/types/messages.h"

namespace orvane::cli {

namespace {

using Words = std::vector<std::string>;

// Accepts decimal digits only: from_chars takes no leading space or plus sign, nor a minus for an
// unsigned type. Requiring `end` to reach the end of the string rejects "12x", which would
// otherwise parse as 12, and a value above 64 bits fails through `ec`.
eth::Result<uint64_t> parseUint(const std::string& s, const char* what) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
    return eth::Err(std::string("invalid ") + what + " \"" + s + "\": expected an unsigned integer");
  }
  return v;
}

// The result holds raw bytes, not text: "0x63" and "63" both give the one-byte string "c".
eth::Result<std::string> parseHex(const std::string& s, const char* what) {
  auto b = eth::FromHexLoose(s);
  if (!b) return eth::Err(std::string("invalid ") + what + " \"" + s + "\": " + b.error().what());
  return eth::ToString(*b);
}

eth::Result<bool> parseBool(const std::string& s) {
  if (s == "true") return true;
  if (s == "false") return false;
  return eth::Err("invalid prove \"" + s + "\": expected true or false");
}

// Bounds are inclusive and leave out the command word, so "query 00 /p" counts as 2. `w` must not
// be empty, or the subtraction wraps around; ParseCommand rejects an empty list first.
eth::Status wantArgs(const Words& w, size_t min, size_t max) {
  const size_t n = w.size() - 1;
  if (n < min || n > max) return eth::Err("wrong number of arguments for " + w[0] + "\n" + Usage());
  return {};
}

// Evaluates `expr` once and leaves the function with its error, whatever value type the function
// returns. It expands to two statements and declares `var` in the current scope, so it needs
// braces under an `if` and a fresh name each time in a scope.
#define ORVANE_TRY(var, expr)                          \
  auto var = (expr);                                   \
  if (!var) return std::unexpected(var.error())

// Optional arguments are positional, so giving a height requires giving a path. The size checks
// count the command word: size above 2 means a path is there, above 3 a height.
eth::Result<types::Request> parseQuery(const Words& w) {
  ORVANE_TRY(st, wantArgs(w, 1, 4));
  types::RequestQuery q;
  ORVANE_TRY(data, parseHex(w[1], "data"));
  q.set_data(*data);
  if (w.size() > 2) q.set_path(w[2]);
  if (w.size() > 3) {
    ORVANE_TRY(h, parseUint(w[3], "height"));
    q.set_height(*h);
  }
  if (w.size() > 4) {
    ORVANE_TRY(p, parseBool(w[4]));
    q.set_prove(*p);
  }
  return types::ToRequestQuery(std::move(q));
}

// Has no argument count check because an empty validator list is allowed. Validators keep the
// order given and repeated keys are not merged.
eth::Result<types::Request> parseInitChain(const Words& w) {
  types::Validators vals;
  for (size_t i = 1; i < w.size(); ++i) {
    // Splits at the first colon: "0a:1" becomes the single byte 0x0a with power 1, and "0a:1:2"
    // fails because "1:2" is no integer.
    const size_t colon = w[i].find(':');
    if (colon == std::string::npos) return eth::Err("invalid validator \"" + w[i] + "\": expected <pubkey hex>:<power>");
    ORVANE_TRY(key, parseHex(w[i].substr(0, colon), "pubkey"));
    ORVANE_TRY(power, parseUint(w[i].substr(colon + 1), "power"));
    auto* v = vals.Add();
    v->set_pubkey(*key);
    v->set_power(*power);
  }
  return types::ToRequestInitChain(vals);
}

eth::Result<types::Request> parseBeginBlock(const Words& w) {
  ORVANE_TRY(st, wantArgs(w, 1, 5));
  ORVANE_TRY(hash, parseHex(w[1], "hash"));
  // A null header is distinct from a header with default fields: "begin_block 68" sends none,
  // while "begin_block 68 0" sends one with height 0.
  if (w.size() == 2) return types::ToRequestBeginBlock(eth::AsView(*hash), nullptr);
  types::Header h;
  ORVANE_TRY(height, parseUint(w[2], "height"));
  h.set_height(*height);
  if (w.size() > 3) {
    ORVANE_TRY(time, parseUint(w[3], "time"));
    h.set_time(*time);
  }
  if (w.size() > 4) h.set_chain_id(w[4]);
  if (w.size() > 5) {
    ORVANE_TRY(n, parseUint(w[5], "num_txs"));
    h.set_num_txs(*n);
  }
  return types::ToRequestBeginBlock(eth::AsView(*hash), &h);
}

}  // namespace

// Ends with a newline, which RunCli checks for so that it doesn't add a second one. The defaults
// line is plain text and has to be kept in step with `options`.
std::string Usage() {
  return R"(usage: vantor-cli [--address tcp://host:port|unix://path] [--transport socket|grpc] [--grpc-service package.Service] [--timeout seconds] <command> [args]

commands (one response printed as JSON per request):
  echo <message...>
  info
  flush
  set_option <key> <value>
  check_tx <tx hex>
  deliver_tx <tx hex>
  commit
  query <data hex> [path] [height] [prove: true|false]
  init_chain [<pubkey hex>:<power> ...]
  begin_block <hash hex> [<height> [<time> [<chain_id> [<num_txs>]]]]   (no height: no header)
  end_block <height>
  batch        read commands from standard input, one per line, over one connection

defaults: --address tcp://127.0.0.1:46658 --transport socket --grpc-service types.VantorApplication --timeout 10
)";
}

// Does no I/O, so RunCli can call it for a whole batch before dialing. Errors about the command
// word or the argument count carry the usage text; errors about a single value name only that
// value.
eth::Result<types::Request> ParseCommand(const Words& w) {
  if (w.empty()) return eth::Err("missing command\n" + Usage());
  const std::string& cmd = w[0];
  if (cmd == "echo") {
    std::string msg;
    // Rejoins the words with single spaces, so runs of spaces in a batch line collapse; no words
    // at all gives an empty message.
    for (size_t i = 1; i < w.size(); ++i) msg += (i > 1 ? " " : "") + w[i];
    return types::ToRequestEcho(msg);
  }
  if (cmd == "info" || cmd == "flush" || cmd == "commit") {
    ORVANE_TRY(st, wantArgs(w, 0, 0));
    return cmd == "info" ? types::ToRequestInfo() : cmd == "flush" ? types::ToRequestFlush() : types::ToRequestCommit();
  }
  if (cmd == "set_option") {
    ORVANE_TRY(st, wantArgs(w, 2, 2));
    return types::ToRequestSetOption(w[1], w[2]);
  }
  if (cmd == "check_tx" || cmd == "deliver_tx") {
    ORVANE_TRY(st, wantArgs(w, 1, 1));
    ORVANE_TRY(tx, parseHex(w[1], "tx"));
    return cmd == "check_tx" ? types::ToRequestCheckTx(eth::AsView(*tx)) : types::ToRequestDeliverTx(eth::AsView(*tx));
  }
  if (cmd == "query") return parseQuery(w);
  if (cmd == "init_chain") return parseInitChain(w);
  if (cmd == "begin_block") return parseBeginBlock(w);
  if (cmd == "end_block") {
    ORVANE_TRY(st, wantArgs(w, 1, 1));
    ORVANE_TRY(h, parseUint(w[1], "height"));
    return types::ToRequestEndBlock(*h);
  }
  return eth::Err("unknown command \"" + cmd + "\"\n" + Usage());
}

namespace {

struct options {
  std::string address = "tcp://127.0.0.1:46658";
  std::string transport = "socket";
  std::string grpcService{types::kDefaultGRPCService};
  long timeout = 10;
  Words command;
};

// Flags must come before the command: the loop stops at the first argument without a leading "--",
// and everything from there on belongs to the command, so "echo --x" echoes "--x". A repeated flag
// keeps its last value.
eth::Result<options> parseOptions(const Words& args) {
  options o;
  size_t i = 0;
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    std::string name = args[i], value;
    // Takes "--name=value" as well as "--name value". Cutting at the first '=' lets the value
    // contain further ones.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else if (name != "--help") {
      if (i + 1 >= args.size()) return eth::Err("flag " + name + " needs a value");
      // Advances past the value so the loop doesn't read it as a flag or the command.
      value = args[++i];
    }
    if (name == "--address") {
      o.address = value;
    } else if (name == "--transport") {
      if (value != "socket" && value != "grpc") return eth::Err("unknown transport \"" + value + "\": socket or grpc");
      o.transport = value;
    } else if (name == "--grpc-service") {
      if (auto ok = types::CheckGRPCServiceName(value); !ok) return std::unexpected(ok.error());
      o.grpcService = value;
    } else if (name == "--timeout") {
      auto t = parseUint(value, "timeout");
      if (!t || *t == 0 || *t > 3600) return eth::Err("invalid timeout \"" + value + "\": 1 to 3600 seconds");
      o.timeout = static_cast<long>(*t);
    } else if (name == "--help") {
      // Help travels as an error, so it is printed to `err` with status 2.
      return eth::Err(Usage());
    } else {
      return eth::Err("unknown flag " + name + "\n" + Usage());
    }
  }
  o.command.assign(args.begin() + static_cast<long>(i), args.end());
  if (o.command.empty()) return eth::Err("missing command\n" + Usage());
  return o;
}

// Splits on whitespace with no quoting, so a batch argument can't contain a space. A blank line
// gives an empty list.
Words splitWords(const std::string& line) {
  std::istringstream is(line);
  Words w;
  for (std::string s; is >> s;) w.push_back(s);
  return w;
}

}  // namespace

int RunCli(const Words& args, std::istream& in, std::ostream& out, std::ostream& err) {
  auto opts = parseOptions(args);
  if (!opts) {
    err << opts.error().what() << (opts.error().what().ends_with("\n") ? "" : "\n");
    return 2;
  }
  // Every command line is checked before anything is sent.
  std::vector<types::Request> requests;
  // Only the lone word selects batch mode; "batch x" falls through to ParseCommand, which rejects
  // it as unknown.
  if (opts->command.size() == 1 && opts->command[0] == "batch") {
    for (std::string line; std::getline(in, line);) {
      Words w = splitWords(line);
      // A '#' marks a comment only at the start of the first word; later in a line it is ordinary
      // argument text.
      if (w.empty() || w[0].starts_with("#")) continue;
      auto req = ParseCommand(w);
      if (!req) {
        err << "line \"" << line << "\": " << req.error().what() << "\n";
        return 2;
      }
      requests.push_back(std::move(*req));
    }
  } else {
    auto req = ParseCommand(opts->command);
    if (!req) {
      err << req.error().what() << (req.error().what().ends_with("\n") ? "" : "\n");
      return 2;
    }
    requests.push_back(std::move(*req));
  }
  const std::chrono::seconds timeout(opts->timeout);
  auto client = opts->transport == "grpc"
                    ? client::DialGRPC(opts->address, timeout, opts->grpcService)
                    : client::DialSocket(opts->address, timeout);
  if (!client) {
    err << "Error: " << client.error().what() << "\n";
    return 1;
  }
  // Each call waits for its response before the next is sent, so output follows input order. The
  // first failure ends the run, with the responses before it already written to `out`.
  for (const auto& req : requests) {
    auto res = (*client)->Call(req);
    if (!res) {
      err << "Error: " << res.error().what() << "\n";
      return 1;
    }
    out << ResponseJSON(*res).dump() << "\n";
  }
  out.flush();
  return 0;
}

}  // namespace orvane::cli
