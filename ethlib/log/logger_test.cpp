/*
 * Exercises the logging library through its public calls. Records are either captured in memory by
 * a sink and checked field by field, or formatted and written to a real descriptor where the
 * written line itself matters. The tests make their own loggers and filters and leave Root and
 * Glogger alone, so they share no state and can run in any order.
 */
#include "ethlib/log/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace eth::log {
namespace {

// The handler keeps a pointer to this sink, so the sink must outlive each logger that may still
// log through it. There is no lock around records; use it from one thread.
struct sink {
  std::vector<Record> records;
  std::shared_ptr<Handler> handler() {
    return FuncHandler([this](const Record& r) { records.push_back(r); });
  }
};

std::vector<std::string> keys(const Record& r) {
  std::vector<std::string> k;
  // Keys sit at even positions. AsString throws for a value that is not a plain string, so a
  // malformed key fails the test.
  for (size_t i = 0; i < r.ctx.size(); i += 2) k.push_back(r.ctx[i].AsString());
  return k;
}

TEST(GlogHandler, PassesLevelsUpToItsVerbosity) {
  sink s;
  auto g = std::make_shared<GlogHandler>(s.handler());
  const Lvl all[] = {Lvl::Crit, Lvl::Error, Lvl::Warn, Lvl::Info, Lvl::Debug, Lvl::Trace};
  // verbosity -> how many of the six levels pass
  const std::pair<int, size_t> cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4},
                                          {4, 5}, {5, 6}, {9, 6}, {-1, 6}};
  for (auto [v, want] : cases) {
    s.records.clear();
    // The cast turns -1 into 4294967295, which is above each level, so all six pass.
    g->Verbosity(static_cast<uint32_t>(v));
    for (Lvl l : all) {
      Record r;
      r.lvl = l;
      g->Log(r);
    }
    EXPECT_EQ(s.records.size(), want) << "verbosity " << v;
    // Levels count up from 0 for Crit, so with verbosity 2 three pass: 0, 1 and 2.
    for (Lvl l : all) EXPECT_EQ(g->Enabled(l), static_cast<uint32_t>(l) < want);
  }
}

TEST(Logger, ChildContextComesFirstAndRootHandlerReachesChildren) {
  Logger root;
  sink s;
  auto child = root.New("module", "txpool");
  auto grandchild = child.New("peer", 1);
  root.SetHandler(s.handler());  // set after the children were made
  grandchild.Info("hello", "k", "v");
  child.Warn("odd", "lone");
  ASSERT_EQ(s.records.size(), 2u);
  EXPECT_EQ(keys(s.records[0]), (std::vector<std::string>{"module", "peer", "k"}));
  EXPECT_EQ(s.records[0].lvl, Lvl::Info);
  EXPECT_EQ(keys(s.records[1]), (std::vector<std::string>{"module", "lone", "LOG15_ERROR"}));
  // The list is module, txpool, lone, nil, LOG15_ERROR and its text, which puts the added nil at
  // index 3.
  EXPECT_TRUE(s.records[1].ctx[3].IsNil());
  EXPECT_EQ(root.Context().size(), 0u);
}

TEST(Logger, DiscardsUntilAHandlerIsSetAndSkipsLazyValuesOfDroppedRecords) {
  Logger l;
  int evaluated = 0;
  l.Info("dropped", "v", Lazy{[&] {
           ++evaluated;
           return Value(1);
         }});
  auto g = std::make_shared<GlogHandler>(DiscardHandler());
  g->Verbosity(3);
  l.SetHandler(g);
  EXPECT_FALSE(l.Enabled(Lvl::Debug));
  // Debug is level 4 and the filter stops at 3, so emit returns before Write and the lambda is not
  // called.
  l.Debug("dropped too", "v", Lazy{[&] {
            ++evaluated;
            return Value(1);
          }});
  EXPECT_EQ(evaluated, 0);
}

TEST(LoggerDeathTest, CritWritesItsLineThenExitsWithStatusOne) {
  auto crit = [] {
    Logger l;
    l.SetHandler(
        std::make_shared<StreamHandler>(2, TerminalFormat(false, std::make_shared<FieldWidths>())));
    l.Crit("Failed to open database", "err", "locked");
  };
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run, and it
  // matches the pattern against stderr, which is descriptor 2.
  EXPECT_EXIT(crit(), ::testing::ExitedWithCode(1),
              "CRIT \\[.*Failed to open database +err=locked");
}

TEST(StreamHandler, ConcurrentLinesNeverInterleave) {
  char path[] = "/tmp/orvane-log-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    auto h =
        std::make_shared<StreamHandler>(fd, TerminalFormat(false, std::make_shared<FieldWidths>()));
    Logger l;
    l.SetHandler(h);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) {
      ts.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i)
          l.Info("concurrent line", "thread", t, "i", i, "pad", std::string(100, 'x'));
      });
    }
    for (auto& t : ts) t.join();
  }
  ::close(fd);
  std::ifstream in(path);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // The prefix and the full pad are checked together: a line cut into by another thread would
    // lose one or the other. The count below, 4 threads times 200, catches lost or split lines.
    EXPECT_EQ(line.rfind("INFO [", 0), 0u) << line;
    EXPECT_NE(line.find(" pad=" + std::string(100, 'x')), std::string::npos) << line;
  }
  EXPECT_EQ(n, 800);
  ::unlink(path);
}

}  // namespace
}  // namespace eth::log
