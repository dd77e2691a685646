/*
 * Turns a signed transaction into state changes and a receipt. ApplyTransaction recovers the
 * sender through AsMessage, builds the EVM from the header, takes a snapshot and hands the message
 * to ApplyMessage, which checks it, buys gas, executes it and settles refund and fees. The state
 * and the block's gas pool are shared by all these steps, and gas leaves the pool before execution
 * and partly returns after it. ApplyMessage does not undo its changes on an error, so
 * ApplyTransaction restores both.
 */
#include "ethlib/core/state_transition.h"

#include <algorithm>
#include <climits>

#include "ethlib/core/types/bloom.h"
#include "ethlib/core/types/contract_address.h"
#include "ethlib/vm/precompiles.h"

namespace eth {

TxRules TxRulesAt(const ChainConfig& config, uint64_t n, uint64_t time) {
  TxRules r;
  // A configuration without a chain id counts as chain id 0.
  r.chainId = config.chainId.value_or(uint256());
  r.homestead = config.IsHomestead(n);
  r.eip155 = config.IsEIP155(n);
  r.istanbul = config.IsIstanbul(n);
  r.berlin = config.IsBerlin(n);
  r.london = config.IsLondon(n);
  r.shanghai = config.IsShanghai(n, time);
  r.cancun = config.IsCancun(n, time);
  return r;
}

Signer MakeSigner(const ChainConfig& config, uint64_t n, uint64_t time) {
  return TxRulesAt(config, n, time).MakeSigner();
}

Result<Message> AsMessage(const Transaction& tx, const Signer& signer) {
  auto from = signer.Sender(tx);
  if (!from) return std::unexpected(from.error());
  // The transaction's gas is wider than 64 bits, so it is checked before Low64 would cut off the
  // upper part.
  if (!tx.Gas().FitsUint64()) return Err(kErrGasUintOverflow);
  Message m;
  m.from = *from;
  m.to = tx.To();
  m.nonce = tx.Nonce();
  m.value = tx.Value();
  m.gasLimit = tx.Gas().Low64();
  m.gasPrice = tx.GasPrice();
  m.data = tx.Data();
  m.type = tx.Type();
  // Older types leave both caps absent, and FeeCap and TipCap then fall back to gasPrice.
  if (tx.Type() >= kDynamicFeeTxType) {
    m.gasFeeCap = tx.GasFeeCap();
    m.gasTipCap = tx.GasTipCap();
  }
  m.accessList = tx.AccessList();
  m.blobHashes = tx.BlobHashes();
  m.blobFeeCap = tx.BlobGasFeeCap();
  return m;
}

Result<uint64_t> IntrinsicGasFor(const Message& msg, vm::Fork f) {
  // Translates the ordered fork into single flags. The chain id and eip155 keep their defaults
  // here, as they concern signing.
  TxRules rules;
  rules.homestead = f >= vm::Fork::Homestead;
  rules.istanbul = f >= vm::Fork::Istanbul;
  rules.berlin = f >= vm::Fork::Berlin;
  rules.london = f >= vm::Fork::London;
  rules.shanghai = f >= vm::Fork::Shanghai;
  rules.cancun = f >= vm::Fork::Cancun;
  return IntrinsicGas(msg.data, msg.accessList, !msg.to.has_value(), rules);
}

uint256 EffectiveGasPrice(const Message& msg, const uint256& baseFee, vm::Fork f) {
  if (f < vm::Fork::London) return msg.gasPrice;
  // With base fee 10, tip cap 5 and fee cap 100 the price is 15; with fee cap 12 it is 12. A
  // legacy message has both caps equal to gasPrice, so the minimum is gasPrice itself.
  uint256 withTip = baseFee + msg.TipCap();
  return std::min(withTip, msg.FeeCap());
}

namespace {

Status preCheck(vm::EVM& evm, const Message& msg) {
  state::StateDB& st = evm.State();
  const vm::Fork fork = evm.fork();
  // Switching off checkNonce also skips the sender-code check inside this block.
  if (msg.checkNonce) {
    uint64_t nonce = st.GetNonce(msg.from);
    if (nonce < msg.nonce) return Err(kErrNonceTooHigh);
    if (nonce > msg.nonce) return Err(kErrNonceTooLow);
    // At the maximum a further increment would wrap the nonce to 0.
    if (nonce == UINT64_MAX) return Err(kErrNonceMax);
    // EIP-3607: only accounts without code send transactions. Chains on the older rule sets
    // keep accepting such senders, as they always have.
    Hash codeHash = st.GetCodeHash(msg.from);
    if (fork >= vm::Fork::Istanbul && !codeHash.IsZero() && codeHash != kEmptyCodeHash)
      return Err(kErrSenderNoEOA);
  }
  if ((msg.type == 1 && fork < vm::Fork::Berlin) || (msg.type == 2 && fork < vm::Fork::London) ||
      (msg.type == 3 && fork < vm::Fork::Cancun) || msg.type > 3)
    return Err(kErrTxTypeNotSupported);
  if (fork >= vm::Fork::London) {
    if (msg.FeeCap() < msg.TipCap()) return Err(kErrTipAboveFeeCap);
    // This also keeps the tip computed in ApplyMessage, price minus base fee, from going below
    // zero.
    if (msg.FeeCap() < evm.Block().baseFee) return Err(kErrFeeCapTooLow);
  }
  if (msg.type == 3) {
    if (!msg.to) return Err(kErrBlobCreate);
    if (msg.blobHashes.empty()) return Err(kErrNoBlobs);
    for (const auto& h : msg.blobHashes)
      if (h[0] != 0x01) return Err(kErrBlobHashVersion);
    if (msg.blobHashes.size() * kBlobGasPerBlob > kMaxBlobGasPerBlock) return Err(kErrTooManyBlobs);
    if (msg.blobFeeCap < evm.Block().blobBaseFee) return Err(kErrBlobFeeCapTooLow);
  }
  return {};
}

// Takes the gas (and blob gas) price from the sender, who must be able to pay the most the
// transaction could cost.
Status buyGas(vm::EVM& evm, const Message& msg, const uint256& price, GasPool& gp) {
  state::StateDB& st = evm.State();
  // cost is what is charged now, worst is what the sender must own. With 21000 gas, price 15 and
  // fee cap 100, the sender needs 2100000 plus, from London, the value, but pays 315000.
  uint256 cost, worst;
  if (MulOverflow(uint256(msg.gasLimit), price, cost) ||
      MulOverflow(uint256(msg.gasLimit), msg.FeeCap(), worst))
    return Err(kErrInsufficientFundsForGas);
  // Blob gas is charged at the block's blob price but must be affordable at the blob fee cap. An
  // overflow in any sum exceeds every possible balance, hence the same error.
  if (!msg.blobHashes.empty()) {
    uint256 blobGas = uint256(msg.blobHashes.size() * kBlobGasPerBlob), blobCost, blobWorst;
    if (MulOverflow(blobGas, evm.Block().blobBaseFee, blobCost) ||
        MulOverflow(blobGas, msg.blobFeeCap, blobWorst) || AddOverflow(cost, blobCost, cost) ||
        AddOverflow(worst, blobWorst, worst))
      return Err(kErrInsufficientFundsForGas);
  }
  // From London the sender must cover the fee caps and the value together up front.
  if (evm.fork() >= vm::Fork::London && AddOverflow(worst, msg.value, worst))
    return Err(kErrInsufficientFundsForGas);
  if (st.GetBalance(msg.from) < worst) return Err(kErrInsufficientFundsForGas);
  // The pool is asked before the balance is touched, so a full block leaves the sender's balance
  // as it was.
  if (auto s = gp.SubGas(msg.gasLimit); !s) return s;
  st.SubBalance(msg.from, cost);
  return {};
}

// EIP-2929/2930/3651: what is warm before the first instruction runs.
void prepareAccessList(vm::EVM& evm, const Message& msg) {
  state::StateDB& st = evm.State();
  st.AddAddressToAccessList(msg.from);
  if (msg.to) st.AddAddressToAccessList(*msg.to);
  for (const auto& p : vm::ActivePrecompiles(evm.fork())) st.AddAddressToAccessList(p);
  // An address may be listed without keys, which warms the account alone.
  for (const auto& t : msg.accessList) {
    st.AddAddressToAccessList(t.address);
    for (const auto& k : t.storageKeys)
      st.AddSlotToAccessList(t.address, uint256::FromBigEndian(k.data(), 32));
  }
  if (evm.fork() >= vm::Fork::Shanghai) st.AddAddressToAccessList(evm.Block().coinbase);
}

}  // namespace

Result<ExecutionResult> ApplyMessage(vm::EVM& evm, const Message& msg, GasPool& gp) {
  state::StateDB& st = evm.State();
  const vm::Fork fork = evm.fork();
  if (auto s = preCheck(evm, msg); !s) return std::unexpected(s.error());
  // The EVM counts gas in a signed 64-bit integer, so larger limits would turn negative in the
  // casts below.
  if (msg.gasLimit > uint64_t(INT64_MAX)) return Err(kErrGasUintOverflow);
  const uint256 price = EffectiveGasPrice(msg, evm.Block().baseFee, fork);
  if (auto s = buyGas(evm, msg, price, gp); !s) return std::unexpected(s.error());

  bool creation = !msg.to.has_value();
  auto intrinsic = IntrinsicGasFor(msg, fork);
  if (!intrinsic) return std::unexpected(intrinsic.error());
  if (msg.gasLimit < *intrinsic) return Err(kErrIntrinsicGas);
  if (creation && fork >= vm::Fork::Shanghai && msg.data.size() > vm::kMaxInitCodeSize)
    return Err(kErrMaxInitCodeSize);
  // Cannot underflow, as a limit below the intrinsic gas was refused above.
  int64_t gas = int64_t(msg.gasLimit - *intrinsic);

  // The value must be covered after the gas purchase; otherwise the transaction is invalid.
  if (!msg.value.IsZero() && st.GetBalance(msg.from) < msg.value)
    return Err(kErrInsufficientFundsForTransfer);

  vm::TxContext txc{msg.from, price, msg.blobHashes};
  evm.SetTxContext(txc);
  st.SetKeepRipemdTouch(fork >= vm::Fork::Istanbul);
  if (fork >= vm::Fork::Berlin) prepareAccessList(evm, msg);

  vm::ExecResult r;
  if (creation) {
    r = evm.Create(msg.from, msg.data, gas, msg.value);
  } else {
    // Raised before the call and therefore kept when execution fails. For a creation no nonce is
    // raised here.
    st.SetNonce(msg.from, st.GetNonce(msg.from) + 1);
    r = evm.Call(msg.from, *msg.to, msg.data, gas, msg.value);
  }

  uint64_t left = uint64_t(r.gasLeft);
  // The refund cap is taken from the gas used before any refund. With 26006 used and a refund
  // counter of 15000, half allows 13003, while a fifth from London allows 5201.
  uint64_t used = msg.gasLimit - left;
  // EIP-3529 lowered the cap from a half to a fifth of the gas used.
  uint64_t refund = std::min(used / (fork >= vm::Fork::London ? 5 : 2), st.GetRefund());
  left += refund;
  used -= refund;
  // Unused gas is repaid at the price it was bought for, and the pool gets the same amount back.
  // Blob gas is not part of this and is not returned.
  st.AddBalance(msg.from, uint256(left) * price);
  gp.AddGas(left);
  // From London the base fee is burnt and the beneficiary gets only the tip.
  uint256 tip = fork >= vm::Fork::London ? price - evm.Block().baseFee : price;
  st.AddBalance(evm.Block().coinbase, uint256(used) * tip);

  ExecutionResult out;
  out.usedGas = used;
  out.status = r.status;
  out.returnData = std::move(r.output);
  if (creation) out.contractAddress = r.createAddress;
  return out;
}

vm::BlockContext NewBlockContext(const Header& header, vm::GetHashFunc getHash,
                                 const std::optional<Address>& author) {
  vm::BlockContext b;
  b.coinbase = author.value_or(header.coinbase);
  b.number = header.number;
  b.time = header.time;
  b.difficulty = header.difficulty;
  b.gasLimit = header.gasLimit;
  b.getHash = std::move(getHash);
  b.prevRandao = header.mixDigest;
  // Headers without a base fee give 0; without excess blob gas the blob base fee keeps its
  // default.
  b.baseFee = header.baseFee.value_or(uint256());
  if (header.excessBlobGas) b.blobBaseFee = CalcBlobFee(*header.excessBlobGas);
  return b;
}

Result<Receipt> ApplyTransaction(const ChainConfig& config, vm::GetHashFunc getHash,
                                 const std::optional<Address>& author, GasPool& gp,
                                 state::StateDB& state, const Header& header,
                                 const Transaction& tx, uint64_t& usedGas, vm::Config cfg) {
  // A failure here comes before the snapshot and needs no undoing.
  auto msg = AsMessage(tx, MakeSigner(config, header.number, header.time));
  if (!msg) return std::unexpected(msg.error());
  const vm::Fork fork = config.ForkAt(header.number, header.time);
  vm::BlockContext bc = NewBlockContext(header, std::move(getHash), author);
  vm::TxContext txc{msg->from, msg->gasPrice, {}};  // ApplyMessage sets the price it charges
  bc.chainId = config.chainId.value_or(uint256());
  vm::EVM evm(bc, txc, state, fork, cfg);
  state.SetRecordPreimages(cfg.recordPreimages);
  state.SetBlockNumber(header.number);

  // Pool and state are recorded together, because ApplyMessage may fail after having changed both.
  uint64_t gasBefore = gp.Gas();
  int snap = state.Snapshot();
  auto res = ApplyMessage(evm, *msg, gp);
  if (!res) {
    state.RevertToSnapshot(snap);
    // Restore the pool too: an invalid transaction takes nothing from the block.
    gp = GasPool(gasBefore);
    return std::unexpected(res.error());
  }

  Bytes root;
  if (fork < vm::Fork::Byzantium) {
    auto r = state.IntermediateRoot(fork >= vm::Fork::EIP158);
    if (!r) return std::unexpected(r.error());
    root = r->ToBytes();
  } else {
    // No root is computed per transaction here, but the changes must still be closed off before
    // the next transaction.
    state.Finalise(true);
  }
  // Must precede NewReceipt, which takes the cumulative gas including this transaction.
  usedGas += res->usedGas;

  Receipt receipt = NewReceipt(root, res->Failed(), usedGas);
  receipt.type = tx.Type();
  receipt.txHash = tx.Hash();
  receipt.gasUsed = res->usedGas;
  // Derived from sender and nonce rather than from the execution result, so a failed creation also
  // names its address.
  if (!msg->to) receipt.contractAddress = CreateAddress(msg->from, tx.Nonce());
  // Logs are looked up by transaction hash, so the caller has to announce that hash to the state
  // with Prepare beforehand.
  receipt.logs = state.GetLogs(tx.Hash());
  receipt.bloom = LogsBloom(receipt.logs);
  return receipt;
}

}  // namespace eth
