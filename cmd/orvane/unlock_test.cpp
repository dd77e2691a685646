/*
 * Exercises the unlock step end to end against a real key store in a temporary directory. The
 * UnlockTest fixture swaps the three user-facing parts of UnlockIO: output goes to a string
 * stream, passphrases come from a scripted list, and fatal throws FatalCalled, which fatalOf turns
 * back into a message to compare. Log records land in the same stream as the output, so one string
 * comparison covers both text and order. Tests write key files under chosen names, run the unlock
 * functions, then check the output, the prompt count and the lock state.
 */
#include "cmd/orvane/unlock.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>

#include "ethlib/accounts/file_util.h"
#include "ethlib/accounts/testing_util.h"
#include "ethlib/log/logger.h"

namespace orvane::cmd {
namespace {

namespace fs = std::filesystem;
using eth::Address;
using eth::PrivateKey;
using eth::accounts::Account;
using eth::accounts::KeyStore;
using eth::accounts::SecretString;
using eth::accounts::testing::kTestScrypt;
using eth::accounts::testing::TempDir;

// Thrown in place of ending the process. The exception leaves the code under test at the point
// where fatal was called, so nothing after that point runs, as in production.
struct FatalCalled {
  std::string message;
};

// ScriptedPrompter answers prompts from a list and records them.
class ScriptedPrompter : public PassphrasePrompter {
 public:
  // Used from the front, one per prompt; an entry may hold an error to simulate a failed read.
  // Entries left over show that fewer prompts were made than scripted.
  std::deque<eth::Result<std::string>> answers;
  int prompts = 0;
  eth::Result<SecretString> PromptPassphrase(std::string_view prompt) override {
    ++prompts;
    EXPECT_EQ(prompt, "Passphrase: ");
    // An unexpected extra prompt gets an error, which becomes a fatal message, so a test fails
    // rather than waits for input.
    if (answers.empty()) return eth::Err("EOF");
    auto a = answers.front();
    answers.pop_front();
    if (!a) return std::unexpected(a.error());
    return SecretString(*a);
  }
};

// Fills the whole key with one byte, so equal fills give equal addresses. Tests use this to create
// duplicate key files on purpose.
PrivateKey testKey(uint8_t fill) {
  PrivateKey k;
  k.bytes.fill(fill);
  return k;
}

class UnlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ks = KeyStore::Open(tmp.path() / "keystore", kTestScrypt).value();
    io.out = &out;
    io.prompter = &prompter;
    // Must not return normally, or fail would abort the whole test program.
    io.fatal = [](const std::string& m) { throw FatalCalled{m}; };
    // Log lines go into the same stream as the output, so their order can be checked, and
    // every record is kept to check that no passphrase is ever logged.
    saved = eth::log::Root().GetHandler();
    eth::log::Root().SetHandler(eth::log::FuncHandler([this](const eth::log::Record& r) {
      out << "[log] " << r.msg;
      // The context is a flat list of alternating keys and values; the bound k + 1 skips a last
      // key that has no value.
      for (size_t k = 0; k + 1 < r.ctx.size(); k += 2) {
        out << " " << r.ctx[k].AsString() << "="
            << (r.ctx[k + 1].IsString() ? r.ctx[k + 1].AsString() : r.ctx[k + 1].AsText());
      }
      out << "\n";
    }));
  }
  // The installed handler captures this fixture, so it has to be replaced before the fixture is
  // destroyed, or later log calls would write to a dead stream.
  void TearDown() override { eth::log::Root().SetHandler(saved); }

  // keyFile writes a key file with a chosen name, so the path order is known.
  Address keyFile(const std::string& name, const PrivateKey& priv, const std::string& pass) {
    auto key = eth::accounts::NewKey(priv).value();
    // EXPECT does not stop the helper, which has to return an address; a failed write is recorded
    // and the test goes on.
    EXPECT_TRUE(eth::accounts::WriteFileAtomic(
        ks->Dir() / name, eth::accounts::EncryptKey(key, pass, kTestScrypt).value()));
    return key.address;
  }
  std::string url(const std::string& name) { return "keystore://" + (ks->Dir() / name).string(); }
  std::string passwordFile(const std::string& content) {
    fs::path p = tmp.path() / "passwords";
    // Binary mode keeps "\r\n" exactly as given, and truncation lets one test rewrite the file for
    // each case. The temporary stream is closed at the end of the statement, before the path is
    // handed out.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p.string();
  }
  // fatalOf runs fn and returns the fatal message, or "" when fn returned.
  template <class F>
  std::string fatalOf(F&& fn) {
    try {
      fn();
    } catch (const FatalCalled& f) {
      return f.message;
    }
    return "";
  }

