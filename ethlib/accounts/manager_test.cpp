/*
 * Tests the manager once with a real key store, to follow a file from disk to wallet event, and
 * once with a backend fired by hand, to control exactly how many events meet a full queue. Two
 * further tests cover NewAccountManager, where a missing hub is tolerated but a missing key store
 * directory is not. Events arrive from another thread, so the tests read them with a time limit.
 */
#include "ethlib/accounts/manager.h"

#include <gtest/gtest.h>

#include "ethlib/accounts/file_util.h"
#include "ethlib/accounts/key_file.h"
#include "ethlib/accounts/key_store.h"
#include "ethlib/accounts/keystore_wallet.h"
#include "ethlib/accounts/testing_util.h"
#include "ethlib/accounts/usb_hub.h"
#include "ethlib/log/logger.h"

namespace eth::accounts {
namespace {

namespace fs = std::filesystem;
using testing::kTestScrypt;
using testing::TempDir;

// popWithin waits for an event without hanging the test when none comes.
std::optional<WalletEvent> popWithin(WalletEventQueue& q, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // TryPop does not block, which is what lets the deadline be checked every 2 ms or so.
    if (auto ev = q.TryPop()) return ev;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

// A backend whose events the test fires by hand.
class FakeBackend : public Backend {
 public:
  std::vector<std::shared_ptr<Wallet>> Wallets() override { return {}; }
  uint64_t Subscribe(WalletEventSink sink) override {
    sink_ = std::move(sink);
    return 1;
  }
  void Unsubscribe(uint64_t) override { sink_ = nullptr; }
  // Calls the sink on the test's own thread. The manager must be subscribed at that time, since an
  // empty sink would throw.
  void Fire(const std::string& path, WalletEventKind kind) {
    // The wallet gets an empty store pointer. Its URL still works, which is all these tests read.
    sink_(WalletEvent{std::make_shared<KeystoreWallet>(std::weak_ptr<KeyStore>(),
                                                       Account{Address{}, URL{"keystore", path}}),
                      kind});
  }

 private:
  WalletEventSink sink_;
};

TEST(Manager, FileArrivalsAndRemovalsBecomeWalletEvents) {
  TempDir tmp;
  auto mgr = NewAccountManager({tmp.path(), kTestScrypt, /*noUSB=*/true}).value();
  auto ks = mgr->KeyStore();
  ASSERT_NE(ks, nullptr);
  auto queue = std::make_shared<WalletEventQueue>(16);
  // Subscribed before the file is written, because only later events are delivered.
  mgr->Subscribe(queue);

  // A key file dropped in by another program is noticed without anyone listing accounts.
  auto key = NewRandomKey().value();
  fs::path file = tmp.path() / KeyFileName(key.address, std::chrono::system_clock::now());
  ASSERT_TRUE(WriteFileAtomic(file, EncryptKey(key, "pw", kTestScrypt).value()));
  auto arrived = popWithin(*queue, std::chrono::seconds(10));
  ASSERT_TRUE(arrived.has_value());
  EXPECT_EQ(arrived->kind, WalletEventKind::kArrived);
  EXPECT_EQ(arrived->wallet->Url().String(), "keystore://" + file.string());
  EXPECT_EQ(arrived->wallet->Status().value(), "Locked");

  ASSERT_EQ(mgr->Wallets().size(), 1u);
  EXPECT_EQ(mgr->Accounts(), std::vector<Address>{key.address});
  EXPECT_TRUE(mgr->Find(Account{key.address, {}}).has_value());
  EXPECT_TRUE(mgr->WalletByURL("keystore://" + file.string()).has_value());
  EXPECT_EQ(mgr->WalletByURL("keystore:///nope").error().message, "unknown wallet");
  EXPECT_EQ(mgr->Find(Account{Address{}, {}}).error().message, "unknown account");

  ASSERT_TRUE(ks->Unlock(Account{key.address, {}}, "pw"));
  // The wallet asks the store for its status, so an unlock made directly on the store shows up
  // here.
  EXPECT_EQ(mgr->Wallets()[0]->Status().value(), "Unlocked");

  fs::remove(file);
  auto dropped = popWithin(*queue, std::chrono::seconds(10));
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->kind, WalletEventKind::kDropped);
  EXPECT_EQ(dropped->wallet->Url().path, file.string());
  EXPECT_TRUE(mgr->Wallets().empty());
}

// Five events meet a queue with room for two. If nobody reads, k0 and k1 fill it, the dispatcher
// waits with k2, and k3 and k4 stay pending. Each pop lets the next one in.
TEST(Manager, FullQueueHoldsBackEventsInOrderAndCloseReleasesProducer) {
  auto backend = std::make_shared<FakeBackend>();
  Manager mgr({backend});
  auto queue = std::make_shared<WalletEventQueue>(2);
  mgr.Subscribe(queue);
  for (int i = 0; i < 5; ++i) backend->Fire("/k" + std::to_string(i), WalletEventKind::kArrived);
  // The queue never holds more than its room; the rest wait and come in order.
  for (int i = 0; i < 5; ++i) {
    auto ev = popWithin(*queue, std::chrono::seconds(10));
    ASSERT_TRUE(ev.has_value()) << i;
    EXPECT_LE(queue->Size(), 2u);
    EXPECT_EQ(ev->wallet->Url().path, "/k" + std::to_string(i));
  }
  // With a subscriber that never reads, Close must not hang.
  auto stuck = std::make_shared<WalletEventQueue>(1);
  mgr.Subscribe(stuck);
  // Both queues are now subscribed, with room for 2 and 1. By the second event at the latest, the
  // dispatcher is waiting on stuck, and only Close can release it.
  for (int i = 0; i < 4; ++i) backend->Fire("/s", WalletEventKind::kDropped);
  mgr.Close();
  EXPECT_TRUE(stuck->Closed());
  EXPECT_TRUE(queue->Closed());
}

// Expects a build in which the hub cannot start. Either way the key store is the only backend; the
// difference is the one warning when USB was asked for.
TEST(Manager, HubFailureIsLoggedUnlessUsbIsOff) {
  std::vector<log::Record> lines;
  // The root logger is shared by the whole process and the new handler refers to the local lines,
  // so the old one is put back at the end.
  auto saved = log::Root().GetHandler();
  log::Root().SetHandler(log::FuncHandler([&](const log::Record& r) { lines.push_back(r); }));
  for (bool noUSB : {false, true}) {
    SCOPED_TRACE(noUSB);
    // Drops the warning of the first pass, which would otherwise count against the noUSB pass.
    lines.clear();
    TempDir tmp;
    auto mgr = NewAccountManager({tmp.path(), kTestScrypt, noUSB});
    ASSERT_TRUE(mgr.has_value());
    EXPECT_EQ((*mgr)->Backends().size(), 1u);
    if (noUSB) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].lvl, log::Lvl::Warn);
      EXPECT_EQ(lines[0].msg,
                std::string("Failed to start Ledger hub, disabling: ") + kErrNoUSBSupport);
    }
  }
  log::Root().SetHandler(saved);
}

TEST(Manager, KeyStoreDirectoryThatCannotBeMadeIsAnError) {
  TempDir tmp;
  ASSERT_TRUE(WriteFileAtomic(tmp.path() / "file", "x"));
  // The parent is a regular file, so no directory can be made below it.
  auto mgr = NewAccountManager({tmp.path() / "file" / "keystore", kTestScrypt, true});
  EXPECT_FALSE(mgr.has_value());
}

}  // namespace
}  // namespace eth::accounts
