/*
 * Writes and reads logs as RLP lists in two forms, a three-field one and an eight-field one for
 * storage. Both share the helpers for address, topics and data, which sit at positions 0 to 2, so
 * a change there alters both forms. Encoders gather the payload first and then wrap it with its
 * length; decoders open the item with the exact field count and stop at the first field that
 * fails.
 */
#include "ethlib/core/types/log.h"

#include "ethlib/core/types/rlp_fields.h"

namespace eth {
namespace {

void appendConsensusFields(Bytes& payload, const Log& log) {
  rlp::AppendBytes(payload, log.address);
  // The topics form a list of their own, so their length must be known before its header is
  // written: two topics take 2 × 33 = 66 bytes.
  Bytes topics;
  for (const auto& t : log.topics) rlp::AppendBytes(topics, t);
  rlp::AppendHeader(payload, topics.size(), true);
  Append(payload, topics);
  rlp::AppendBytes(payload, log.data);
}

void appendWrapped(Bytes& out, const Bytes& payload) {
  rlp::AppendHeader(out, payload.size(), true);
  Append(out, payload);
}

Status readConsensusFields(const detail::FieldReader& r, Log& log) {
  TYPES_TRY(address, r.Address_(0, "address"));
  TYPES_TRY(topics, r.List(1, "topics"));
  TYPES_TRY(data, r.Bytes_(2, "data"));
  log.address = address;
  log.topics.reserve(topics.size());
  for (const auto& t : topics) {
    auto h = rlp::ToHash(t);
    if (!h) return std::unexpected(r.Wrap(h.error(), "topics"));
    log.topics.push_back(*h);
  }
  log.data = std::move(data);
  return {};
}

}  // namespace

void AppendLogRLP(Bytes& out, const Log& log) {
  Bytes payload;
  appendConsensusFields(payload, log);
  appendWrapped(out, payload);
}

Result<Log> DecodeLogRLP(const rlp::Item& item) {
  TYPES_TRY(r, detail::FieldReader::Open(item, 3, "log"));
  Log log;
  if (auto st = readConsensusFields(r, log); !st) return std::unexpected(st.error());
  return log;
}

void AppendLogForStorage(Bytes& out, const Log& log) {
  Bytes payload;
  appendConsensusFields(payload, log);
  // The removed flag is not written, so a log read back from storage has it false.
  rlp::AppendUint(payload, log.blockNumber);
  rlp::AppendBytes(payload, log.txHash);
  rlp::AppendUint(payload, log.txIndex);
  rlp::AppendBytes(payload, log.blockHash);
  rlp::AppendUint(payload, log.index);
  appendWrapped(out, payload);
}

Result<Log> DecodeLogForStorage(const rlp::Item& item) {
  TYPES_TRY(r, detail::FieldReader::Open(item, 8, "stored log"));
  Log log;
  if (auto st = readConsensusFields(r, log); !st) return std::unexpected(st.error());
  TYPES_TRY(blockNumber, r.Uint64(3, "blockNumber"));
  TYPES_TRY(txHash, r.Hash_(4, "txHash"));
  TYPES_TRY(txIndex, r.Uint64(5, "txIndex"));
  TYPES_TRY(blockHash, r.Hash_(6, "blockHash"));
  TYPES_TRY(index, r.Uint64(7, "index"));
  log.blockNumber = blockNumber;
  log.txHash = txHash;
  log.txIndex = txIndex;
  log.blockHash = blockHash;
  log.index = index;
  return log;
}

}  // namespace eth
