#pragma once
// Block: a header with its body (transactions, uncle headers and, from Shanghai on,
// withdrawals), RLP [header, [tx...], [uncle...], [withdrawal...]?]. A Block is immutable; its
// hash is computed once when it is built. Copies share one body: the head block is handed out by
// value many times per block (admission, queries, events), and a body of thousands of
// transactions must not be copied each time.

#include <memory>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/core/types/header.h"
#include "ethlib/core/types/receipt.h"
#include "ethlib/core/types/transaction.h"
#include "ethlib/core/types/withdrawal.h"

namespace eth {

// Body: what a block holds besides its header, as the chain store keeps it:
// [[tx...], [uncle...]], with a third list of withdrawals from Shanghai on.
struct Body {
  Transactions transactions;
  std::vector<Header> uncles;
  std::optional<eth::Withdrawals> withdrawals = std::nullopt;

  Bytes Encode() const;
  static Result<Body> Decode(BytesView input);
};

// Roots the header commits to.
Hash DeriveTransactionsRoot(const Transactions& txs);
Hash DeriveReceiptsRoot(const Receipts& receipts);
// CalcUncleHash is Keccak256 of the RLP list of uncle headers.
Hash CalcUncleHash(const std::vector<Header>& uncles);

class Block {
 public:
  Block();

  const eth::Header& Header() const { return header_; }
  const eth::Transactions& Transactions() const { return Body().transactions; }
  const std::vector<eth::Header>& Uncles() const { return Body().uncles; }
  // Withdrawals is present in blocks from Shanghai on (empty on this chain).
  const std::optional<eth::Withdrawals>& Withdrawals() const { return Body().withdrawals; }
  // Body: a block moved from reads as one without a body.
  const eth::Body& Body() const { return body_ ? *body_ : emptyBody(); }

  const eth::Hash& Hash() const { return hash_; }
  uint64_t Number() const { return header_.number; }
  uint64_t Time() const { return header_.time; }
  const eth::Hash& ParentHash() const { return header_.parentHash; }
  const Address& Coinbase() const { return header_.coinbase; }
  const eth::Hash& Root() const { return header_.root; }
  const eth::Hash& TxHash() const { return header_.txHash; }
  const eth::Hash& ReceiptHash() const { return header_.receiptHash; }
  const eth::Hash& UncleHash() const { return header_.uncleHash; }
  const eth::Bloom& Bloom() const { return header_.bloom; }
  const uint256& Difficulty() const { return header_.difficulty; }
  uint64_t GasLimit() const { return header_.gasLimit; }
  uint64_t GasUsed() const { return header_.gasUsed; }
  const Bytes& Extra() const { return header_.extra; }
  const std::optional<uint256>& BaseFee() const { return header_.baseFee; }

  // Transaction finds a transaction of this block by hash (nullptr when absent).
  TransactionPtr Transaction(const eth::Hash& txHash) const;

  Bytes Encode() const;
  static Result<Block> Decode(BytesView input);
  size_t Size() const { return Encode().size(); }

  // WithBody returns a block with this header and the given body, unchecked against the roots.
  Block WithBody(eth::Transactions txs, std::vector<eth::Header> uncles) const;
  Block WithBody(eth::Body body) const;

 private:
  friend Block NewBlock(const eth::Header&, eth::Transactions, std::vector<eth::Header>,
                        const Receipts&, std::optional<eth::Withdrawals>);
  friend Block NewBlockWithHeader(const eth::Header&);
  Block(eth::Header h, eth::Transactions txs, std::vector<eth::Header> uncles,
        std::optional<eth::Withdrawals> withdrawals = std::nullopt);

  static const eth::Body& emptyBody();

  eth::Header header_;
  std::shared_ptr<const eth::Body> body_;
  eth::Hash hash_;
};

// NewBlock copies header and fills its transactions root, receipts root, bloom (the union of
// the receipts' blooms) and uncle hash from the lists given; empty lists give the empty roots.
// With withdrawals (Shanghai on) it also fills the withdrawals root.
Block NewBlock(const Header& header, Transactions txs, std::vector<Header> uncles,
               const Receipts& receipts, std::optional<Withdrawals> withdrawals = std::nullopt);
// NewBlockWithHeader is a block with no body whose header is taken as it is.
Block NewBlockWithHeader(const Header& header);

}  // namespace eth
