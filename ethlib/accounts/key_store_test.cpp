/*
 * The KeyStore tests open a store on a temporary directory and check what it lists, resolves,
 * unlocks and signs; a last test covers the file helpers. Key files get into that directory in two
 * ways: through the store, by NewAccount or ImportECDSA, or behind its back, by writeKeyFile, as
 * another program would put them there. The second way shows that the store follows the disk and
 * not just its own writes. Signatures are checked by recovering the signer's address from them, so
 * no test depends on fixed signature bytes.
 */
#include "ethlib/accounts/key_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "ethlib/accounts/file_util.h"
#include "ethlib/accounts/testing_util.h"
#include "ethlib/crypto/keccak.h"

namespace eth::accounts {
namespace {

namespace fs = std::filesystem;
using testing::kTestScrypt;
using testing::TempDir;

// Fixed keys with two different addresses. Tests that need several files for one address write
// kKey1 more than once.
const PrivateKey kKey1 =
    PrivateKey::FromHex("0101010101010101010101010101010101010101010101010101010101010101").value();
const PrivateKey kKey2 =
    PrivateKey::FromHex("0202020202020202020202020202020202020202020202020202020202020202").value();

// The permission bits alone: the mask drops the file type that stat puts in the same field. If
// stat fails the test is marked failed but goes on, and the zeroed struct yields mode 0.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Writes a key file without telling any store. ASSERT_TRUE returns from the function it stands in,
// so this helper has to return void, and a failed write ends the helper but not the calling test.
void writeKeyFile(const fs::path& path, const PrivateKey& priv, const std::string& pass) {
  auto key = NewKey(priv).value();
  ASSERT_TRUE(WriteFileAtomic(path, EncryptKey(key, pass, kTestScrypt).value()));
}

// Reduces accounts to file names in the order given, so a comparison checks the listing's order as
// well as its content and does not depend on the temporary directory's path.
std::vector<std::string> names(const std::vector<Account>& accounts) {
  std::vector<std::string> out;
  for (const auto& a : accounts) out.push_back(fs::path(a.url.path).filename().string());
  return out;
}

// Covers both directory levels made by Open and the file made by NewAccount: 0700 for directories,
// 0600 for the key file.
TEST(KeyStore, NewAccountWritesPrivateFileInPrivateDirectory) {
  TempDir tmp;
  // With a umask of 0 nothing is masked out, so the modes seen later are exactly those the store
  // asked for. The umask belongs to the whole process, hence the old one goes back right after the
  // call.
  mode_t old = ::umask(0);  // the modes must not depend on the caller's umask
  auto ks = KeyStore::Open(tmp.path() / "a" / "keystore", kTestScrypt);
  ::umask(old);
  ASSERT_TRUE(ks.has_value()) << ks.error().message;
  EXPECT_EQ(modeOf(tmp.path() / "a"), 0700u);
  EXPECT_EQ(modeOf(tmp.path() / "a" / "keystore"), 0700u);

  old = ::umask(0);
  auto acct = (*ks)->NewAccount("pw");
  ::umask(old);
  ASSERT_TRUE(acct.has_value()) << acct.error().message;
  EXPECT_EQ(acct->url.scheme, "keystore");
  fs::path file(acct->url.path);
  EXPECT_EQ(file.parent_path(), tmp.path() / "a" / "keystore");
  std::string name = file.filename().string();
  EXPECT_EQ(name.rfind("UTC--", 0), 0u) << name;
  // The last 42 characters are two dashes and the 40 hex digits of the address, which Hex gives
  // without a 0x prefix.
  EXPECT_EQ(name.substr(name.size() - 42), "--" + acct->address.Hex());
  EXPECT_EQ(modeOf(file), 0600u);
  // Nothing but the key file is left behind (no temporary from the atomic write).
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ((*ks)->Accounts(), std::vector<Account>{*acct});
}

// The files are written out of order, b, a, c, so the expected a, b, c can only come from sorting.
TEST(KeyStore, ListFollowsDirectoryInPathOrderAndSkipsNonKeyFiles) {
  TempDir tmp;
  auto ks = KeyStore::Open(tmp.path(), kTestScrypt).value();
  writeKeyFile(tmp.path() / "b-key", kKey1, "pw");
  writeKeyFile(tmp.path() / "a-key", kKey2, "pw");
  // Holds the same key as b-key. The listing goes by file and not by address, so both must appear.
  writeKeyFile(tmp.path() / "c-key", kKey1, "pw");
  // Not key files: hidden, editor backup, garbage, a JSON without address, a directory.
  writeKeyFile(tmp.path() / ".hidden", kKey1, "pw");
  writeKeyFile(tmp.path() / "d-key~", kKey1, "pw");
  std::ofstream(tmp.path() / "README") << "not a key\n";
  std::ofstream(tmp.path() / "e.json") << R"({"version":3})";
  fs::create_directory(tmp.path() / "f-dir");

  EXPECT_EQ(names(ks->Accounts()), (std::vector<std::string>{"a-key", "b-key", "c-key"}));
  // No call tells the store about the removal; the next listing has to notice it by itself.
  fs::remove(tmp.path() / "b-key");
  EXPECT_EQ(names(ks->Accounts()), (std::vector<std::string>{"a-key", "c-key"}));
  // A file rewritten in place with another key is reread.
  writeKeyFile(tmp.path() / "a-key", kKey1, "pw");
  auto accounts = ks->Accounts();
  ASSERT_EQ(accounts.size(), 2u);
  // Index 0 is a-key by path order. It held kKey2 before, so an address cached under the same path
  // would show up here.
  EXPECT_EQ(accounts[0].address, PrivateKeyToAddress(kKey1).value());
}

// Each round makes four events: two arrivals and two removals. Listings are checked both straight
// after a change and after its event has been delivered, because the store may answer differently
// in the two states and must be right in both.
TEST(KeyStore, WithTheWatcherRunningAListingStillSeesEveryChangeAtOnce) {
  TempDir tmp;
  auto ks = KeyStore::Open(tmp.path(), kTestScrypt).value();
  std::mutex mu;
  std::condition_variable cv;
  int events = 0;
  // The callback touches only the counter. Backends may call it with their own locks held, so
  // calling back into ks from here could deadlock.
  const uint64_t id = ks->Subscribe([&](const WalletEvent&) {
    std::lock_guard lock(mu);
    ++events;
    cv.notify_all();
  });
  // Waits until n events in all have been counted, or gives up after 10 seconds and returns false.
  // The predicate is tested before sleeping, so events that came before the call are not missed.
  auto eventsAfter = [&](int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return events >= n; });
  };
  // Events add up over the rounds: round 0 waits for 2 and then 4, round 1 for 6 and 8, round 2
  // for 10 and 12.
  for (int round = 0; round < 3; ++round) {
    // Listed right after the change, before or while the watcher reads it ...
    writeKeyFile(tmp.path() / "a-key", kKey1, "pw");
    EXPECT_EQ(names(ks->Accounts()), std::vector<std::string>{"a-key"}) << round;
    writeKeyFile(tmp.path() / "b-key", kKey2, "pw");
    EXPECT_TRUE(ks->HasAddress(PrivateKeyToAddress(kKey2).value())) << round;
    // ... and once the watcher has announced it, when the listing trusts it.
    ASSERT_TRUE(eventsAfter(4 * round + 2));
    EXPECT_EQ(names(ks->Accounts()), (std::vector<std::string>{"a-key", "b-key"})) << round;
    fs::remove(tmp.path() / "a-key");
    EXPECT_EQ(names(ks->Accounts()), std::vector<std::string>{"b-key"}) << round;
    fs::remove(tmp.path() / "b-key");
    EXPECT_FALSE(ks->HasAddress(PrivateKeyToAddress(kKey2).value())) << round;
    ASSERT_TRUE(eventsAfter(4 * round + 4));
    EXPECT_TRUE(ks->Accounts().empty()) << round;
  }
  // The callback holds references to mu, cv and events, which are destroyed before ks because they
  // were declared after it. The subscription therefore has to end first.
  ks->Unsubscribe(id);
}

