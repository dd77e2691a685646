// personal: key management over the key store and signing with a passphrase. Private: served over
// IPC and in-process only.

#include <charconv>
#include <chrono>

#include "ethlib/accounts/key_store.h"
#include "ethlib/crypto/secp256k1.h"
#include "ethlib/ethapi/services.h"
#include "ethlib/ethapi/tx_submit.h"
#include "ethlib/rpc/hexutil.h"

namespace eth::ethapi {
namespace {

// An unlock without a duration lasts five minutes, as users of other nodes expect.
constexpr uint64_t kDefaultUnlockSeconds = 300;
// The largest whole number of seconds whose count in nanoseconds still fits a signed 64-bit
// integer: 9,223,372,036.
constexpr uint64_t kMaxUnlockSeconds = uint64_t(INT64_MAX) / 1'000'000'000;

// A null key store becomes an error here, so the handlers need no null check of their own. The
// returned shared_ptr holds the store for the length of the call.
RpcResult<std::shared_ptr<accounts::KeyStore>> keyStore(Backend& b) {
  auto ks = b.AccountManager()->KeyStore();
  if (!ks) return rpc::RpcErr("local keystore not used");
  return ks;
}

// derivationPath reads "m/44'/60'/0'/0/1" (the leading m/ optional).
RpcResult<accounts::DerivationPath> derivationPath(const std::string& text) {
  std::string_view s = text;
  // Only the exact prefix "m/" is dropped; a bare "m" goes on to the number parser, which rejects
  // it.
  if (s.starts_with("m/")) s.remove_prefix(2);
  accounts::DerivationPath out;
  while (!s.empty()) {
    auto slash = s.find('/');
    std::string_view part = s.substr(0, slash);
    // A trailing apostrophe marks a hardened step: "44'" becomes 44 + kHardened, while "44" stays
    // 44.
    uint32_t add = 0;
    if (part.ends_with("'")) {
      add = accounts::kHardened;
      part.remove_suffix(1);
    }
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // from_chars stops at the first character that is not a digit, so p must have reached the end
    // of the part: "1x" fails here, as do a sign, an empty part and a number beyond 32 bits.
    if (ec != std::errc() || p != part.data() + part.size() || part.empty()) {
      return rpc::RpcErr("invalid derivation path component: " + std::string(part));
    }
    out.push_back(v + add);
    // Without the npos test, slash + 1 would wrap to 0 and the last component would be read again
    // without end. A trailing slash leaves nothing to read, so "0/1/" gives the same path as
    // "0/1".
    s = slash == std::string_view::npos ? std::string_view() : s.substr(slash + 1);
  }
  if (out.empty()) return rpc::RpcErr("empty derivation path");
  return out;
}

// Defaults are filled into this function's own copy of args, and must be in place before
// ToTransaction builds what gets signed. An error at any step returns at once, so nothing is
// submitted unless signing succeeded.
RpcResult<json> sendWithPassphrase(Backend& b, TransactionArgs args, const std::string& passphrase) {
  if (!args.from) return rpc::RpcErr("missing from address");
  if (auto st = SetDefaults(b, args); !st) return std::unexpected(st.error());
  auto tx = SignWithAccount(b, *args.from, ToTransaction(args), passphrase);
  if (!tx) return std::unexpected(tx.error());
  return SubmitTransaction(b, *tx);
}

// Each handler captures its own copy of the shared_ptr, so the backend lives as long as the
// handlers do. Listing and deriving go through the account manager; the other handlers need the
// key store and fail without one.
void registerKeys(rpc::Service& s, const std::shared_ptr<Backend>& b) {
  Method(s, "listAccounts", [b]() -> RpcResult<json> {
    json out = json::array();
    for (const auto& a : b->AccountManager()->Accounts()) out.push_back(a.HexPrefixed());
    return out;
  });
  Method(s, "listWallets", [b]() -> RpcResult<json> {
    json out = json::array();
    for (const auto& w : b->AccountManager()->Wallets()) {
      json accts = json::array();
      for (const auto& a : w->Accounts()) accts.push_back(json{{"address", a.address.HexPrefixed()}, {"url", a.url.String()}});
      auto st = w->Status();
      // A wallet whose status cannot be read is still listed, with the error text as its status
      // and again under "failure".
      json entry{{"url", w->Url().String()}, {"status", st ? *st : st.error().message}, {"accounts", accts}};
      if (!st) entry["failure"] = st.error().message;
      out.push_back(std::move(entry));
    }
    return out;
  });
  Method(s, "deriveAccount", [b](std::string url, std::string path, std::optional<bool> pin) -> RpcResult<json> {
    auto wallet = b->AccountManager()->WalletByURL(url);
    if (!wallet) return rpc::RpcErr(wallet.error().message);
    auto p = derivationPath(path);
    if (!p) return std::unexpected(p.error());
    auto acct = (*wallet)->Derive(*p, pin.value_or(false));
    if (!acct) return rpc::RpcErr(acct.error().message);
    return json{{"address", acct->address.HexPrefixed()}, {"url", acct->url.String()}};
  });
  Method(s, "newAccount", [b](std::string passphrase) -> RpcResult<json> {
    auto ks = keyStore(*b);
    if (!ks) return std::unexpected(ks.error());
    auto acct = (*ks)->NewAccount(passphrase);
    if (!acct) return rpc::RpcErr(acct.error().message);
    return acct->address.HexPrefixed();
  });
  Method(s, "importRawKey", [b](std::string hexKey, std::string passphrase) -> RpcResult<json> {
    auto key = PrivateKey::FromHex(hexKey);
    // The key is checked before the key store is looked up, so a bad key gets this error even on a
    // node without a store.
    if (!key || !IsValidPrivateKey(*key)) return rpc::RpcErr("invalid private key");
    auto ks = keyStore(*b);
    if (!ks) return std::unexpected(ks.error());
    auto acct = (*ks)->ImportECDSA(*key, passphrase);
    if (!acct) return rpc::RpcErr(acct.error().message);
    return acct->address.HexPrefixed();
  });
  // The duration is a plain number of seconds, as wallets send it; a hex quantity is taken too.
  Method(s, "unlockAccount", [b](Address a, std::string passphrase, std::optional<json> seconds) -> RpcResult<json> {
    auto ks = keyStore(*b);
    if (!ks) return std::unexpected(ks.error());
    uint64_t d = kDefaultUnlockSeconds;
    if (seconds && seconds->is_number_integer()) {
      // The sign is tested on the signed reading, because -1 read as uint64_t would turn into a
      // huge duration.
      if (seconds->get<int64_t>() < 0) return rpc::InvalidParams("duration: expected a non-negative integer");
      d = seconds->get<uint64_t>();
    } else if (seconds && !seconds->is_null()) {
      auto q = ArgDecoder<uint64_t>::Decode(*seconds);
      if (!q) return std::unexpected(q.error());
      d = *q;
    }
    // This keeps the duration convertible to 64-bit nanoseconds: 9,223,372,036 passes and
    // 9,223,372,037 is refused. A missing or null argument arrives here as 300, and zero is passed
    // on as it is.
    if (d > kMaxUnlockSeconds) return rpc::RpcErr("unlock duration too large");
    auto st = (*ks)->TimedUnlock(accounts::Account{a, {}}, passphrase, std::chrono::seconds(d));
    if (!st) return rpc::RpcErr(st.error().message);
    return true;
  });
  Method(s, "lockAccount", [b](Address a) -> RpcResult<json> {
    auto ks = keyStore(*b);
    if (!ks) return std::unexpected(ks.error());
    // A failed lock is answered with false, not with an RPC error.
    return bool((*ks)->Lock(a));
  });
}

void registerSigning(rpc::Service& s, const std::shared_ptr<Backend>& b) {
  Method(s, "sendTransaction", [b](TransactionArgs args, std::string passphrase) {
    return sendWithPassphrase(*b, std::move(args), passphrase);
  });
  Method(s, "signAndSendTransaction", [b](TransactionArgs args, std::string passphrase) {
    return sendWithPassphrase(*b, std::move(args), passphrase);
  });
  Method(s, "sign", [b](Bytes data, Address a, std::string passphrase) -> RpcResult<json> {
    auto sig = SignMessage(*b, a, data, passphrase);
    if (!sig) return std::unexpected(sig.error());
    return rpc::EncodeData(*sig);
  });
  Method(s, "ecRecover", [](Bytes data, Bytes sig) -> RpcResult<json> {
    // The size must be checked first, since V is read from index 64, the last of the 65 bytes.
    if (sig.size() != 65) return rpc::RpcErr("signature must be 65 bytes long");
    if (sig[64] != 27 && sig[64] != 28) return rpc::RpcErr("invalid Ethereum signature (V is not 27 or 28)");
    // Recover is given V as 0 or 1, so 27 becomes 0 and 28 becomes 1. sig is the handler's own
    // copy and can be changed in place.
    sig[64] -= 27;
    auto addr = Recover(SignedMessageHash(data), Signature::FromView(sig));
    if (!addr) return rpc::RpcErr(addr.error().message);
    return addr->HexPrefixed();
  });
}

}  // namespace

ServicePtr NewPersonalService(std::shared_ptr<Backend> b) {
  auto s = std::make_shared<rpc::Service>();
  registerKeys(*s, b);
  registerSigning(*s, b);
  return s;
}

}  // namespace eth::ethapi