  // Declared first so that it is destroyed last, after the key store that works inside the
  // directory.
  TempDir tmp;
  std::shared_ptr<KeyStore> ks;
  std::ostringstream out;
  ScriptedPrompter prompter;
  // Holds plain pointers to out and prompter above, so it must not be copied to something that
  // outlives the fixture.
  UnlockIO io;
  std::shared_ptr<eth::log::Handler> saved;
};

// The cases cover the edges of the split: empty text still gives one entry, several carriage
// returns at a line end all go, one in the middle of a line stays, and spaces and tabs are kept as
// part of the passphrase.
TEST(PasswordList, SplitsAtNewlinesAndDropsOnlyTrailingCarriageReturns) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"pw", {"pw"}},
      {"pw\n", {"pw", ""}},
      {"a\r\nb\r\r\n", {"a", "b", ""}},
      {"", {""}},
      {"\n\n", {"", "", ""}},
      {" a \n\tb", {" a ", "\tb"}},
      {"a\rb\n", {"a\rb", ""}},
  };
  for (const auto& c : cases) {
    PasswordList got = SplitPasswords(c.text);
    // ASSERT rather than EXPECT, because the loop below indexes want by the size of got.
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].view(), c.want[i]) << c.text;
  }
}

// One passphrase without a final newline serves every account; with a final newline, the
// accounts from the second on get the empty passphrase.
TEST_F(UnlockTest, PasswordFileWithAndWithoutFinalNewline) {
  struct Case {
    const char* file;
    // The passphrase that encrypts each of the three keys. In the third case the file gives "pw"
    // and then "", so the first account opens and the second, encrypted with "pw", fails.
    const char* keyPass[3];
    const char* wantFatal;  // with %s for the failing reference
  } cases[] = {
      {"pw", {"pw", "pw", "pw"}, ""},
      {"pw\n", {"pw", "", ""}, ""},
      {"pw\n",
       {"pw", "pw", "pw"},
       "Failed to unlock account %s (could not decrypt key with given passphrase)"},
      {"one\r\ntwo\r\n", {"one", "two", ""}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<Address> addrs;
    std::string flag;
    for (int k = 0; k < 3; ++k) {
      addrs.push_back(keyFile("c" + std::to_string(n) + "-" + std::to_string(k),
                              testKey(uint8_t(10 * n + k + 1)), c.keyPass[k]));
      flag += (k ? "," : "") + addrs.back().HexPrefixed();
    }
    ++n;
    std::string fatal = fatalOf([&] { UnlockAccounts(*ks, flag, passwordFile(c.file), io); });
    if (std::string(c.wantFatal).empty()) {
      EXPECT_EQ(fatal, "");
      for (const auto& a : addrs) EXPECT_TRUE(ks->IsUnlocked(a));
    } else {
      char want[256];
      // The expected text is itself the format string. The second account is the failing one, as
      // the first still gets the line that opens it.
      std::snprintf(want, sizeof want, c.wantFatal, addrs[1].HexPrefixed().c_str());
      EXPECT_EQ(fatal, want);
      // A fatal failure does not undo earlier work: the account unlocked before it stays unlocked.
      EXPECT_TRUE(ks->IsUnlocked(addrs[0]));
      EXPECT_FALSE(ks->IsUnlocked(addrs[1]));
    }
    EXPECT_EQ(prompter.prompts, 0);  // a password file means no prompts, even after failures
  }
}

TEST_F(UnlockTest, InteractiveAttemptsShowPromptsAndStopAfterThree) {
  Address a = keyFile("k", testKey(1), "right");
  std::string ref = a.HexPrefixed();
  const std::string prompts = "Unlocking account " + ref + " | Attempt 1/3\n" +
                              "Unlocking account " + ref + " | Attempt 2/3\n" +
                              "Unlocking account " + ref + " | Attempt 3/3\n";

  // The right passphrase comes on the last permitted attempt, so all three prompts appear and the
  // call still succeeds.
  prompter.answers = {std::string("wrong"), std::string("wrong"), std::string("right")};
  UnlockedAccount got = UnlockAccount(*ks, ref, 0, {}, io);
  EXPECT_EQ(got.account.address, a);
  EXPECT_EQ(got.passphrase.view(), "right");
  EXPECT_EQ(out.str(), prompts + "[log] Unlocked account address=" + ref + "\n");

  // The account is still unlocked from the first half; without this the final IsUnlocked check
  // could not show that the failed attempts left it locked.
  ASSERT_TRUE(ks->Lock(a));
  out.str("");
  // The fourth answer would succeed if it were asked for. It must still be in the queue
  // afterwards, which proves that the loop ended at three.
  prompter.answers = {std::string("w1"), std::string("w2"), std::string("w3"),
                      std::string("right")};
  EXPECT_EQ(fatalOf([&] { UnlockAccount(*ks, ref, 0, {}, io); }),
            "Failed to unlock account " + ref + " (could not decrypt key with given passphrase)");
  EXPECT_EQ(out.str(), prompts);
  EXPECT_EQ(prompter.answers.size(), 1u);
  EXPECT_FALSE(ks->IsUnlocked(a));
  EXPECT_EQ(out.str().find("w1"), std::string::npos);
}

// A password list suppresses both the prompt text and the prompter, so the repeated attempts with
// the same entry leave no output.
TEST_F(UnlockTest, WrongPassphraseFromFileFailsAfterThreeSilentAttempts) {
  Address a = keyFile("k", testKey(1), "right");
  PasswordList list = SplitPasswords("wrong");
  EXPECT_EQ(fatalOf([&] { UnlockAccount(*ks, a.HexPrefixed(), 0, list, io); }),
            "Failed to unlock account " + a.HexPrefixed() +
                " (could not decrypt key with given passphrase)");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(prompter.prompts, 0);
}

// An index selects a list entry with its own key file, so two files for one address can each be
// opened with their own passphrase and no duplicate report appears.
TEST_F(UnlockTest, IndexReferencesFollowPathOrderAndAreNeverAmbiguous) {
  keyFile("a", testKey(1), "pa");
  keyFile("b", testKey(1), "pb");  // same address as "a"
  keyFile("c", testKey(2), "pc");
  struct Case {
    std::string ref;
    std::string pass;
    std::string wantFile;
  } cases[] = {{"0", "pa", "a"}, {"1", "pb", "b"}, {"2", "pc", "c"}, {"+1", "pb", "b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    UnlockedAccount got = UnlockAccount(*ks, c.ref, 0, SplitPasswords(c.pass), io);
    EXPECT_EQ(got.account.url.String(), url(c.wantFile));
    EXPECT_TRUE(ks->IsUnlocked(got.account.address));
    // References 0 and 1 share one address, so without locking it again the IsUnlocked check for
    // the second would pass on the first one's result.
    ASSERT_TRUE(ks->Lock(got.account.address));
  }
  EXPECT_EQ(out.str().find("Multiple key files"), std::string::npos);
}

TEST_F(UnlockTest, ReferencesThatAreNeitherAddressNorIndex) {
  keyFile("a", testKey(1), "pa");
  struct Case {
    std::string ref;
    // The message for a reference that cannot be resolved. The index case has one account, so 1 is
    // just past the end; "0x1234" has the prefix but not the length, and "0X" with 40 digits has
    // the length but not the prefix. The last case checks that quotes and backslashes are escaped.
    std::string want;
  } cases[] = {
      {"1", "Could not list accounts: index 1 higher than number of accounts 1"},
      {"abc", "Could not list accounts: invalid account address or index \"abc\""},
      {"-1", "Could not list accounts: invalid account address or index \"-1\""},
      {"0x1234", "Could not list accounts: invalid account address or index \"0x1234\""},
      {"0X" + std::string(40, 'a'),
       "Could not list accounts: invalid account address or index \"0X" + std::string(40, 'a') +
           "\""},
      {"a\"b\\", "Could not list accounts: invalid account address or index \"a\\\"b\\\\\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fatalOf([&] { UnlockAccount(*ks, c.ref, 0, {}, io); }), c.want);
  }
  // Resolution fails before a passphrase is requested, so the user is not asked in vain.
  EXPECT_EQ(prompter.prompts, 0);
}

TEST_F(UnlockTest, AddressWithoutKeyFileFailsAfterOneAttempt) {
  keyFile("a", testKey(1), "pa");
  Address missing = eth::accounts::NewKey(testKey(9)).value().address;
  // Address-shaped text that is not hex names the zero address: no key either.
  for (std::string ref : {missing.HexPrefixed(), missing.Hex(), std::string(40, 'z')}) {
    SCOPED_TRACE(ref);
    prompter.prompts = 0;
    prompter.answers = {std::string("x"), std::string("y"), std::string("z")};
    EXPECT_EQ(fatalOf([&] { UnlockAccount(*ks, ref, 0, {}, io); }),
              "Failed to unlock account " + ref + " (no key for given address or file)");
    // Three answers are ready but one is used: a missing key is not a decryption failure, so the
    // loop stops at once.
    EXPECT_EQ(prompter.prompts, 1);
  }
}

// The single scripted answer shows that recovery reuses the passphrase already typed. The full
// comparison fixes the order of prompt, log line and report, and the removal list names only the
// file that did not open.
TEST_F(UnlockTest, DuplicateKeyFilesWherePassphraseOpensTheSecond) {
  Address a = keyFile("a", testKey(1), "first");
  keyFile("b", testKey(1), "second");
  std::string ref = a.HexPrefixed();
  prompter.answers = {std::string("second")};
  UnlockedAccount got = UnlockAccount(*ks, ref, 0, {}, io);
  EXPECT_EQ(
      out.str(),
      "Unlocking account " + ref +
          " | Attempt 1/3\n"
          "[log] Unlocked account address=" +
          ref +
          "\n"
          "Multiple key files exist for address " +
          a.Hex() +
          ":\n"
          "   " +
          url("a") +
          "\n"
          "   " +
          url("b") +
          "\n"
          "Testing your passphrase against all of them...\n"
          "Your passphrase unlocked " +
          url("b") +
          "\n"
          "In order to avoid this warning, you need to remove the following duplicate key files:\n"
          "   " +
          url("a") + "\n");
  EXPECT_EQ(got.account.url.String(), url("b"));
  EXPECT_EQ(got.passphrase.view(), "second");
  EXPECT_TRUE(ks->IsUnlocked(a));
}

// The output ends at the testing line because no match is found, and the list passphrase means
// that no prompt text precedes the log line.
TEST_F(UnlockTest, DuplicateKeyFilesThatNoneOpens) {
  Address a = keyFile("a", testKey(1), "first");
  keyFile("b", testKey(1), "second");
  std::string fatal = fatalOf([&] { UnlockAccount(*ks, a.Hex(), 0, SplitPasswords("third"), io); });
  EXPECT_EQ(fatal, "None of the listed files could be unlocked.");
  EXPECT_EQ(out.str(), "[log] Unlocked account address=" + a.HexPrefixed() +
                           "\n"
                           "Multiple key files exist for address " +
                           a.Hex() +
                           ":\n"
                           "   " +
                           url("a") +
                           "\n"
                           "   " +
                           url("b") +
                           "\n"
                           "Testing your passphrase against all of them...\n");
  EXPECT_FALSE(ks->IsUnlocked(a));
}

TEST_F(UnlockTest, EmptyPiecesCountForThePasswordIndex) {
  Address a = keyFile("a", testKey(1), "c");
  std::string file = passwordFile("a\nb\nc");
  // The pieces are "", two blanks and the padded address, so the address has index 2 and takes
  // "c". Counting only non-empty pieces would pick "a" and fail.
  EXPECT_EQ(fatalOf([&] { UnlockAccounts(*ks, ",  , " + a.HexPrefixed() + " ", file, io); }), "");
  EXPECT_TRUE(ks->IsUnlocked(a));
  EXPECT_EQ(out.str(), "[log] Unlocked account address=" + a.HexPrefixed() + "\n");
  // An empty flag unlocks nothing and asks for nothing.
  out.str("");
  EXPECT_EQ(fatalOf([&] { UnlockAccounts(*ks, "", "", io); }), "");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(prompter.prompts, 0);
}

TEST_F(UnlockTest, UnreadableInputsEndTheProcess) {
  std::string missing = (tmp.path() / "no-such-file").string();
  // The store has no accounts yet, so "0" would fail too; seeing the file message shows that the
  // password file is read first.
  EXPECT_EQ(fatalOf([&] { UnlockAccounts(*ks, "0", missing, io); }),
            "Failed to read password file: open " + missing + ": no such file or directory");
  // A directory can be opened for reading but not read, which reaches the read error rather than
  // the open error.
  EXPECT_EQ(fatalOf([&] { MakePasswordList(tmp.path().string(), io); }),
            "Failed to read password file: read " + tmp.path().string() + ": is a directory");
  keyFile("a", testKey(1), "pa");
  // A failed prompt is fatal at once and does not use up the remaining attempts.
  prompter.answers = {std::unexpected(eth::Error("EOF"))};
  EXPECT_EQ(fatalOf([&] { UnlockAccount(*ks, "0", 0, {}, io); }), "Failed to read passphrase: EOF");
}

}  // namespace
}  // namespace orvane::cmd
