#pragma once
// The RLP field lists of each transaction type, shared by the transaction's own encoding and
// the signing hashes (which are the same lists without the signature values).

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/rlp/rlp.h"

namespace eth {
struct TxData;
}

namespace eth::detail {

// AppendTypedFields appends the fields of a typed transaction (no list header), ending with
// yParity, r, s when withSignature.
void AppendTypedFields(Bytes& payload, const TxData& d, bool withSignature);

// DecodeTypedBody reads the RLP list that follows the type byte of a typed transaction.
Result<TxData> DecodeTypedBody(uint8_t type, BytesView body);

// DecodeEnvelope reads a typed transaction's binary form (type byte || RLP list), all of input.
Result<TxData> DecodeEnvelope(BytesView input);

}  // namespace eth::detail