// Three files hold two addresses: k1 and k2 share a1, and k3 alone holds a2. An address by itself
// resolves only if one file has it; with a URL, the file and the address must both match.
TEST(KeyStore, FindResolvesByAddressOrFile) {
  TempDir tmp;
  auto ks = KeyStore::Open(tmp.path(), kTestScrypt).value();
  Address a1 = PrivateKeyToAddress(kKey1).value();
  Address a2 = PrivateKeyToAddress(kKey2).value();
  // Written before k1, so the k1, k2 order in the ambiguity error below comes from sorting by path
  // and not from the order of creation.
  writeKeyFile(tmp.path() / "k2", kKey1, "pw");
  writeKeyFile(tmp.path() / "k1", kKey1, "pw");
  writeKeyFile(tmp.path() / "k3", kKey2, "pw");
  std::string dir = tmp.path().string();

  auto unique = ks->Find(Account{a2, {}});
  ASSERT_TRUE(unique.has_value());
  EXPECT_EQ(unique->url.path, dir + "/k3");

  auto amb = ks->Find(Account{a1, {}});
  ASSERT_FALSE(amb.has_value());
  EXPECT_EQ(amb.error().code, KeyStoreErrc::kAmbiguous);
  EXPECT_EQ(amb.error().message,
            "multiple keys match address (keystore://" + dir + "/k1, keystore://" + dir + "/k2)");
  EXPECT_EQ(amb.error().address, a1);
  ASSERT_EQ(amb.error().matches.size(), 2u);
  EXPECT_EQ(amb.error().matches[0].url.path, dir + "/k1");

  // A URL picks one file, whether absolute or relative to the key store.
  for (std::string path : {dir + "/k2", std::string("k2")}) {
    auto byFile = ks->Find(Account{a1, URL{"keystore", path}});
    ASSERT_TRUE(byFile.has_value()) << path;
    EXPECT_EQ(byFile->url.path, dir + "/k2");
  }
  // Three ways to miss, all with one error: an address no file has, an existing file with the
  // wrong address, and a known address with a path that does not exist. A wrong URL does not fall
  // back to a search by address.
  struct Miss {
    Account account;
  } misses[] = {
      {Account{Address{}, {}}},
      {Account{a2, URL{"keystore", dir + "/k1"}}},  // file holds another address
      {Account{a1, URL{"keystore", dir + "/nope"}}},
  };
  for (const auto& m : misses) {
    auto r = ks->Find(m.account);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, KeyStoreErrc::kNoMatch);
    EXPECT_EQ(r.error().message, "no key for given address or file");
  }
}

