#pragma once
// Header: the block header of the Ethereum protocol (Yellow Paper, section 4.3), RLP
//   [parentHash, uncleHash, coinbase, root, txHash, receiptHash, bloom, difficulty, number,
//    gasLimit, gasUsed, time, extra, mixDigest, nonce, baseFee?, withdrawalsRoot?,
//    blobGasUsed?, excessBlobGas?, parentBeaconRoot?].
// The trailing fields came with later rule sets (baseFeePerGas: London, EIP-1559;
// withdrawalsRoot: Shanghai, EIP-4895; blobGasUsed, excessBlobGas: Cancun, EIP-4844;
// parentBeaconBlockRoot: Cancun, EIP-4788) and are absent from headers of older chains, whose
// encoding and hash are therefore unchanged. Each is written only when it or a later one is
// present (an absent earlier one is then written as zero).

#include <cstdint>
#include <optional>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"
#include "ethlib/core/types/bloom.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/rlp/rlp.h"

namespace eth {

using BlockNonce = FixedBytes<8>;

struct Header {
  eth::Hash parentHash;
  eth::Hash uncleHash;
  Address coinbase;
  eth::Hash root;
  eth::Hash txHash;
  eth::Hash receiptHash;
  eth::Bloom bloom;
  uint256 difficulty;
  uint64_t number = 0;
  uint64_t gasLimit = 0;
  uint64_t gasUsed = 0;
  uint64_t time = 0;
  Bytes extra;
  eth::Hash mixDigest;
  BlockNonce nonce;
  std::optional<uint256> baseFee;
  std::optional<eth::Hash> withdrawalsRoot;
  std::optional<uint64_t> blobGasUsed;
  std::optional<uint64_t> excessBlobGas;
  std::optional<eth::Hash> parentBeaconRoot;

  // Hash is Keccak256 of the RLP encoding: the block hash.
  eth::Hash Hash() const;
  Bytes Encode() const;
  void AppendRLP(Bytes& out) const;
  static Result<Header> Decode(BytesView input);
  static Result<Header> FromItem(const rlp::Item& item);

  bool operator==(const Header&) const = default;
};

}  // namespace eth
