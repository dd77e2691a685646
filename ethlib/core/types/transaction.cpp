#include "ethlib/core/types/transaction.h"

#include "ethlib/common/hex.h"
#include "ethlib/core/types/rlp_fields.h"
#include "ethlib/crypto/keccak.h"

namespace eth {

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

Result<Transaction> Transaction::FromItem(const rlp::Item& item) {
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

Result<Transaction> Transaction::Decode(BytesView input) {
  auto item = rlp::Decode(input);
  if (!item) return std::unexpected(item.error());
  return FromItem(*item);
}

Result<Transaction> Transaction::DecodeFirst(BytesView input, BytesView* rest) {
  auto item = rlp::DecodeFirst(input, rest);
  if (!item) return std::unexpected(item.error());
  return FromItem(*item);
}

void Transaction::AppendRLP(Bytes& out) const {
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
  rlp::AppendHeader(out, payload.size(), true);
  Append(out, payload);
}

Bytes Transaction::Encode() const {
  Bytes out;
  AppendRLP(out);
  return out;
}

uint512 Transaction::Cost() const {
  return ToUint512(d_.gas) * ToUint512(d_.gasPrice) + ToUint512(d_.value);
}

bool Transaction::Protected() const {
  return !(d_.v == uint256(27) || d_.v == uint256(28));
}

uint256 Transaction::ChainId() const {
  if (!Protected() || d_.v < uint256(35)) return 0;
  return (d_.v - uint256(35)) >> 1;
}

eth::Hash Transaction::Hash() const {
  {
    std::lock_guard lock(mu_);
    if (hash_) return *hash_;
  }
  const eth::Hash h = Keccak256(Encode());
  std::lock_guard lock(mu_);
  hash_ = h;
  return h;
}

std::optional<Address> Transaction::cachedSender(const Signer& s) const {
  std::lock_guard lock(mu_);
  if (sender_ && sender_->signer == s) return sender_->from;
  return std::nullopt;
}

void Transaction::cacheSender(const Signer& s, const Address& from) const {
  std::lock_guard lock(mu_);
  sender_ = SenderCache{s, from};
}

std::string Transaction::String() const {
  std::string out = "tx{hash=" + Hash().HexPrefixed();
  out += " to=" + (d_.to ? d_.to->HexPrefixed() : std::string("[contract creation]"));
  out += " nonce=" + std::to_string(d_.nonce);
  out += " gasPrice=" + d_.gasPrice.ToDecimal();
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
  uint64_t gas = contractCreation && homestead ? kTxGasContractCreation : kTxGas;
  uint64_t zeros = 0;
  for (uint8_t b : data) zeros += (b == 0);
  const uint64_t nonZeros = data.size() - zeros;
  constexpr uint64_t kMax = ~uint64_t(0);
  if (nonZeros > (kMax - gas) / kTxDataNonZeroGas) return Err("intrinsic gas overflow");
  gas += nonZeros * kTxDataNonZeroGas;
  if (zeros > (kMax - gas) / kTxDataZeroGas) return Err("intrinsic gas overflow");
  gas += zeros * kTxDataZeroGas;
  return gas;
}

}  // namespace eth
