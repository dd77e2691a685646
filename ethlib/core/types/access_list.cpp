/*
 * Converts access lists to and from nested RLP lists. Encoding works from the innermost list
 * outwards, since a list header states its payload's length. Decoding goes the other way, checking
 * shape at each level, and the first bad element fails the whole list with an error naming the
 * field.
 */
#include "ethlib/core/types/access_list.h"

namespace eth {

size_t StorageKeyCount(const AccessList& al) {
  size_t n = 0;
  for (const auto& t : al) n += t.storageKeys.size();
  return n;
}

void AppendAccessList(Bytes& out, const AccessList& al) {
  Bytes entries;
  for (const auto& t : al) {
    Bytes keys;
    for (const auto& k : t.storageKeys) rlp::AppendBytes(keys, k);
    Bytes entry;
    rlp::AppendBytes(entry, t.address);
    // With two keys the payload is 2 × 33 = 66 bytes, as each 32-byte key carries a one-byte
    // prefix. An entry without keys still gets an empty list here, keeping its two fields.
    rlp::AppendHeader(entry, keys.size(), true);
    Append(entry, keys);
    rlp::AppendHeader(entries, entry.size(), true);
    Append(entries, entry);
  }
  rlp::AppendHeader(out, entries.size(), true);
  Append(out, entries);
}

namespace {

// Keeps the underlying message and appends the position, so a bad address ends in "for
// accessList.address".
Error accessListError(const Error& e, const char* what) {
  return Error(e.message + " for accessList" + what);
}

Result<AccessTuple> decodeTuple(const rlp::Item& item) {
  if (!item.isList) return Err("rlp: expected list for accessList entry");
  auto fields = rlp::ListItems(item);
  if (!fields) return std::unexpected(accessListError(fields.error(), " entry"));
  if (fields->size() != 2) return Err("rlp: accessList entry has " + std::to_string(fields->size()) + " fields, want 2");
  AccessTuple t;
  auto addr = rlp::ToAddress((*fields)[0]);
  if (!addr) return std::unexpected(accessListError(addr.error(), ".address"));
  t.address = *addr;
  if (!(*fields)[1].isList) return Err("rlp: expected list for accessList.storageKeys");
  auto keys = rlp::ListItems((*fields)[1]);
  if (!keys) return std::unexpected(accessListError(keys.error(), ".storageKeys"));
  t.storageKeys.reserve(keys->size());
  for (const auto& k : *keys) {
    auto h = rlp::ToHash(k);
    if (!h) return std::unexpected(accessListError(h.error(), ".storageKey"));
    t.storageKeys.push_back(*h);
  }
  return t;
}

}  // namespace

Result<AccessList> DecodeAccessList(const rlp::Item& item) {
  if (!item.isList) return Err("rlp: expected list for accessList");
  auto entries = rlp::ListItems(item);
  if (!entries) return std::unexpected(accessListError(entries.error(), ""));
  // An empty list is valid and gives an empty result; order and duplicates are kept.
  AccessList al;
  al.reserve(entries->size());
  for (const auto& e : *entries) {
    auto t = decodeTuple(e);
    if (!t) return std::unexpected(t.error());
    al.push_back(std::move(*t));
  }
  return al;
}

}  // namespace eth
