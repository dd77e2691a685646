/*
 * Runs the state-test runner and the run command in process and checks their counts, return codes
 * and printed text. The state tests write small input files to the temporary directory and remove
 * them at the end.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tools/evm/run_cmd.h"
#include "tools/evm/state_runner.h"
#include "tools/evm/vm_runner.h"

namespace evmtool {
namespace {

namespace fs = std::filesystem;

const std::string kExample =
    std::string(ORVANE_TESTDATA) + "/ethereum-tests/GeneralStateTests/stExample/add11.json";

TEST(StateRunnerTest, MalformedFileIsReportedAndTheRunGoesOn) {
  fs::path dir = fs::temp_directory_path() / "orvane_evm_runner_test";
  fs::create_directories(dir);
  // One file is cut off in the middle of its JSON, the other parses but has the wrong shape. The
  // good file comes last, so its passes prove that neither stopped the run.
  std::ofstream(dir / "broken.json") << "{ \"x\": ";
  std::ofstream(dir / "wrongshape.json") << R"({"t": {"post": 3}})";
  std::ostringstream out;
  auto c = RunStateTests({(dir / "broken.json").string(), (dir / "wrongshape.json").string(), kExample},
                         {}, out);
  EXPECT_EQ(c.failed, 2);
  EXPECT_EQ(c.passed, 6);  // add11 under each of its six forks
  EXPECT_NE(out.str().find("malformed test file"), std::string::npos);
  EXPECT_NE(out.str().find(R"("name":"add11")"), std::string::npos);
  fs::remove_all(dir);
}

TEST(StateRunnerTest, ForkFilterAndSkipList) {
  fs::path skip = fs::temp_directory_path() / "orvane_evm_skip.txt";
  // After the name and the fork, the rest of the line is the reason, spaces included.
  std::ofstream(skip) << "# comment\nadd11 Homestead reason words here\n";
  std::ostringstream out;
  StateTestOptions o;
  o.fork = "Homestead";
  o.skipFile = skip.string();
  auto c = RunStateTests({kExample}, o, out);
  EXPECT_EQ(c.passed, 0);
  // One and not six, because the fork filter drops the other forks before the skip list is asked.
  EXPECT_EQ(c.skipped, 1);
  EXPECT_NE(out.str().find("reason words here"), std::string::npos);
  fs::remove(skip);
}

TEST(RunCommandTest, PrintsOutputGasAndError) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* expect;
  } cases[] = {
      {{"--code", "602a60005260206000f3"}, 0,
       "output: 0x000000000000000000000000000000000000000000000000000000000000002a\ngas used: 18\nerror: \n"},
      {{"--code", "01", "--gas", "100"}, 1, "output: 0x\ngas used: 100\nerror: stack underflow\n"},
      {{"--code", "zz"}, 2, ""},
      {{"--gas", "5"}, 2, ""},
  };
  for (const auto& tc : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(RunCode(tc.args, out, err), tc.rc) << tc.args[0];
    EXPECT_EQ(out.str(), tc.expect);
  }
}

}  // namespace
}  // namespace evmtool
