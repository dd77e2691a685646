// The same behaviours run against every backend: a store user must not be able to tell them apart.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "ethlib/db/leveldb/leveldb_database.h"
#include "ethlib/db/memory_database.h"
#include "ethlib/db/table.h"
#include "ethlib/log/logger.h"

namespace eth::db {
namespace {

namespace fs = std::filesystem;

// Only a path comes back: whatever an earlier run left there is removed first and nothing is
// created, so callers start from an absent directory. The process id in the name keeps test
// processes running side by side apart.
fs::path tempDir(const std::string& name) {
  auto dir = fs::temp_directory_path() /
             ("orvane-db-" + name + "-" + std::to_string(::getpid()) + "-" +
              std::to_string(reinterpret_cast<uintptr_t>(&name) & 0xffff));
  fs::remove_all(dir);
  return dir;
}

// A backend under test together with whatever keeps it alive.
struct Fixture {
  // Owns the backend; store is the plain pointer taken from it and is valid only as long as this
  // is set.
  std::shared_ptr<KeyValueStore> owner;
  KeyValueStore* store;
  fs::path dir;
  ~Fixture() {
    // The store must go before its directory: members are destroyed only after this body has run,
    // so without the explicit reset the files would be deleted under an open database. Backends
    // without files leave dir empty and skip the removal.
    owner.reset();
    if (!dir.empty()) fs::remove_all(dir);
  }
};

using Factory = std::function<std::unique_ptr<Fixture>()>;

// Carries a factory rather than a ready store, so each test builds a fresh one in SetUp and no
// data leaks from one test into the next.
struct Backend {
  std::string name;
  Factory make;
};

// GoogleTest finds this through the argument's namespace and prints the backend's name in place of
// the raw bytes of the struct.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

std::vector<Backend> backends() {
  return {
      {"memory",
       [] {
         auto f = std::make_unique<Fixture>();
         f->owner = std::make_shared<MemoryDatabase>();
         f->store = f->owner.get();
         return f;
       }},
      {"leveldb",
       [] {
         auto f = std::make_unique<Fixture>();
         f->dir = tempDir("kv");
         auto db = LevelDBDatabase::Open(f->dir.string());
         EXPECT_TRUE(db.has_value()) << db.error().message;
         f->owner = std::shared_ptr<KeyValueStore>(std::move(*db));
         f->store = f->owner.get();
         return f;
       }},
      {"table",
       [] {
         // A table over a store that also holds keys just outside the table's range.
         auto f = std::make_unique<Fixture>();
         auto mem = std::make_shared<MemoryDatabase>();
         // These neighbours sort directly around the range of prefix "t": "s" and "s\xff" before
         // it, "u" after it. A scan that starts too early or runs too far would return one of
         // them.
         EXPECT_TRUE(mem->Put(AsView("s"), AsView("outside")));
         EXPECT_TRUE(mem->Put(AsView("s\xff"), AsView("outside")));
         EXPECT_TRUE(mem->Put(AsView("u"), AsView("outside")));
         // The table only refers to the store it is given, so this subclass also holds a share of
         // it. The base is built first, while m is still set; the move into the member comes
         // after.
         struct Both : Table {
           std::shared_ptr<MemoryDatabase> mem;
           Both(std::shared_ptr<MemoryDatabase> m) : Table(*m, "t"), mem(std::move(m)) {}
         };
         f->owner = std::make_shared<Both>(mem);
         f->store = f->owner.get();
         return f;
       }},
  };
}

class StoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    fixture_ = GetParam().make();
    db_ = fixture_->store;
  }
  std::optional<std::string> get(std::string_view key) {
    auto v = db_->Get(AsView(key));
    // A failed read and an absent key are different outcomes: the first is reported as a test
    // failure here, the second is returned as nullopt.
    EXPECT_TRUE(v.has_value()) << v.error().message;
    if (!v || !*v) return std::nullopt;
    return ToString(**v);
  }
  void put(std::string_view key, std::string_view value) {
    ASSERT_TRUE(db_->Put(AsView(key), AsView(value)));
  }
  std::vector<std::pair<std::string, std::string>> scan(std::string_view prefix) {
    std::vector<std::pair<std::string, std::string>> out;
    auto it = db_->NewIterator(AsView(prefix));
    while (it->Next()) out.emplace_back(ToString(it->Key()), ToString(it->Value()));
    // Next returns false both at the end and on failure, so the error state is read after the loop
    // to tell a complete scan from one cut short.
    EXPECT_TRUE(it->Error());
    return out;
  }

