#pragma once
// Receipt: the outcome of one transaction. The consensus part (post-state root or status,
// cumulative gas, bloom, logs) enters the receipts root; the derived part is kept for lookups.
// A receipt has the envelope type of its transaction (EIP-2718): a legacy receipt is an RLP
// list, a typed one is type byte || that list.

#include <cstdint>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/core/types/bloom.h"
#include "ethlib/core/types/log.h"

namespace eth {

inline constexpr uint64_t kReceiptStatusFailed = 0;
inline constexpr uint64_t kReceiptStatusSuccessful = 1;

struct Receipt {
  // Before Byzantium a receipt carries the 32-byte state root after its transaction; from
  // Byzantium on (EIP-658) postState is empty and status tells success or failure.
  Bytes postState;
  uint64_t status = kReceiptStatusFailed;
  uint64_t cumulativeGasUsed = 0;
  Bloom bloom;
  std::vector<Log> logs;

  // Derived fields.
  Hash txHash;
  Address contractAddress;  // zero unless the transaction created a contract
  uint64_t gasUsed = 0;

  uint8_t type = 0;  // the transaction's envelope type

  bool operator==(const Receipt&) const = default;
};

using Receipts = std::vector<Receipt>;

// NewReceipt starts a receipt with the post-state root (pre-Byzantium, root non-empty) or the
// status (empty root): failed or successful.
Receipt NewReceipt(BytesView root, bool failed, uint64_t cumulativeGasUsed);

// Consensus form: [postState or status, cumulativeGasUsed, bloom, [log...]], preceded by the
// type byte for a typed receipt. EncodeReceipt and DecodeReceipt use this binary form (the
// receipts trie holds it); DecodeReceiptItem reads the form inside an RLP list (a legacy list,
// or a byte string holding a typed receipt's binary form).
Bytes EncodeReceipt(const Receipt& r);
Result<Receipt> DecodeReceipt(BytesView input);
Result<Receipt> DecodeReceiptItem(const rlp::Item& item);

// Storage form: [postState or status, cumulativeGasUsed, bloom, txHash, contractAddress,
// [stored log...], gasUsed], with the type as an eighth field for a typed receipt (so receipts
// stored before typed ones existed read back unchanged). The chain store keeps receipts in this
// form.
Bytes EncodeReceiptForStorage(const Receipt& r);
Result<Receipt> DecodeReceiptForStorage(BytesView input);

// Lists of receipts in storage form, as the chain store keeps a block's receipts.
Bytes EncodeReceiptsForStorage(const Receipts& rs);
Result<Receipts> DecodeReceiptsForStorage(BytesView input);

// CreateBloom is the union of the receipts' blooms.
Bloom CreateBloom(const Receipts& rs);

}  // namespace eth
