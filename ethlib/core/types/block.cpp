/*
 * Encodes and decodes blocks and block bodies as RLP, and computes the roots and hashes that tie a
 * header to its lists. Decoding opens the outer list, then reads the fields by index through the
 * shared helpers, and the first failure is returned as the error. Encoding writes the same fields
 * in the same order. A Block takes its hash from its header alone when it is constructed, so the
 * header's roots must be final before that point, which is the order NewBlock follows.
 */
#include "ethlib/core/types/block.h"

#include "ethlib/core/types/rlp_fields.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/trie/derive.h"

namespace eth {
namespace {

void appendTransactions(Bytes& out, const Transactions& txs) {
  // The items go to a buffer of their own because the list header carries their total length,
  // known only once they are all encoded.
  Bytes p;
  for (const auto& tx : txs) tx->AppendRLP(p);
  rlp::AppendHeader(out, p.size(), true);
  Append(out, p);
}

void appendHeaders(Bytes& out, const std::vector<Header>& hs) {
  Bytes p;
  for (const auto& h : hs) h.AppendRLP(p);
  rlp::AppendHeader(out, p.size(), true);
  Append(out, p);
}

Result<Transactions> readTransactions(const detail::FieldReader& r, size_t i) {
  TYPES_TRY(items, r.List(i, "transactions"));
  Transactions txs;
  txs.reserve(items.size());
  for (const auto& it : items) {
    auto tx = Transaction::FromItem(it);
    if (!tx) return std::unexpected(tx.error());
    txs.push_back(std::make_shared<const Transaction>(std::move(*tx)));
  }
  return txs;
}

Result<std::vector<Header>> readHeaders(const detail::FieldReader& r, size_t i) {
  TYPES_TRY(items, r.List(i, "uncles"));
  std::vector<Header> hs;
  hs.reserve(items.size());
  for (const auto& it : items) {
    auto h = Header::FromItem(it);
    if (!h) return std::unexpected(h.error());
    hs.push_back(std::move(*h));
  }
  return hs;
}

Result<std::optional<Withdrawals>> readWithdrawals(const detail::FieldReader& r, size_t i) {
  // An absent trailing field gives an empty optional, which differs from a list that is present
  // but empty. The encoders append withdrawals only when the optional is set, so the distinction
  // survives a round trip.
  if (r.Size() <= i) return std::optional<Withdrawals>();
  TYPES_TRY(ws, DecodeWithdrawals(r.At(i)));
  return std::optional<Withdrawals>(std::move(ws));
}

}  // namespace

Bytes Body::Encode() const {
  Bytes p;
  appendTransactions(p, transactions);
  appendHeaders(p, uncles);
  if (withdrawals) AppendWithdrawals(p, *withdrawals);
  return rlp::WrapList(p);
}

Result<Body> Body::Decode(BytesView input) {
  auto item = rlp::Decode(input);
  if (!item) return std::unexpected(item.error());
  TYPES_TRY(r, detail::FieldReader::Open(*item, 2, 3, "block body"));
  TYPES_TRY(txs, readTransactions(r, 0));
  TYPES_TRY(uncles, readHeaders(r, 1));
  TYPES_TRY(withdrawals, readWithdrawals(r, 2));
  return eth::Body{std::move(txs), std::move(uncles), std::move(withdrawals)};
}

// The trie holds each transaction's binary form (typed ones with their type byte, unwrapped).
Hash DeriveTransactionsRoot(const Transactions& txs) {
  // The assignment replaces whatever out held, so nothing left from an earlier item can end up in
  // this one.
  return trie::DeriveRoot(txs.size(), [&](size_t i, Bytes& out) { out = txs[i]->Encode(); });
}

Hash DeriveReceiptsRoot(const Receipts& receipts) {
  return trie::DeriveRoot(receipts.size(),
                         [&](size_t i, Bytes& out) { out = EncodeReceipt(receipts[i]); });
}

Hash CalcUncleHash(const std::vector<Header>& uncles) {
  if (uncles.empty()) return kEmptyUncleHash;
  Bytes out;
  appendHeaders(out, uncles);
  return Keccak256(out);
}

// The hash is taken from header_ and not from h, which has been moved from by then. This relies on
// header_ being declared before hash_, since members are initialised in declaration order.
Block::Block(eth::Header h, eth::Transactions txs, std::vector<eth::Header> uncles,
             std::optional<eth::Withdrawals> withdrawals)
    : header_(std::move(h)),
      body_(std::make_shared<const eth::Body>(
          eth::Body{std::move(txs), std::move(uncles), std::move(withdrawals)})),
      hash_(header_.Hash()) {}

// Leaves body_ null, so Body() falls back to emptyBody() and the block can still be queried and
// encoded.
Block::Block() : hash_(header_.Hash()) {}

// A single static instance, so Body() can return a reference that stays valid even when the block
// has no body of its own.
const Body& Block::emptyBody() {
  static const eth::Body empty;
  return empty;
}

// Compares hashes in block order, so a lookup is linear in the number of transactions.
TransactionPtr Block::Transaction(const eth::Hash& txHash) const {
  for (const auto& tx : Transactions()) {
    if (tx->Hash() == txHash) return tx;
  }
  return nullptr;
}

Bytes Block::Encode() const {
  Bytes p;
  header_.AppendRLP(p);
  appendTransactions(p, Transactions());
  appendHeaders(p, Uncles());
  if (Withdrawals()) AppendWithdrawals(p, *Withdrawals());
  return rlp::WrapList(p);
}

Result<Block> Block::Decode(BytesView input) {
  auto item = rlp::Decode(input);
  if (!item) return std::unexpected(item.error());
  TYPES_TRY(r, detail::FieldReader::Open(*item, 3, 4, "block"));
  TYPES_TRY(header, eth::Header::FromItem(r.At(0)));
  TYPES_TRY(txs, readTransactions(r, 1));
  TYPES_TRY(uncles, readHeaders(r, 2));
  TYPES_TRY(withdrawals, readWithdrawals(r, 3));
  return Block(std::move(header), std::move(txs), std::move(uncles), std::move(withdrawals));
}

// The new block has no withdrawals, even if this one does; the overload taking a Body carries them
// along.
Block Block::WithBody(eth::Transactions txs, std::vector<eth::Header> uncles) const {
  return Block(header_, std::move(txs), std::move(uncles));
}

Block Block::WithBody(eth::Body body) const {
  return Block(header_, std::move(body.transactions), std::move(body.uncles),
               std::move(body.withdrawals));
}

Block NewBlock(const Header& header, Transactions txs, std::vector<Header> uncles,
               const Receipts& receipts, std::optional<Withdrawals> withdrawals) {
  // Works on a copy of the header. The lists are read for their roots first and moved into the
  // block last.
  Header h = header;
  h.txHash = DeriveTransactionsRoot(txs);
  h.receiptHash = DeriveReceiptsRoot(receipts);
  h.bloom = CreateBloom(receipts);
  h.uncleHash = CalcUncleHash(uncles);
  // Without withdrawals the root keeps the value copied from header, whereas the four fields above
  // are overwritten in every case.
  if (withdrawals) h.withdrawalsRoot = DeriveWithdrawalsRoot(*withdrawals);
  return Block(std::move(h), std::move(txs), std::move(uncles), std::move(withdrawals));
}

Block NewBlockWithHeader(const Header& header) { return Block(header, {}, {}); }

}  // namespace eth
