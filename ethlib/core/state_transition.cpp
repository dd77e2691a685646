#include "ethlib/core/state_transition.h"

#include <climits>

#include "ethlib/core/types/bloom.h"
#include "ethlib/core/types/contract_address.h"

namespace eth {

Signer MakeSigner(const ChainConfig& config, uint64_t n) {
  if (config.IsEIP155(n)) return Signer::EIP155(config.chainId.value_or(uint256()));
  if (config.IsHomestead(n)) return Signer::Homestead();
  return Signer::Frontier();
}

Result<Message> AsMessage(const Transaction& tx, const Signer& signer) {
  auto from = signer.Sender(tx);
  if (!from) return std::unexpected(from.error());
  if (!tx.Gas().FitsUint64()) return Err(kErrGasUintOverflow);
  Message m;
  m.from = *from;
  m.to = tx.To();
  m.nonce = tx.Nonce();
  m.value = tx.Value();
  m.gasLimit = tx.Gas().Low64();
  m.gasPrice = tx.GasPrice();
  m.data = tx.Data();
  return m;
}

namespace {

Status preCheck(state::StateDB& st, const Message& msg) {
  if (!msg.checkNonce) return {};
  uint64_t nonce = st.GetNonce(msg.from);
  if (nonce < msg.nonce) return Err(kErrNonceTooHigh);
  if (nonce > msg.nonce) return Err(kErrNonceTooLow);
  return {};
}

Status buyGas(state::StateDB& st, const Message& msg, GasPool& gp) {
  uint256 cost;
  if (MulOverflow(uint256(msg.gasLimit), msg.gasPrice, cost) || st.GetBalance(msg.from) < cost)
    return Err(kErrInsufficientFundsForGas);
  if (auto s = gp.SubGas(msg.gasLimit); !s) return s;
  st.SubBalance(msg.from, cost);
  return {};
}

}  // namespace

Result<ExecutionResult> ApplyMessage(vm::EVM& evm, const Message& msg, GasPool& gp) {
  state::StateDB& st = evm.State();
  const vm::Fork fork = evm.fork();
  if (auto s = preCheck(st, msg); !s) return std::unexpected(s.error());
  if (msg.gasLimit > uint64_t(INT64_MAX)) return Err(kErrGasUintOverflow);
  if (auto s = buyGas(st, msg, gp); !s) return std::unexpected(s.error());

  bool creation = !msg.to.has_value();
  auto intrinsic = IntrinsicGas(msg.data, creation, fork >= vm::Fork::Homestead);
  if (!intrinsic) return std::unexpected(intrinsic.error());
  if (msg.gasLimit < *intrinsic) return Err(kErrIntrinsicGas);
  int64_t gas = int64_t(msg.gasLimit - *intrinsic);

  // The value must be covered after the gas purchase; otherwise the transaction is invalid.
  if (!msg.value.IsZero() && st.GetBalance(msg.from) < msg.value)
    return Err(kErrInsufficientFundsForTransfer);

  vm::ExecResult r;
  if (creation) {
    r = evm.Create(msg.from, msg.data, gas, msg.value);
  } else {
    st.SetNonce(msg.from, st.GetNonce(msg.from) + 1);
    r = evm.Call(msg.from, *msg.to, msg.data, gas, msg.value);
  }

  uint64_t left = uint64_t(r.gasLeft);
  uint64_t used = msg.gasLimit - left;
  uint64_t refund = std::min(used / 2, st.GetRefund());
  left += refund;
  used -= refund;
  st.AddBalance(msg.from, uint256(left) * msg.gasPrice);
  gp.AddGas(left);
  st.AddBalance(evm.Block().coinbase, uint256(used) * msg.gasPrice);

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
  return b;
}

Result<Receipt> ApplyTransaction(const ChainConfig& config, vm::GetHashFunc getHash,
                                 const std::optional<Address>& author, GasPool& gp,
                                 state::StateDB& state, const Header& header,
                                 const Transaction& tx, uint64_t& usedGas, vm::Config cfg) {
  auto msg = AsMessage(tx, MakeSigner(config, header.number));
  if (!msg) return std::unexpected(msg.error());
  const vm::Fork fork = config.ForkAt(header.number);
  vm::TxContext txc{msg->from, msg->gasPrice};
  vm::EVM evm(NewBlockContext(header, std::move(getHash), author), txc, state, fork, cfg);
  state.SetRecordPreimages(cfg.recordPreimages);
  state.SetBlockNumber(header.number);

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
    state.Finalise(true);
  }
  usedGas += res->usedGas;

  Receipt receipt = NewReceipt(root, res->Failed(), usedGas);
  receipt.txHash = tx.Hash();
  receipt.gasUsed = res->usedGas;
  if (!msg->to) receipt.contractAddress = CreateAddress(msg->from, tx.Nonce());
  receipt.logs = state.GetLogs(tx.Hash());
  receipt.bloom = LogsBloom(receipt.logs);
  return receipt;
}

}  // namespace eth
