// The init command as users run it: the real program as a child process over a temporary
// data directory.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/subprocess_for_test.h"
#include "ethlib/db/leveldb/leveldb_database.h"

namespace orvane::cmd {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ProcessResult;

const std::string kMainnet = std::string(ORVANE_TESTDATA) + "/mainnet-genesis.json";

// Gives each test a directory of its own, named after the process id and the test, so that tests
// run in parallel processes do not meet in one database.
class InitCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("orvane-init-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run with the same process id may have left files here; the test must start from an
    // empty directory.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The data directory is a subfolder that SetUp does not create, so init has to make it. The flag
  // comes before the command name because it is global.
  ProcessResult init(const std::string& file) {
    return orvane::testing::Run({ORVANE_BIN, "--datadir", (dir / "data").string(), "init", file},
                                {});
  }
  // The temporary stream closes at the end of its statement, so the text is in the file before a
  // child process reads it. A second write under the same name replaces the first.
  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    std::ofstream(p) << text;
    return p.string();
  }
  // Joins both streams, so that a check does not depend on which one carries the message.
  static std::string all(const ProcessResult& r) { return r.out + r.err; }

  fs::path dir;
};

// The tests below edit this text by searching for "10" in its quotes and for 0x20000, so both
// spellings must stay in it.
const char* kSmall = R"({"config": {"chainId": 7, "homesteadBlock": 0}, "difficulty": "0x20000",
  "gasLimit": "0x2fefd8", "alloc": {"0x0000000000000000000000000000000000000001": {"balance": "10"}}})";

// The first run creates the database and the second finds the block already stored; both must
// report success and the same hash.
TEST_F(InitCommand, WritesMainnetGenesisAndAcceptsTheSameFileAgain) {
  for (int run = 0; run < 2; ++run) {
    auto r = init(kMainnet);
    EXPECT_EQ(r.status, 0) << all(r);
    EXPECT_NE(all(r).find("successfully wrote genesis block and/or chain rule set"),
              std::string::npos)
        << all(r);
    // The log shortens a hash to its first and last six hex digits.
    EXPECT_NE(all(r).find("hash=d4e567…cb8fa3"), std::string::npos) << all(r);
    EXPECT_NE(all(r).find("Allocated cache and file handles"), std::string::npos) << all(r);
  }
  EXPECT_TRUE(fs::is_directory(dir / "data" / "orvane" / "chaindata"));
}

TEST_F(InitCommand, DifferentGenesisIsRefusedAndLeavesTheStoreAsItWas) {
  ASSERT_EQ(init(write("a.json", kSmall)).status, 0);
  std::string changedAlloc = kSmall;
  // The four characters replaced include the quotes. A new balance changes the state root and
  // through it the block hash, while the other edit changes a header field directly.
  changedAlloc.replace(changedAlloc.find("\"10\""), 4, "\"11\"");
  std::string changedHeader = kSmall;
  changedHeader.replace(changedHeader.find("0x20000"), 7, "0x20001");
  for (const auto& text : {changedAlloc, changedHeader}) {
    auto r = init(write("b.json", text));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(all(r).find(
                  "Fatal: failed to write genesis block: database already contains an incompatible "
                  "genesis block (have "),
              std::string::npos)
        << all(r);
  }
  // Accepting the first genesis once more shows that the refused runs did not overwrite it.
  auto again = init(write("a.json", kSmall));
  EXPECT_EQ(again.status, 0) << all(again);
}

// The cases follow the order of the steps in init. The file without gasLimit already fails in
// parsing, while the one without config parses and is refused only when the block is written.
TEST_F(InitCommand, EveryFailureEndsWithItsMessage) {
  struct Case {
    std::vector<std::string> args;  // after the program name; "@" is replaced by the data directory
    std::string message;
  };
  const std::string missing = (dir / "absent.json").string();
  const std::vector<Case> cases = {
      {{"--datadir", "@", "init"}, "Fatal: must supply path to genesis JSON file"},
      {{"--datadir", "@", "init", ""}, "Fatal: must supply path to genesis JSON file"},
      {{"--datadir", "@", "init", missing}, "Fatal: Failed to read genesis file: "},
      {{"--datadir", "@", "init", write("bad.json", "{")}, "Fatal: invalid genesis file: "},
      {{"--datadir", "@", "init", write("nogas.json", R"({"config": {}, "difficulty": "1"})")},
       "Fatal: invalid genesis file: missing required field 'gasLimit' for Genesis"},
      {{"--datadir", "@", "init",
        write("noconfig.json", R"({"difficulty": "1", "gasLimit": "5000", "alloc": {}})")},
       "Fatal: failed to write genesis block: genesis has no chain configuration"},
  };
  // Each case is copied because its arguments are rewritten below and the table is const.
  for (auto c : cases) {
    for (auto& a : c.args)
      if (a == "@") a = (dir / "data").string();
    c.args.insert(c.args.begin(), ORVANE_BIN);
    auto r = orvane::testing::Run(c.args, {});
    SCOPED_TRACE(c.message);
    EXPECT_EQ(r.status, 1) << all(r);
    EXPECT_NE(all(r).find(c.message), std::string::npos) << all(r);
  }
}

TEST_F(InitCommand, DatabaseHeldByAnotherProcessIsReported) {
  const fs::path chaindata = dir / "data" / "orvane" / "chaindata";
  fs::create_directories(chaindata.parent_path());
  // LevelDB locks an open database against other processes, so held must stay alive while the
  // child runs.
  auto held = eth::db::LevelDBDatabase::Open(chaindata.string());
  ASSERT_TRUE(held) << held.error().message;
  auto r = init(write("ok.json", kSmall));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(all(r).find("Fatal: could not open database: "), std::string::npos) << all(r);
}

}  // namespace
}  // namespace orvane::cmd