// Takes one key through locked, failed unlock, unlocked and locked again, signing at the stages
// where the outcome should differ.
TEST(KeyStore, UnlockSignLock) {
  TempDir tmp;
  auto ks = KeyStore::Open(tmp.path(), kTestScrypt).value();
  Account acct = ks->ImportECDSA(kKey1, "right").value();
  Hash digest = Keccak256(AsView("message"));

  auto locked = ks->SignHash(acct, digest);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().code, KeyStoreErrc::kLocked);

  auto wrong = ks->Unlock(acct, "wrong");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code, KeyStoreErrc::kDecrypt);
  EXPECT_FALSE(ks->IsUnlocked(acct.address));

  // An account without a URL is enough here, since a single file holds the address.
  ASSERT_TRUE(ks->Unlock(Account{acct.address, {}}, "right"));
  auto sig = ks->SignHash(Account{acct.address, {}}, digest);
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(Recover(digest, *sig).value(), acct.address);

  ASSERT_TRUE(ks->Lock(acct.address));
  EXPECT_FALSE(ks->SignHash(acct, digest).has_value());
  // Signing with the passphrase needs no unlock and leaves the key locked.
  auto once = ks->SignHashWithPassphrase(acct, "right", digest);
  ASSERT_TRUE(once.has_value());
  EXPECT_EQ(Recover(digest, *once).value(), acct.address);
  EXPECT_FALSE(ks->IsUnlocked(acct.address));
  EXPECT_EQ(ks->SignHashWithPassphrase(acct, "wrong", digest).error().code, KeyStoreErrc::kDecrypt);
}

// The same transaction is signed under three rules, and the sender is recovered with the very
// signer that was used, because each rule hashes the transaction in its own way.
TEST(KeyStore, SignTxNeedsUnlockAndUsesTheGivenSigner) {
  TempDir tmp;
  auto ks = KeyStore::Open(tmp.path(), kTestScrypt).value();
  Account acct = ks->ImportECDSA(kKey2, "pw").value();
  TxData d;
  d.nonce = 7;
  d.gas = uint256(21000);
  d.to = Address::FromHex("0x3535353535353535353535353535353535353535").value();
  d.value = uint256(1);
  Transaction tx(d);
  // Asked before any unlock, so the error must be kLocked and not one about the transaction.
  EXPECT_EQ(ks->SignTx(acct, tx, Signer::EIP155(uint256(1))).error().code, KeyStoreErrc::kLocked);
  ASSERT_TRUE(ks->Unlock(acct, "pw"));
  for (const Signer& signer :
       {Signer::Homestead(), Signer::EIP155(uint256(1)), Signer::EIP155(uint256(46))}) {
    auto signed_ = ks->SignTx(acct, tx, signer);
    ASSERT_TRUE(signed_.has_value()) << signed_.error().message;
    EXPECT_EQ(signer.Sender(*signed_).value(), acct.address);
    // Signing must carry the transaction's fields over unchanged; the nonce set above stands for
    // them.
    EXPECT_EQ(signed_->Nonce(), 7u);
  }
  ASSERT_TRUE(ks->Lock(acct.address));
  auto once = ks->SignTxWithPassphrase(acct, "pw", tx, Signer::EIP155(uint256(1)));
  ASSERT_TRUE(once.has_value());
  EXPECT_EQ(Signer::EIP155(uint256(1)).Sender(*once).value(), acct.address);
  EXPECT_EQ(ks->SignTxWithPassphrase(acct, "nope", tx, Signer::Homestead()).error().code,
            KeyStoreErrc::kDecrypt);
}

