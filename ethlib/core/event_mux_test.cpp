/*
 * Exercises the mux through its public calls: routing by type, the two ways a stream ends, and a
 * common order under concurrent posting.
 */
#include "ethlib/core/event_mux.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace eth {
namespace {

struct ChainEv {
  int n;
};
struct HeadEv {
  std::string name;
};

TEST(TypeMux, DeliversByTypeInOrder) {
  auto mux = TypeMux::New();
  auto both = mux->Subscribe<ChainEv, HeadEv>();
  auto heads = mux->Subscribe<HeadEv>();
  ASSERT_TRUE(mux->Post(ChainEv{1}));
  ASSERT_TRUE(mux->Post(HeadEv{"a"}));
  ASSERT_TRUE(mux->Post(ChainEv{2}));
  ASSERT_TRUE(mux->Post(42));  // nobody listens: no error

  auto e1 = both->Next();
  ASSERT_TRUE(e1);
  EXPECT_EQ(std::any_cast<ChainEv>(e1->data).n, 1);
  EXPECT_EQ(std::any_cast<HeadEv>(both->Next()->data).name, "a");
  EXPECT_EQ(std::any_cast<ChainEv>(both->Next()->data).n, 2);
  EXPECT_EQ(std::any_cast<HeadEv>(heads->Next()->data).name, "a");
  // Next would block for good on an empty, open queue, so the check uses a short timeout.
  EXPECT_FALSE(heads->NextFor(std::chrono::milliseconds(10)));
}

TEST(TypeMux, UnsubscribeAndStop) {
  auto mux = TypeMux::New();
  auto sub = mux->Subscribe<ChainEv>();
  // Unsubscribe may run before or after the reader starts waiting; the closed flag ends Next in
  // both cases.
  std::thread reader([&] { EXPECT_FALSE(sub->Next()); });  // woken by Unsubscribe
  sub->Unsubscribe();
  reader.join();
  EXPECT_TRUE(sub->Closed());
  ASSERT_TRUE(mux->Post(ChainEv{1}));

  auto kept = mux->Subscribe<ChainEv>();
  ASSERT_TRUE(mux->Post(ChainEv{7}));
  mux->Stop();
  // Events posted before the stop can still be read, then the stream ends.
  EXPECT_EQ(std::any_cast<ChainEv>(kept->Next()->data).n, 7);
  EXPECT_FALSE(kept->Next());
  auto post = mux->Post(ChainEv{8});
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error().message, "event: posted to stopped type mux");
  EXPECT_TRUE(mux->Subscribe<ChainEv>()->Closed());
}

TEST(TypeMux, ConcurrentPostersKeepOneOrderForAll) {
  auto mux = TypeMux::New();
  auto a = mux->Subscribe<ChainEv>();
  auto b = mux->Subscribe<ChainEv>();
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&, t] {
      // Poster 0 sends 0 to 249, poster 3 sends 3000 to 3249, so each value identifies one event.
      for (int i = 0; i < 250; ++i) ASSERT_TRUE(mux->Post(ChainEv{t * 1000 + i}));
    });
  for (auto& p : posters) p.join();
  // The joined posters have queued 4 * 250 = 1000 events. Their interleaving varies between runs,
  // so the two queues are compared with each other, not with a fixed list.
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(std::any_cast<ChainEv>(a->Next()->data).n, std::any_cast<ChainEv>(b->Next()->data).n);
  }
}

}  // namespace
}  // namespace eth
