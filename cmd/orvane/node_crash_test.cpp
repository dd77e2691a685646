// Crash safety of the running node: SIGKILL at random points while consensus blocks stream in.
// After every restart, info must be the last commit answer the client saw or the block that was
// in flight, and every application hash must equal that of a reference chain built in-process
// from the same genesis and the same blocks (so a replayed block hashes the same).

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <random>

#include "app/app.h"
#include "cmd/orvane/node_e2e_support.h"
#include "ethereum/testing_service.h"

namespace orvane::cmd::e2e {
namespace {

constexpr uint64_t kPer = 2;
constexpr int kKills = 20;

// Reference: the same blocks through the application in-process, built as far as asked.
class Reference {
 public:
  explicit Reference(const std::string& genesisPath) {
    std::ifstream f(genesisPath);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    service_ = ethereum::testing::StandInService::FromGenesis(*eth::Genesis::FromJson(text));
    app_ = app::NewOrvaneApplication(ethereum::testing::NewTestBackend(service_), nullptr, nullptr).app;
  }
  std::string Hash(uint64_t height) {
    while (hashes_.size() < height) {
      uint64_t h = hashes_.size() + 1;
      types::Header header;
      header.set_time(BlockTime(h));
      app_->BeginBlock({}, &header);
      for (const auto& tx : BlockTxs(h, kPer)) EXPECT_TRUE(app_->DeliverTx(tx).IsOK());
      app_->EndBlock(h);
      auto c = app_->Commit();
      EXPECT_TRUE(c.IsOK()) << c.Log;
      hashes_.emplace_back(c.Data.begin(), c.Data.end());
    }
    return height == 0 ? std::string() : hashes_[height - 1];
  }

 private:
  std::shared_ptr<ethereum::testing::StandInService> service_;
  std::shared_ptr<app::OrvaneApplication> app_;
  std::vector<std::string> hashes_;
};

TEST(NodeCrash, SigkillDuringBlocksNeverLeavesHalfABlock) {
  DataDir dir("orvane-crash");
  ASSERT_EQ(dir.InitStatus(), 0) << dir.InitOutput();
  Reference ref(dir.Path() + "/genesis.json");
  std::mt19937 rng(std::random_device{}());
  uint64_t acked = 0;  // height of the last commit answer that reached the client
  for (int kill = 0; kill <= kKills; ++kill) {
    NodeProcess node(dir.Path(), "socket", FreePort());
    auto vc = node.Connect();
    ASSERT_TRUE(vc) << node.Log();
    auto info = vc->Call(types::ToRequestInfo());
    ASSERT_TRUE(info);
    const uint64_t height = info->info().last_block_height();
    ASSERT_TRUE(height == acked || height == acked + 1)
        << "restart " << kill << ": info height " << height << ", last answer " << acked;
    ASSERT_EQ(info->info().last_block_app_hash(), ref.Hash(height)) << "restart " << kill;
    acked = height;
    if (kill == kKills) break;
    std::thread killer([&node, delay = std::uniform_int_distribution<int>(0, 200)(rng)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      node.Proc().Signal(SIGKILL);
    });
    for (uint64_t h = acked + 1;; ++h) {
      auto delivered = BeginAndDeliver(*vc, h, BlockTxs(h, kPer));
      if (!delivered) break;
      auto commit = EndAndCommit(*vc, h);
      if (!commit) break;
      ASSERT_EQ(commit->commit().code(), types::OK) << commit->commit().log();
      ASSERT_EQ(commit->commit().data(), ref.Hash(h)) << "height " << h;
      acked = h;
    }
    killer.join();
    vc.reset();
    EXPECT_EQ(node.Proc().Wait().termSignal, SIGKILL);
  }
  EXPECT_GT(acked, 0u);
}

}  // namespace
}  // namespace orvane::cmd::e2e
