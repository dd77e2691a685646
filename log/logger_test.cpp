/*
 * Checks two contracts of the Logger interface: that the nop logger hands back itself and succeeds
 * whatever it is given, and that With layers context without touching the logger it came from.
 * recordingLogger appends each call, prefix first, to a vector that a root and its children share,
 * so one list shows the order of calls made through different loggers.
 */
#include "log/logger.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::log {
namespace {

// recordingLogger keeps what it was given, to check what callers pass through the interface.
class recordingLogger : public Logger {
 public:
  struct Entry {
    std::string level, msg;
    KeyVals kv;
  };
  explicit recordingLogger(std::shared_ptr<std::vector<Entry>> out, KeyVals prefix = {})
      : out_(std::move(out)), prefix_(std::move(prefix)) {}
  eth::Status DebugKV(std::string_view m, KeyVals kv) const override { return add("debug", m, kv); }
  eth::Status ErrorKV(std::string_view m, KeyVals kv) const override { return add("error", m, kv); }
  eth::Status InfoKV(std::string_view m, KeyVals kv) const override { return add("info", m, kv); }
  std::shared_ptr<Logger> WithKV(KeyVals kv) const override {
    KeyVals all = prefix_;
    all.insert(all.end(), kv.begin(), kv.end());
    return std::make_shared<recordingLogger>(out_, std::move(all));
  }

 private:
  eth::Status add(const char* lvl, std::string_view m, const KeyVals& kv) const {
    // Works on a copy because this logger's prefix_ must stay the same for its later calls and for
    // children still to be made.
    KeyVals all = prefix_;
    all.insert(all.end(), kv.begin(), kv.end());
    out_->push_back({lvl, std::string(m), std::move(all)});
    return {};
  }
  std::shared_ptr<std::vector<Entry>> out_;
  KeyVals prefix_;
};

// Flattens values for comparison: strings come through as they are, nil gets its own mark and
// anything else a question mark, so a number cannot be told from a bool.
std::vector<std::string> strings(const KeyVals& kv) {
  std::vector<std::string> s;
  for (const auto& v : kv) s.push_back(v.IsString() ? v.AsString() : v.IsNil() ? "<nil>" : "?");
  return s;
}

TEST(NopLogger, WithThenCallsDoNothingAndGiveNoError) {
  auto nop = NewNopLogger();
  auto child = nop->With("module", "vantor-server");
  EXPECT_EQ(child.get(), nop.get());
  EXPECT_TRUE(child->Info("msg", "k", 1).has_value());
  EXPECT_TRUE(child->Debug("msg").has_value());
  EXPECT_TRUE(child->Error("msg", "lone").has_value());
}

TEST(Logger, WithChainsPairsInOrderAndLeavesParentUnchanged) {
  auto out = std::make_shared<std::vector<recordingLogger::Entry>>();
  auto root = std::make_shared<recordingLogger>(out);
  auto a = root->With("a", "1");
  auto ab = a->With("b", "2");
  auto ac = a->With("c", "3");
  (void)ab->Info("m", "d", "4");
  (void)ac->Error("m");
  (void)root->Debug("m", "odd");  // an odd list is passed on unchanged
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ(strings((*out)[0].kv), (std::vector<std::string>{"a", "1", "b", "2", "d", "4"}));
  // Both children came from a; the missing b pair shows that making ab did not add to a's prefix.
  EXPECT_EQ(strings((*out)[1].kv), (std::vector<std::string>{"a", "1", "c", "3"}));
  EXPECT_EQ(strings((*out)[2].kv), (std::vector<std::string>{"odd"}));
  EXPECT_EQ((*out)[1].level, "error");
}

}  // namespace
}  // namespace orvane::log