// Two keys are unlocked for 20 ms, but one of them was unlocked without limit before that. Only
// the other may lock itself again.
TEST(KeyStore, TimedUnlockExpiresButNeverShortensUnlimitedUnlock) {
  TempDir tmp;
  auto ks = KeyStore::Open(tmp.path(), kTestScrypt).value();
  Account timed = ks->ImportECDSA(kKey1, "pw").value();
  Account forever = ks->ImportECDSA(kKey2, "pw").value();
  ASSERT_TRUE(ks->TimedUnlock(timed, "pw", std::chrono::milliseconds(20)));
  ASSERT_TRUE(ks->Unlock(forever, "pw"));
  ASSERT_TRUE(ks->TimedUnlock(forever, "pw", std::chrono::milliseconds(20)));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 5 ms instead of sleeping a fixed time, so a slow machine does not fail the test;
  // the 10 second deadline ends the loop if the key never locks.
  while (ks->IsUnlocked(timed.address) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(ks->IsUnlocked(timed.address));
  EXPECT_TRUE(ks->IsUnlocked(forever.address));
}

// A second import of kKey1 is refused although its passphrase differs, since the address decides.
// The final count of 1 shows that neither refused import left an account in the listing.
TEST(KeyStore, ImportRefusesExistingAddressAndInvalidKeys) {
  TempDir tmp;
  auto ks = KeyStore::Open(tmp.path(), kTestScrypt).value();
  auto first = ks->ImportECDSA(kKey1, "pw");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->address, PrivateKeyToAddress(kKey1).value());
  auto again = ks->ImportECDSA(kKey1, "other");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "account already exists");
  EXPECT_FALSE(ks->ImportECDSA(PrivateKey{}, "pw").has_value());  // zero is not a key
  EXPECT_EQ(ks->Accounts().size(), 1u);
}

// The address written in a key file is only a claim. Unlock has to derive the address from the
// decrypted key and compare, or this file would unlock kKey2 under kKey1's address.
TEST(KeyStore, KeyFileReplacedByAnotherKeyIsNotUnlockedUnderTheOldAddress) {
  TempDir tmp;
  auto ks = KeyStore::Open(tmp.path(), kTestScrypt).value();
  writeKeyFile(tmp.path() / "k", kKey1, "pw");
  Account listed = ks->Accounts().at(0);
  // Swap the file's content for another key whose file claims the first address.
  auto other = NewKey(kKey2).value();
  auto doc = EncryptKey(other, "pw", kTestScrypt).value();
  // The file spells the address as 40 hex digits. Only those are overwritten, so the encrypted
  // part still holds kKey2 and decrypts with the right passphrase. Were the address not found,
  // replace would throw on the npos position.
  auto pos = doc.find(other.address.Hex());
  doc.replace(pos, 40, listed.address.Hex());
  // The temporary stream is closed at the end of this statement, so the whole document is on file
  // before Unlock reads it.
  std::ofstream(tmp.path() / "k", std::ios::trunc) << doc;
  auto r = ks->Unlock(listed, "pw");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("key content mismatch"), std::string::npos);
  EXPECT_FALSE(ks->IsUnlocked(listed.address));
  EXPECT_FALSE(ks->IsUnlocked(other.address));
}

TEST(FileUtil, AtomicWriteReplacesWholeFileAndCleansUpOnFailure) {
  TempDir tmp;
  fs::path p = tmp.path() / "f";
  ASSERT_TRUE(WriteFileAtomic(p, "first"));
  ASSERT_TRUE(WriteFileAtomic(p, "second"));
  EXPECT_EQ(ReadSmallFile(p, 100).value(), "second");
  EXPECT_EQ(modeOf(p), 0600u);
  // The parent is a file: the write fails and leaves nothing behind.
  auto bad = WriteFileAtomic(p / "g", "x");
  EXPECT_FALSE(bad.has_value());
  // One entry remains, f itself, so neither the two good writes nor the failed one left a
  // temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(ReadSmallFile(p, 3).has_value());  // over the size bound
}

}  // namespace
}  // namespace eth::accounts
