/*
 * Turns a decoded RLP list into typed fields, tagging failures with the place they arose. Open
 * checks the item is a list of an accepted length and keeps its items; the getters convert one
 * item by position and pass a converter's error through Wrap, giving texts such as "... for
 * receipt.bloom". The reader stores the pointer to the type's name, so that string must outlive
 * it.
 */
#include "ethlib/core/types/rlp_fields.h"

namespace eth::detail {

Result<FieldReader> FieldReader::Open(const rlp::Item& list, size_t count, const char* what) {
  return Open(list, count, count, what);
}

Result<FieldReader> FieldReader::Open(const rlp::Item& list, size_t minCount, size_t maxCount,
                                      const char* what) {
  if (!list.isList) return Err(std::string("rlp: expected list for ") + what);
  auto items = rlp::ListItems(list);
  if (!items) return Err(items.error().message + " in " + what);
  if (items->size() < minCount || items->size() > maxCount) {
    // With 3 to 5 fields allowed, 2 fields report "want 3" and 6 report "want at most 5".
    const std::string want = items->size() < minCount || minCount == maxCount
                                 ? std::to_string(minCount)
                                 : "at most " + std::to_string(maxCount);
    return Err(std::string("rlp: ") + what + " has " + std::to_string(items->size()) +
               " fields, want " + want);
  }
  FieldReader r;
  r.items_ = std::move(*items);
  r.what_ = what;
  return r;
}

Error FieldReader::Wrap(const Error& e, const char* field) const {
  return Error(e.message + " for " + what_ + "." + field);
}

// The index is not checked: callers must keep i below Size(), which matters for optional fields
// from minCount on.
#define ETH_FIELD(conv)                                           \
  auto v = conv(items_[i]);                                       \
  if (!v) return std::unexpected(Wrap(v.error(), field));         \
  return *v

Result<uint64_t> FieldReader::Uint64(size_t i, const char* field) const { ETH_FIELD(rlp::ToUint64); }
Result<uint256> FieldReader::Uint256(size_t i, const char* field) const { ETH_FIELD(rlp::ToUint256); }
Result<Hash> FieldReader::Hash_(size_t i, const char* field) const { ETH_FIELD(rlp::ToHash); }
Result<Address> FieldReader::Address_(size_t i, const char* field) const {
  ETH_FIELD(rlp::ToAddress);
}
Result<Bytes> FieldReader::Bytes_(size_t i, const char* field) const {
  auto v = rlp::ToBytes(items_[i]);
  if (!v) return std::unexpected(Wrap(v.error(), field));
  return eth::ToBytes(*v);
}
Result<std::vector<rlp::Item>> FieldReader::List(size_t i, const char* field) const {
  auto v = rlp::ListItems(items_[i]);
  if (!v) return std::unexpected(Wrap(v.error(), field));
  return *v;
}

#undef ETH_FIELD

}  // namespace eth::detail
