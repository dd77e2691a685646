#pragma once
// The slot for a USB hardware-wallet hub. This build has no USB device support, so the hub never
// starts; the account manager then runs with the key store alone.

#include <memory>

#include "ethlib/accounts/wallet.h"

namespace eth::accounts {

inline constexpr const char* kErrNoUSBSupport =
    "USB hardware wallets are not supported in this build";

// NewLedgerHub would watch for Ledger devices. Errors: kErrNoUSBSupport.
Result<std::shared_ptr<Backend>> NewLedgerHub();

}  // namespace eth::accounts
