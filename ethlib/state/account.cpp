/*
 * Converts an account to and from the RLP list stored in the account trie; encoder and decoder
 * share one field order (nonce, balance, storage root, code hash), which must stay the same in
 * both.
 */
#include "ethlib/crypto/keccak.h"
#include "ethlib/rlp/rlp.h"
#include "ethlib/state/database.h"

namespace eth::state {

// A new account must not carry zero hashes: StateObject::Empty and the storage look-up in StateDB
// compare against these constants.
Account::Account() : storageRoot(kEmptyRootHash), codeHash(kEmptyCodeHash) {}

Bytes EncodeAccount(const Account& a) {
  return rlp::ListBuilder()
      .Uint(a.nonce)
      .Uint(a.balance)
      .Bytes_(a.storageRoot.View())
      .Bytes_(a.codeHash.View())
      .Finish();
}

Result<Account> DecodeAccount(BytesView input) {
  auto items = rlp::DecodeList(input);
  if (!items) return std::unexpected(items.error());
  if (items->size() != 4) return Err("invalid account encoding: want 4 fields");
  Account a;
  auto nonce = rlp::ToUint64((*items)[0]);
  if (!nonce) return std::unexpected(nonce.error());
  auto balance = rlp::ToUint256((*items)[1]);
  if (!balance) return std::unexpected(balance.error());
  auto root = rlp::ToHash((*items)[2]);
  if (!root) return std::unexpected(root.error());
  auto code = rlp::ToHash((*items)[3]);
  if (!code) return std::unexpected(code.error());
  a.nonce = *nonce;
  a.balance = *balance;
  a.storageRoot = *root;
  a.codeHash = *code;
  return a;
}

}  // namespace eth::state