  std::unique_ptr<Fixture> fixture_;
  KeyValueStore* db_ = nullptr;
};

TEST_P(StoreTest, PutGetDeleteHas) {
  EXPECT_EQ(get("a"), std::nullopt);
  EXPECT_FALSE(*db_->Has(AsView("a")));

  put("a", "1");
  put("a", "2");  // overwrite
  // The explicit length is needed because building a view from a plain literal stops at the first
  // zero byte, which here would give an empty key.
  put(std::string_view("\0k\0", 3), "binary");
  put("empty", "");  // an empty value is still present

  EXPECT_EQ(get("a"), "2");
  EXPECT_EQ(get(std::string_view("\0k\0", 3)), "binary");
  // The first two bytes of a stored three-byte key are a different key, so a backend that drops or
  // stops at zero bytes is caught.
  EXPECT_EQ(get(std::string_view("\0k", 2)), std::nullopt);
  EXPECT_EQ(get("empty"), "");
  EXPECT_TRUE(*db_->Has(AsView("empty")));

  ASSERT_TRUE(db_->Delete(AsView("a")));
  // Deleting an absent key counts as success in every backend.
  ASSERT_TRUE(db_->Delete(AsView("never-there")));
  EXPECT_EQ(get("a"), std::nullopt);
  EXPECT_FALSE(*db_->Has(AsView("a")));
}

TEST_P(StoreTest, BatchAppliesInOrderOnlyOnWrite) {
  put("keep", "old");
  put("gone", "old");
  auto b = db_->NewBatch();
  b->Put(AsView("x"), AsView("1"));
  b->Put(AsView("x"), AsView("2"));
  b->Delete(AsView("gone"));
  b->Put(AsView("y"), AsView("1"));
  b->Delete(AsView("y"));  // a later delete of a key put earlier in the batch wins
  // Every queued operation counts, even one overridden later: two puts of x give 2 + 2, the delete
  // of "gone" gives 4, the put of y 2 and its delete 1, 11 in all. A table must report the same
  // number, so its prefix stays out of the sum.
  EXPECT_EQ(b->ValueSize(), 1u + 1 + 1 + 1 + 4 + 1 + 1 + 1);

  EXPECT_EQ(get("x"), std::nullopt);  // nothing visible before Write
  EXPECT_EQ(get("gone"), "old");
  ASSERT_TRUE(b->Write());
  EXPECT_EQ(get("x"), "2");
  EXPECT_EQ(get("gone"), std::nullopt);
  EXPECT_EQ(get("y"), std::nullopt);
  EXPECT_EQ(get("keep"), "old");

  // Clears the queued operations and the size together, so the same batch object can be filled and
  // written again.
  b->Reset();
  EXPECT_EQ(b->ValueSize(), 0u);
  b->Put(AsView("z"), AsView("1"));
  ASSERT_TRUE(b->Write());
  EXPECT_EQ(get("z"), "1");
  EXPECT_EQ(get("x"), "2");
}

