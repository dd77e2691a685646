/*
 * Refuses each request for a hub with kErrNoUSBSupport, touching no device.
 */
#include "ethlib/accounts/usb_hub.h"

namespace eth::accounts {

Result<std::shared_ptr<Backend>> NewLedgerHub() { return Err(kErrNoUSBSupport); }

}  // namespace eth::accounts
