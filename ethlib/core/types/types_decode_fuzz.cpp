// libFuzzer entry: transactions, headers, blocks and receipts from outside bytes. The first byte
// picks the decoder. Whatever is accepted must be the canonical encoding of what was decoded, and
// a decoded transaction's sender recovery must fail cleanly or succeed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ethlib/core/types/block.h"
#include "ethlib/core/types/receipt.h"
#include "ethlib/core/types/signer.h"
#include "ethlib/core/types/transaction.h"

namespace {

template <class Decoded, class Encode>
void roundTrip(const Decoded& got, eth::BytesView in, Encode encode) {
  if (!got) return;
  const eth::Bytes again = encode(*got);
  if (again != eth::Bytes(in.begin(), in.end())) std::abort();  // two encodings, one value
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const eth::BytesView in(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      auto tx = eth::Transaction::Decode(in);
      roundTrip(tx, in, [](const eth::Transaction& t) { return t.Encode(); });
      if (tx) {
        (void)eth::SignerForTransaction(*tx).Sender(*tx);
        (void)eth::Signer::Homestead().Sender(*tx);
        (void)tx->Hash();
      }
      break;
    }
    case 1:
      roundTrip(eth::Header::Decode(in), in, [](const eth::Header& h) { return h.Encode(); });
      break;
    case 2: {
      auto b = eth::Block::Decode(in);
      roundTrip(b, in, [](const eth::Block& x) { return x.Encode(); });
      break;
    }
    case 3:
      roundTrip(eth::DecodeReceipt(in), in, [](const eth::Receipt& r) { return eth::EncodeReceipt(r); });
      break;
    case 4:
      roundTrip(eth::DecodeReceiptForStorage(in), in,
                [](const eth::Receipt& r) { return eth::EncodeReceiptForStorage(r); });
      break;
    default:
      roundTrip(eth::DecodeReceiptsForStorage(in), in,
                [](const eth::Receipts& r) { return eth::EncodeReceiptsForStorage(r); });
      break;
  }
  return 0;
}