// Order is by unsigned byte: "`" (0x60) comes before "a" (0x61), and "a\xff" after "ab" but before
// "b". Comparing signed characters would put "a\xff" ahead of "a1".
TEST_P(StoreTest, IteratorWalksPrefixInKeyOrder) {
  for (auto k : {"b", "a2", "a", "a\xff", "a1", "ab", "`", "c"}) put(k, std::string("v") + k);

  using KV = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string prefix;
    KV want;
  };
  // The prefix "a\xff" is the awkward one, since an upper bound cannot be made by adding one to
  // its last byte. The empty prefix must list the whole store, which for the table backend means
  // none of the keys placed outside its range.
  const Case cases[] = {
      {"a", KV{{"a", "va"}, {"a1", "va1"}, {"a2", "va2"}, {"ab", "vab"}, {"a\xff", "va\xff"}}},
      {"a\xff", KV{{"a\xff", "va\xff"}}},
      {"a1", KV{{"a1", "va1"}}},
      {"d", KV{}},
      {"", KV{{"`", "v`"}, {"a", "va"}, {"a1", "va1"}, {"a2", "va2"}, {"ab", "vab"},
              {"a\xff", "va\xff"}, {"b", "vb"}, {"c", "vc"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.prefix), c.want) << "prefix " << c.prefix;
}

TEST_P(StoreTest, IteratorIsUnaffectedByLaterWrites) {
  put("k1", "1");
  put("k2", "2");
  // The view is fixed here, before the first Next: k3, added afterwards, must not show up, and k2,
  // deleted afterwards, still must.
  auto it = db_->NewIterator(AsView("k"));
  put("k3", "3");
  ASSERT_TRUE(db_->Delete(AsView("k2")));
  std::vector<std::string> keys;
  while (it->Next()) keys.push_back(ToString(it->Key()));
  EXPECT_EQ(keys, (std::vector<std::string>{"k1", "k2"}));
  EXPECT_FALSE(it->Next());  // stays at the end
}

TEST_P(StoreTest, IteratorOutlivesClose) {
  put("k1", "1");
  put("k2", "2");
  auto it = db_->NewIterator();
  // Nothing has been read from the iterator yet, so both entries have to come from what it holds
  // itself: a copy in memory, or a share of the open LevelDB handle.
  ASSERT_TRUE(db_->Close());
  std::vector<std::string> keys;
  while (it->Next()) keys.push_back(ToString(it->Key()));
  EXPECT_EQ(keys, (std::vector<std::string>{"k1", "k2"}));
}

// Closing while other threads read and write must give them errors, never a crash.
TEST_P(StoreTest, CloseDuringConcurrentCalls) {
  put("k", "v");
  std::atomic<bool> stop{false};
  std::atomic<int> closedErrors{0}, otherErrors{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        // Each worker cycles through 50 keys of its own, for instance "w2-3" for worker 2 at i =
        // 103, so the scan below covers at most 150 entries however long the loop runs.
        const std::string key = "w" + std::to_string(w) + "-" + std::to_string(i % 50);
        auto put = db_->Put(AsView(key), AsView("x"));
        auto got = db_->Get(AsView("k"));
        auto batch = db_->NewBatch();
        batch->Put(AsView(key), AsView("y"));
        auto wrote = batch->Write();
        auto it = db_->NewIterator(AsView("w"));
        // Drains the iterator to keep a reader busy while Close runs. Its error state is not
        // counted.
        while (it->Next()) {
        }
        // Gathers the errors of the three calls, with null for a success. The pointers refer to
        // locals of this iteration, so they are used up before it ends.
        for (const Error* e : {put ? nullptr : &put.error(), got ? nullptr : &got.error(),
                               wrote ? nullptr : &wrote.error()}) {
          if (e) (e->message == kErrClosed ? closedErrors : otherErrors)++;
        }
      }
    });
  }
  // The first pause lets the workers run against the open store, the second, after Close, gives
  // them time to meet the closed one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(db_->Close());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  // Joining comes before the counters are compared and before the fixture destroys the store the
  // workers are using.
  for (auto& t : workers) t.join();
  EXPECT_EQ(otherErrors, 0);
  if (GetParam().name != "table") {
    EXPECT_GT(closedErrors, 0);  // a table leaves its store open
  }
}

// The backend name becomes part of the test name, so it has to be unique and made of characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return info.param.name; });

TEST(MemoryDatabase, ClosedStoreFailsEveryCall) {
  MemoryDatabase db;
  ASSERT_TRUE(db.Put(AsView("k"), AsView("v")));
  ASSERT_TRUE(db.Close());
  // Closing twice is allowed and succeeds both times.
  ASSERT_TRUE(db.Close());
  EXPECT_EQ(db.Get(AsView("k")).error().message, kErrClosed);
  EXPECT_EQ(db.Put(AsView("k"), AsView("v")).error().message, kErrClosed);
  EXPECT_EQ(db.Has(AsView("k")).error().message, kErrClosed);
  auto b = db.NewBatch();
  // Queuing into a batch never touches the store, so the closed state shows only at Write.
  b->Put(AsView("k"), AsView("v"));
  EXPECT_EQ(b->Write().error().message, kErrClosed);
}

