#pragma once
// What the state database reads from and writes to: the account trie, one storage trie per
// account, and contract code by hash. An implementation over the Merkle Patricia trie and the
// key-value store lives in trie_database.h; tests may run with no database at all (an empty world).

#include <memory>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"

namespace eth::state {

using CodePtr = std::shared_ptr<const Bytes>;

// Account is the value stored in the account trie under keccak(address).
struct Account {
  uint64_t nonce = 0;
  uint256 balance;
  Hash storageRoot;  // set to the empty root by the constructor below
  Hash codeHash;
  Account();
  bool operator==(const Account&) const = default;
};
Bytes EncodeAccount(const Account& a);
Result<Account> DecodeAccount(BytesView rlp);

// Trie is a secure trie: keys are given in the clear and hashed by the implementation.
class Trie {
 public:
  virtual ~Trie() = default;
  // The value stored under key, empty when absent.
  virtual Result<Bytes> Get(BytesView key) = 0;
  // Update stores value under key; an empty value deletes the key.
  virtual Status Update(BytesView key, BytesView value) = 0;
  virtual Hash Root() = 0;
  // Commit writes the trie's nodes to the database and returns the root.
  virtual Result<Hash> Commit() = 0;
  virtual std::unique_ptr<Trie> Copy() const = 0;
};

class Database {
 public:
  virtual ~Database() = default;
  virtual Result<std::unique_ptr<Trie>> OpenTrie(const Hash& root) = 0;
  virtual Result<std::unique_ptr<Trie>> OpenStorageTrie(const Address& owner, const Hash& root) = 0;
  virtual Result<CodePtr> ReadCode(const Hash& codeHash) = 0;
  virtual Status WriteCode(const Hash& codeHash, BytesView code) = 0;
  // Preimages of hashed trie keys and of KECCAK256 inputs, when recording is on.
  virtual Status WritePreimage(const Hash& hash, BytesView preimage) = 0;
};

}  // namespace eth::state
