/*
 * Runs message calls and contract creations against a StateDB, charging gas and undoing state when
 * a frame fails. Requests pass a tracing wrapper into call or create, which check depth and
 * balance, take a snapshot, move value and hand the code to run. Running code asks for nested
 * frames through the Host interface, which leads back to Execute, so one EVM recurses along the
 * same path. Failures of the depth, balance and nonce checks leave the gas untouched; later ones,
 * except a revert, consume it. Frame buffers are shared by depth, the active tracer by thread.
 */
#include "ethlib/vm/evm.h"

#include "ethlib/core/types/contract_address.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/vm/analysis.h"
#include "ethlib/vm/interpreter.h"
#include "ethlib/vm/precompiles.h"
#include "ethlib/vm/tracer.h"

namespace eth::vm {

// The switch has no default label, so a compiler can warn when an enumerator is left out; the last
// return serves values outside the enum.
std::string_view StatusText(ExecStatus s) {
  switch (s) {
    case ExecStatus::Success: return "";
    case ExecStatus::Revert: return "execution reverted";
    case ExecStatus::OutOfGas: return "out of gas";
    case ExecStatus::InvalidInstruction: return "invalid opcode";
    case ExecStatus::StackUnderflow: return "stack underflow";
    case ExecStatus::StackOverflow: return "stack limit reached 1024";
    case ExecStatus::BadJumpDestination: return "invalid jump destination";
    case ExecStatus::WriteProtection: return "write protection";
    case ExecStatus::ReturnDataOutOfBounds: return "return data out of bounds";
    case ExecStatus::CallDepthExceeded: return "max call depth exceeded";
    case ExecStatus::InsufficientBalance: return "insufficient balance for transfer";
    case ExecStatus::ContractAddressCollision: return "contract address collision";
    case ExecStatus::MaxCodeSizeExceeded: return "max code size exceeded";
    case ExecStatus::CodeStoreOutOfGas: return "contract creation code storage out of gas";
    case ExecStatus::PrecompileFailure: return "precompiled contract failed";
    case ExecStatus::InvalidCode: return "invalid code: must not begin with 0xef";
    case ExecStatus::InitCodeSizeExceeded: return "max initcode size exceeded";
    case ExecStatus::Cancelled: return "execution aborted";
    case ExecStatus::NonceOverflow: return "nonce uint64 overflow";
  }
  return "unknown error";
}

EVM::EVM(const BlockContext& block, const TxContext& tx, state::StateDB& state, Fork fork,
         Config config)
    : block_(block), tx_(tx), state_(state), fork_(fork), config_(config) {}

EVM::~EVM() = default;

namespace {

// One pointer per thread: a tracer installed on one thread does not see frames run on another.
thread_local Tracer* activeTracer = nullptr;

// traced runs one frame through fn, telling the active tracer (if any) where it starts and ends.
template <typename F>
ExecResult traced(const Message& msg, F fn) {
  // Read once, so that enter and exit reach the same tracer even if the active one changes while
  // fn runs.
  Tracer* t = activeTracer;
  if (!t) return fn();
  t->CaptureEnter(msg);
  ExecResult r = fn();
  t->CaptureExit(msg, r);
  return r;
}

}  // namespace

Tracer* ActiveTracer() { return activeTracer; }
// The initialiser saves the old tracer before the body replaces it, so nested scopes unwind
// correctly as long as they end in reverse order.
ScopedTracer::ScopedTracer(Tracer* t) : previous_(activeTracer) { activeTracer = t; }
ScopedTracer::~ScopedTracer() { activeTracer = previous_; }

ExecResult EVM::Execute(const Message& msg) {
  if (msg.kind == CallKind::Create || msg.kind == CallKind::Create2) {
    return traced(msg, [&] { return create(msg); });
  }
  return traced(msg, [&] { return call(msg); });
}

ExecResult EVM::Call(const Address& sender, const Address& to, BytesView input, int64_t gas,
                     const uint256& value) {
  Message m;
  m.kind = CallKind::Call;
  m.gas = gas;
  m.sender = sender;
  m.recipient = to;
  m.codeAddress = to;
  m.value = value;
  m.input = input;
  return traced(m, [&] { return call(m); });
}

// Recipient and code address stay unset, because create derives the new address itself.
ExecResult EVM::Create(const Address& sender, BytesView initCode, int64_t gas,
                       const uint256& value) {
  Message m;
  m.kind = CallKind::Create;
  m.gas = gas;
  m.sender = sender;
  m.value = value;
  m.input = initCode;
  return traced(m, [&] { return create(m); });
}

// Calls run directly, so this outermost frame is not reported to the tracer, and a failure does
// not roll the state back. Empty code returns all the gas.
ExecResult EVM::ExecuteCode(const Message& msg, BytesView code) {
  if (code.empty()) {
    ExecResult r;
    r.gasLeft = msg.gas;
    return r;
  }
  return run(msg, Analyze(code, fork_));
}

Hash EVM::GetBlockHash(uint64_t number) {
  return block_.getHash ? block_.getHash(number) : Hash();
}

// Returns whether self was already marked before this call, so a caller can tell the first
// destruction from a repeat. The flag and balance are read before anything changes them.
bool EVM::Selfdestruct(const Address& self, const Address& beneficiary) {
  bool had = state_.HasSuicided(self);
  uint256 balance = state_.GetBalance(self);
  if (fork_ >= Fork::Cancun && !state_.CreatedInTx(self)) {
    // EIP-6780: an account older than the transaction only hands over its balance.
    if (self != beneficiary) {
      state_.SubBalance(self, balance);
      state_.AddBalance(beneficiary, balance);
    }
    return had;
  }
  state_.AddBalance(beneficiary, balance);
  state_.Suicide(self);
  return had;
}

// Checks no balance itself: call and create must have compared the sender's balance with the value
// first.
void EVM::transfer(const Address& from, const Address& to, const uint256& value) {
  state_.SubBalance(from, value);
  state_.AddBalance(to, value);
}

// Taking the shared_ptr by value keeps the analysis alive for the whole run, whatever happens to
// other holders of it.
ExecResult EVM::run(const Message& msg, std::shared_ptr<const CodeAnalysis> code) {
  // An outer frame still holds a reference to its own entry while a nested one grows the
  // container. Depth 0 needs one entry, depth 1024 needs 1025.
  if (frames_.size() <= size_t(msg.depth)) frames_.resize(msg.depth + 1);
  auto& f = frames_[msg.depth];
  if (!f.stack) f.stack = std::make_unique<uint256[]>(kStackLimit);
  return Interpreter::Run(*this, fork_, msg, *code, f, &cancelled_);
}

ExecResult EVM::call(const Message& m) {
  ExecResult r;
  r.gasLeft = m.gas;
  // Depth counts from 0, so depth 1024 still runs and 1025 is refused, with the gas handed back.
  if (m.depth > kMaxCallDepth) {
    r.status = ExecStatus::CallDepthExceeded;
    return r;
  }
  // CALLCODE must be able to afford its value although nothing moves below. A DELEGATECALL value
  // is only inherited from the calling frame, so it is not checked.
  bool transfers = m.kind == CallKind::Call || m.kind == CallKind::CallCode;
  if (transfers && !m.value.IsZero() && state_.GetBalance(m.sender) < m.value) {
    r.status = ExecStatus::InsufficientBalance;
    return r;
  }
  // Taken before the account is created and the value moved, so a failing call undoes both.
  int snap = state_.Snapshot();
  const Precompile* pre = FindPrecompile(m.codeAddress, fork_);
  if (m.kind == CallKind::Call) {
    if (!state_.Exist(m.recipient)) {
      // EIP-158: a zero-value call to nothing creates nothing.
      if (!pre && fork_ >= Fork::EIP158 && m.value.IsZero()) return r;
      state_.CreateAccount(m.recipient);
    }
    transfer(m.sender, m.recipient, m.value);
  } else if (m.kind == CallKind::StaticCall) {
    state_.AddBalance(m.recipient, uint256());  // a call touches its recipient
  }

  if (pre) {
    uint64_t cost = pre->gas(m.input, fork_);
    // Compared unsigned, so a huge cost cannot turn negative. Past this test the cost is at most
    // m.gas and fits the int64_t cast below.
    if (cost > uint64_t(m.gas)) {
      r.status = ExecStatus::OutOfGas;
    } else {
      auto out = pre->run(m.input);
      if (!out) {
        r.status = ExecStatus::PrecompileFailure;
      } else {
        r.output = std::move(*out);
        r.gasLeft = m.gas - int64_t(cost);
      }
    }
  } else {
    // Code comes from codeAddress, which can differ from the recipient whose state it works on. An
    // account without code leaves r as it is, with all the gas.
    auto code = state_.GetCode(m.codeAddress);
    if (!code->empty()) r = run(m, AnalyzeCached(state_.GetCodeHash(m.codeAddress), *code, fork_));
  }
  if (!r.ok()) {
    state_.RevertToSnapshot(snap);
    // Only REVERT gives back its remaining gas. This line also takes the gas in the precompile
    // failures above, which leave gasLeft at the full amount.
    if (r.status != ExecStatus::Revert) r.gasLeft = 0;
  }
  return r;
}

ExecResult EVM::create(const Message& m) {
  ExecResult r;
  r.gasLeft = m.gas;
  if (m.depth > kMaxCallDepth) {
    r.status = ExecStatus::CallDepthExceeded;
    return r;
  }
  if (!m.value.IsZero() && state_.GetBalance(m.sender) < m.value) {
    r.status = ExecStatus::InsufficientBalance;
    return r;
  }
  uint64_t nonce = state_.GetNonce(m.sender);
  // Adding one to the largest nonce would wrap to 0 and let old addresses be derived again.
  if (nonce == UINT64_MAX) {
    r.status = ExecStatus::NonceOverflow;
    return r;
  }
  // Comes before the snapshot, so the bump survives a failed creation. With nonce 5, CREATE
  // derives the address from 5 and leaves the sender at 6.
  state_.SetNonce(m.sender, nonce + 1);
  Address addr;
  if (m.kind == CallKind::Create2) {
    auto salt = m.salt.ToBigEndian();
    addr = CreateAddress2(m.sender, Hash::FromView(BytesView(salt.data(), 32)), m.input);
  } else {
    addr = CreateAddress(m.sender, nonce);
  }
  r.createAddress = addr;
  // The new address stays warm even when the creation fails (EIP-2929).
  if (fork_ >= Fork::Berlin) state_.AddAddressToAccessList(addr);
  // A zero hash and the hash of empty code both mean that no code is there, so neither blocks the
  // address.
  Hash existing = state_.GetCodeHash(addr);
  // EIP-7610 also counts storage left at the address; the suite expects it from Istanbul on.
  if (state_.GetNonce(addr) != 0 || (!existing.IsZero() && existing != kEmptyCodeHash) ||
      (fork_ >= Fork::Istanbul && state_.HasStorage(addr))) {
    r.status = ExecStatus::ContractAddressCollision;
    r.gasLeft = 0;
    return r;
  }
  int snap = state_.Snapshot();
  state_.CreateAccount(addr);
  state_.MarkCreated(addr);
  // From EIP-158 on a new contract starts at nonce 1, which also makes a second creation at the
  // same address fail the collision test above.
  if (fork_ >= Fork::EIP158) state_.SetNonce(addr, 1);
  transfer(m.sender, addr, m.value);

  // Works on a copy because m.input is still needed: it is the code to run, while the frame itself
  // sees no input.
  Message sub = m;
  sub.recipient = addr;
  sub.codeAddress = addr;
  sub.input = {};  // init code runs with empty call data
  if (!m.input.empty()) r = run(sub, Analyze(m.input, fork_));
  // Set again because run replaced the whole result. It stays set on failure too, so callers must
  // look at the status.
  r.createAddress = addr;
  if (r.ok()) {
    if (fork_ >= Fork::EIP158 && r.output.size() > kMaxCodeSize) {
      r.status = ExecStatus::MaxCodeSizeExceeded;
    } else if (fork_ >= Fork::London && !r.output.empty() && r.output[0] == 0xef) {
      r.status = ExecStatus::InvalidCode;
    } else {
      // Storing code costs 200 gas per byte: 100 bytes need 20000, and having exactly that much
      // left is enough.
      int64_t deposit = 200 * int64_t(r.output.size());
      if (r.gasLeft >= deposit) {
        r.gasLeft -= deposit;
        state_.SetCode(addr, r.output);
      } else if (fork_ >= Fork::Homestead) {
        r.status = ExecStatus::CodeStoreOutOfGas;
      }
      // Under Frontier a contract that cannot pay for its code is created without code.
    }
  }
  if (!r.ok()) {
    state_.RevertToSnapshot(snap);
    if (r.status != ExecStatus::Revert) r.gasLeft = 0;
  }
  return r;
}

}  // namespace eth::vm