TEST(LevelDBDatabase, SecondOpenFailsWithLockErrorAndDataSurvivesReopen) {
  auto dir = tempDir("lock");
  {
    auto first = LevelDBDatabase::Open(dir.string());
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE((*first)->Put(AsView("k"), AsView("v")));

    // The first database is still open and holds the directory's lock, so this must fail, with an
    // error that names the LOCK file.
    auto second = LevelDBDatabase::Open(dir.string());
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().message.find("lock"), std::string::npos) << second.error().message;
    EXPECT_NE(second.error().message.find((dir / "LOCK").string()), std::string::npos)
        << second.error().message;

    ASSERT_TRUE((*first)->Close());
    EXPECT_EQ((*first)->Get(AsView("k")).error().message, kErrClosed);
  }
  // Works only because Close let go of the lock: no iterator shares the handle, so the database
  // was destroyed at that point.
  auto again = LevelDBDatabase::Open(dir.string());
  ASSERT_TRUE(again) << again.error().message;
  auto v = (*again)->Get(AsView("k"));
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(ToString(**v), "v");
  again->reset();
  fs::remove_all(dir);
}

// A flipped byte in a table file must surface as a corruption error on the read that meets it;
// no read may hand back bytes other than those written.
TEST(LevelDBDatabase, DamagedTableFileFailsReadsInsteadOfReturningAlteredValues) {
  auto dir = tempDir("damaged");
  // 6000 values of 1024 bytes make 6,144,000 bytes, while the default 16 MB setting gives a write
  // buffer of a quarter of that, 4,194,304 bytes.
  constexpr int kKeys = 6000;  // more than one write buffer, so tables reach the disk
  // The value depends on i alone, so the check at the end can compute it again instead of keeping
  // 6000 copies. Using i + 1 keeps the seed from being zero, a state this shift-and-xor sequence
  // would never leave.
  auto valueOf = [](int i) {
    std::string v(1024, '\0');
    uint64_t x = 0x9e3779b97f4a7c15ull * uint64_t(i + 1);
    for (auto& c : v) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;  // incompressible, so bytes sit in the file as is
      c = char(x);
    }
    return v;
  };
  {
    auto db = LevelDBDatabase::Open(dir.string());
    ASSERT_TRUE(db) << db.error().message;
    for (int i = 0; i < kKeys; ++i) {
      ASSERT_TRUE((*db)->Put(AsView("k" + std::to_string(i)), AsView(valueOf(i))));
    }
    ASSERT_TRUE((*db)->Close());
  }
  {
    // Opening again turns what the write-ahead log still holds into a table, so every key now
    // lives in a table file and none is answered from a replayed log.
    auto db = LevelDBDatabase::Open(dir.string());
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE((*db)->Close());
  }
  // Damage every table file every 16 KiB: data blocks, and with them possibly index or filter.
  int damaged = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".ldb") continue;
    const uint64_t size = fs::file_size(e);
    std::fstream f(e.path(), std::ios::in | std::ios::out | std::ios::binary);
    // Starts 1024 bytes in and leaves the last 64 bytes of the file alone. A file of 40000 bytes
    // is hit at 1024, 17408 and 33792.
    for (uint64_t off = 1024; off + 64 < size; off += 16384, ++damaged) {
      f.seekg(off);
      char c = 0;
      f.get(c);
      // Reading moved the position on by one, and a file stream needs a seek between a read and a
      // write anyway.
      f.seekp(off);
      // XOR with a non-zero value changes the byte whatever it was, so every hit is real damage.
      f.put(char(c ^ 0x5a));
    }
  }
  ASSERT_GT(damaged, 0) << "no table file reached the disk";
  auto db = LevelDBDatabase::Open(dir.string());
  ASSERT_TRUE(db) << db.error().message;
  int corrupt = 0;
  for (int i = 0; i < kKeys; ++i) {
    auto v = (*db)->Get(AsView("k" + std::to_string(i)));
    if (!v) {
      EXPECT_NE(v.error().message.find("Corruption"), std::string::npos) << v.error().message;
      ++corrupt;
      continue;
    }
    // A damaged key reported as absent would be a silent loss, so it fails the test just as an
    // altered value does.
    ASSERT_TRUE(v->has_value()) << i;
    ASSERT_EQ(ToString(**v), valueOf(i)) << "altered value read back for key " << i;
  }
  // Without at least one failed read the loop would have proved nothing about damaged blocks.
  EXPECT_GT(corrupt, 0);
  db->reset();
  fs::remove_all(dir);
}

