/*
 * Decodes, encodes, prices and fingerprints Ethereum transactions around one TxData value. The
 * decoders fill a TxData and hand it to the constructor, which clears what the type does not
 * carry; the encoders write the same fields back in wire order. Hash() digests Encode() and
 * remembers the result, as cacheSender does for a recovered sender, both under mu_. WithSignature
 * builds a new transaction from copied fields, so the result starts with empty caches.
 */
#include "ethlib/core/types/transaction.h"

#include "ethlib/common/hex.h"
#include "ethlib/core/types/rlp_fields.h"
#include "ethlib/core/types/tx_codec.h"
#include "ethlib/core/types/tx_rules.h"
#include "ethlib/crypto/keccak.h"

namespace eth {

// operator== compares every TxData field, so a legacy value given chainId 5 would differ from its
// own decoded encoding if the stray field stayed.
Transaction::Transaction(TxData fields) : d_(std::move(fields)) {
  if (d_.type == kLegacyTxType) {
    d_.chainId = uint256();
    d_.accessList.clear();
  }
  if (d_.type < kDynamicFeeTxType) d_.gasTipCap = uint256();
  if (d_.type != kBlobTxType) {
    d_.blobFeeCap = uint256();
    d_.blobHashes.clear();
  }
}

// The mutex is not copied; the new object gets its own. o is locked because a const method on
// another thread may be filling its caches, which hold for the copy too since the fields are
// equal.
Transaction::Transaction(const Transaction& o) : d_(o.d_) {
  std::lock_guard lock(o.mu_);
  hash_ = o.hash_;
  sender_ = o.sender_;
}

Transaction::Transaction(Transaction&& o) noexcept : d_(std::move(o.d_)) {
  std::lock_guard lock(o.mu_);
  hash_ = o.hash_;
  sender_ = o.sender_;
}

Transaction& Transaction::operator=(const Transaction& o) {
  // Without this check scoped_lock would be given the same std::mutex twice, which is undefined
  // behaviour.
  if (this == &o) return *this;
  std::scoped_lock lock(mu_, o.mu_);
  d_ = o.d_;
  hash_ = o.hash_;
  sender_ = o.sender_;
  return *this;
}

Transaction& Transaction::operator=(Transaction&& o) noexcept {
  if (this == &o) return *this;
  std::scoped_lock lock(mu_, o.mu_);
  d_ = std::move(o.d_);
  hash_ = o.hash_;
  sender_ = o.sender_;
  return *this;
}

namespace {

Result<Transaction> typedFromEnvelope(BytesView envelope) {
  auto d = detail::DecodeEnvelope(envelope);
  if (!d) return std::unexpected(d.error());
  return Transaction(std::move(*d));
}

Result<Transaction> legacyFromItem(const rlp::Item& item) {
  TYPES_TRY(r, detail::FieldReader::Open(item, 9, "transaction"));
  TxData d;
  TYPES_TRY(nonce, r.Uint64(0, "nonce"));
  TYPES_TRY(gasPrice, r.Uint256(1, "gasPrice"));
  TYPES_TRY(gas, r.Uint256(2, "gas"));
  TYPES_TRY(to, r.Bytes_(3, "to"));
  TYPES_TRY(value, r.Uint256(4, "value"));
  TYPES_TRY(data, r.Bytes_(5, "data"));
  TYPES_TRY(v, r.Uint256(6, "v"));
  TYPES_TRY(rv, r.Uint256(7, "r"));
  TYPES_TRY(sv, r.Uint256(8, "s"));
  // An empty string leaves d.to absent, meaning contract creation. The length is checked after all
  // nine fields are read, so a malformed later field is reported first.
  if (!to.empty()) {
    if (to.size() != Address::kSize) return Err("rlp: address must be 20 bytes for transaction.to");
    d.to = Address::FromView(to);
  }
  d.nonce = nonce;
  d.gasPrice = gasPrice;
  d.gas = gas;
  d.value = value;
  d.data = std::move(data);
  d.v = v;
  d.r = rv;
  d.s = sv;
  return Transaction(std::move(d));
}

// A typed transaction's binary form starts with its type byte, which lies below every RLP
// list prefix (0xc0 and up); a legacy transaction is an RLP list.
bool isTypedForm(BytesView input) { return !input.empty() && input[0] < 0x80; }

}  // namespace

Result<Transaction> Transaction::FromItem(const rlp::Item& item) {
  if (item.isList) return legacyFromItem(item);
  if (!isTypedForm(item.payload)) return Err("rlp: expected list or typed transaction for transaction");
  return typedFromEnvelope(item.payload);
}

Result<Transaction> Transaction::Decode(BytesView input) {
  // Empty input does not count as typed and falls through to rlp::Decode, which reports it.
  if (isTypedForm(input)) return typedFromEnvelope(input);
  auto item = rlp::Decode(input);
  if (!item) return std::unexpected(item.error());
  if (!item->isList) return Err("rlp: expected list for transaction");
  return legacyFromItem(*item);
}

Result<Transaction> Transaction::DecodeFirst(BytesView input, BytesView* rest) {
  if (isTypedForm(input)) {
    // The type byte lies outside the RLP, so the list is read from offset 1 and *rest begins right
    // after that list.
    auto item = rlp::DecodeFirst(input.subspan(1), rest);
    if (!item) return std::unexpected(item.error());
    auto d = detail::DecodeTypedBody(input[0], item->raw);
    if (!d) return std::unexpected(d.error());
    return Transaction(std::move(*d));
  }
  auto item = rlp::DecodeFirst(input, rest);
  if (!item) return std::unexpected(item.error());
  if (!item->isList) return Err("rlp: expected list for transaction");
  return legacyFromItem(*item);
}

void Transaction::AppendRLP(Bytes& out) const {
  if (d_.type != kLegacyTxType) {
    // Encode and AppendRLP call each other, but for opposite types: typed goes this way, legacy
    // the other, so the recursion ends after one step.
    rlp::AppendBytes(out, Encode());
    return;
  }
  Bytes payload;
  payload.reserve(d_.data.size() + 160);
  rlp::AppendUint(payload, d_.nonce);
  rlp::AppendUint(payload, d_.gasPrice);
  rlp::AppendUint(payload, d_.gas);
  rlp::AppendBytes(payload, d_.to ? d_.to->View() : BytesView());
  rlp::AppendUint(payload, d_.value);
  rlp::AppendBytes(payload, d_.data);
  rlp::AppendUint(payload, d_.v);
  rlp::AppendUint(payload, d_.r);
  rlp::AppendUint(payload, d_.s);
  // The header states the payload length, so the fields are encoded into their own buffer first.
  rlp::AppendHeader(out, payload.size(), true);
  Append(out, payload);
}

Bytes Transaction::Encode() const {
  Bytes out;
  if (d_.type == kLegacyTxType) {
    AppendRLP(out);
    return out;
  }
  Bytes payload;
  payload.reserve(d_.data.size() + 200);
  detail::AppendTypedFields(payload, d_, true);
  out.push_back(d_.type);
  rlp::AppendHeader(out, payload.size(), true);
  Append(out, payload);
  return out;
}

// Operands are widened before multiplying, as a 256-bit product could wrap. Gas 21000 at price 2
// with value 7 and no blobs costs 42007.
uint512 Transaction::Cost() const {
  return ToUint512(d_.gas) * ToUint512(d_.gasPrice) + ToUint512(d_.value) +
         uint512(BlobGas()) * ToUint512(d_.blobFeeCap);
}

Result<uint256> Transaction::EffectiveGasTip(const std::optional<uint256>& baseFee) const {
  if (!baseFee) return GasTipCap();
  // This check keeps the unsigned subtraction below from wrapping. With fee cap 30 and tip cap 2,
  // a base fee of 25 yields 2, 29 yields 1, and 31 is an error.
  if (GasFeeCap() < *baseFee) return Err("max fee per gas less than block base fee");
  const uint256 headroom = GasFeeCap() - *baseFee;
  return headroom < GasTipCap() ? headroom : GasTipCap();
}

uint256 Transaction::EffectiveGasPrice(const std::optional<uint256>& baseFee) const {
  if (!baseFee || d_.type < kDynamicFeeTxType) return d_.gasPrice;
  auto tip = EffectiveGasTip(baseFee);
  // A fee cap under the base fee cannot be included; its price is then the cap itself.
  if (!tip) return GasFeeCap();
  // The tip is at most fee cap − base fee, so the sum neither overflows nor exceeds the fee cap.
  return *baseFee + *tip;
}

bool Transaction::Protected() const {
  if (d_.type != kLegacyTxType) return true;
  return !(d_.v == uint256(27) || d_.v == uint256(28));
}

uint256 Transaction::ChainId() const {
  if (d_.type != kLegacyTxType) return d_.chainId;
  // v is 35 + 2 × chain id + parity, so 37 and 38 both give 1. The lower bound stops v − 35 from
  // wrapping.
  if (!Protected() || d_.v < uint256(35)) return 0;
  return (d_.v - uint256(35)) >> 1;
}

eth::Hash Transaction::Hash() const {
  {
    std::lock_guard lock(mu_);
    if (hash_) return *hash_;
  }
  // Encoding and hashing run outside the lock. Two threads may both get here, but they store the
  // same value.
  const eth::Hash h = Keccak256(Encode());
  std::lock_guard lock(mu_);
  hash_ = h;
  return h;
}

std::optional<Address> Transaction::cachedSender(const Signer& s) const {
  std::lock_guard lock(mu_);
  // A sender recovered under another signer is a miss, because signers differ in which signatures
  // they accept.
  if (sender_ && sender_->signer == s) return sender_->from;
  return std::nullopt;
}

void Transaction::cacheSender(const Signer& s, const Address& from) const {
  std::lock_guard lock(mu_);
  sender_ = SenderCache{s, from};
}

std::string Transaction::String() const {
  std::string out;
  out.reserve(512 + 2 * d_.data.size());
  out += "tx{hash=";
  out += Hash().HexPrefixed();
  if (d_.type != kLegacyTxType) {
    out += " type=" + std::to_string(d_.type) + " chainId=" + d_.chainId.ToDecimal();
  }
  out += " to=" + (d_.to ? d_.to->HexPrefixed() : std::string("[contract creation]"));
  out += " nonce=" + std::to_string(d_.nonce);
  out += (d_.type >= kDynamicFeeTxType ? " maxFeePerGas=" : " gasPrice=") + d_.gasPrice.ToDecimal();
  if (d_.type >= kDynamicFeeTxType) out += " maxPriorityFeePerGas=" + d_.gasTipCap.ToDecimal();
  out += " gas=" + d_.gas.ToDecimal();
  out += " value=" + d_.value.ToDecimal();
  out += " data=0x" + eth::Hex(d_.data);
  out += " v=" + d_.v.ToHex() + " r=" + d_.r.ToHex() + " s=" + d_.s.ToHex() + "}";
  return out;
}

Result<Transaction> Transaction::WithSignature(const Signer& signer, const Signature& sig) const {
  auto vals = signer.SignatureValues(sig);
  if (!vals) return std::unexpected(vals.error());
  TxData d = d_;
  d.v = vals->v;
  // A legacy transaction keeps the v the signer computed. A typed one stores sig[64] itself, and
  // its own chainId field must already match the signer's.
  if (d_.type != kLegacyTxType) {
    if (!signer.Accepts(d_.type)) return Err(kErrTxTypeNotSupported);
    if (d_.chainId != signer.ChainId()) return Err(kErrInvalidChainId);
    d.v = uint256(sig[64]);
  }
  d.r = vals->r;
  d.s = vals->s;
  return Transaction(std::move(d));
}

Transaction NewTransaction(uint64_t nonce, const Address& to, const uint256& value,
                           const uint256& gas, const uint256& gasPrice, Bytes data) {
  TxData d;
  d.nonce = nonce;
  d.to = to;
  d.value = value;
  d.gas = gas;
  d.gasPrice = gasPrice;
  d.data = std::move(data);
  return Transaction(std::move(d));
}

Transaction NewContractCreation(uint64_t nonce, const uint256& value, const uint256& gas,
                                const uint256& gasPrice, Bytes data) {
  TxData d;
  d.nonce = nonce;
  d.value = value;
  d.gas = gas;
  d.gasPrice = gasPrice;
  d.data = std::move(data);
  return Transaction(std::move(d));
}

Result<uint64_t> IntrinsicGas(BytesView data, bool contractCreation, bool homestead) {
  // The other rules keep their defaults and the access list is empty, so homestead alone decides
  // whether a creation costs more than a call.
  TxRules rules;
  rules.homestead = homestead;
  return IntrinsicGas(data, {}, contractCreation, rules);
}

}  // namespace eth