TEST(LevelDBDatabase, OpenErrorsAreValues) {
  auto dir = tempDir("file");
  fs::create_directories(dir);
  std::ofstream(dir / "plain") << "not a directory";
  // A regular file stands where the directory should be; the failure has to arrive in the returned
  // result, not as an exception.
  auto db = LevelDBDatabase::Open((dir / "plain").string());
  ASSERT_FALSE(db);
  EXPECT_FALSE(db.error().message.empty());
  fs::remove_all(dir);
}

TEST(LevelDBDatabase, SettingsAreRaisedToTheMinimumAndLogged) {
  std::vector<std::string> lines;
  // The root logger is shared by the whole process and the new handler refers to the local lines,
  // so the previous handler is put back at the end.
  const auto saved = log::Root().GetHandler();
  log::Root().SetHandler(log::FuncHandler([&](const log::Record& r) {
    std::string line = r.msg;
    // The context alternates names and values, so it is read in pairs, giving text such as "
    // cache=16 handles=16". A last entry without a partner is skipped.
    for (size_t i = 0; i + 1 < r.ctx.size(); i += 2) {
      const auto& v = r.ctx[i + 1];
      line += " " + r.ctx[i].AsString() + "=" +
              (v.kind() == log::Value::Kind::String ? v.AsString()
               : v.kind() == log::Value::Kind::Int  ? std::to_string(v.AsInt())
                                                    : "?");
    }
    lines.push_back(line);
  }));
  struct Case {
    LevelDBOptions in;
    int cache, handles;
  };
  // Each setting is raised on its own to at least 16: -5 and 3 both become 16, while 128 and 1024
  // pass unchanged.
  const Case cases[] = {{{0, 0}, 16, 16}, {{-5, 3}, 16, 16}, {{128, 1024}, 128, 1024}};
  for (const auto& c : cases) {
    lines.clear();
    auto dir = tempDir("opts");
    auto db = LevelDBDatabase::Open(dir.string(), c.in);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ((*db)->CacheMB(), c.cache);
    EXPECT_EQ((*db)->Handles(), c.handles);
    // Comparing the whole list also demands that opening logs exactly one record, carrying the
    // raised values and not the requested ones.
    EXPECT_EQ(lines, std::vector<std::string>{"Allocated cache and file handles database=" +
                                              dir.string() + " cache=" + std::to_string(c.cache) +
                                              " handles=" + std::to_string(c.handles)});
    db->reset();
    fs::remove_all(dir);
  }
  log::Root().SetHandler(saved);
}

TEST(Table, KeysAreIsolatedByPrefix) {
  MemoryDatabase mem;
  Table a(mem, "a-"), b(mem, "b-");
  ASSERT_TRUE(a.Put(AsView("k"), AsView("1")));
  ASSERT_TRUE(b.Put(AsView("k"), AsView("2")));
  auto batch = a.NewBatch();
  batch->Put(AsView("j"), AsView("3"));
  ASSERT_TRUE(batch->Write());

  // Reading through the shared store shows the keys as they are really kept, prefix included, for
  // single puts and batches alike.
  EXPECT_EQ(ToString(**mem.Get(AsView("a-k"))), "1");
  EXPECT_EQ(ToString(**mem.Get(AsView("b-k"))), "2");
  EXPECT_EQ(ToString(**mem.Get(AsView("a-j"))), "3");
  ASSERT_TRUE(b.Delete(AsView("k")));
  EXPECT_EQ(ToString(**a.Get(AsView("k"))), "1");
  EXPECT_FALSE(*b.Has(AsView("k")));
  ASSERT_TRUE(a.Close());  // leaves the shared store open
  EXPECT_TRUE(mem.Get(AsView("a-k")));
}

}  // namespace
}  // namespace eth::db
