#pragma once
// Field-by-field reading of an RLP list for the types of this folder: every error names the
// field it arose in, so a malformed block or receipt says where it is wrong.

#include <string>
#include <vector>

#include "ethlib/rlp/rlp.h"

namespace eth::detail {

class FieldReader {
 public:
  // Open reads input as a list of exactly `count` items named `what` (e.g. "transaction").
  static Result<FieldReader> Open(const rlp::Item& list, size_t count, const char* what);
  // This form accepts minCount to maxCount items, for types whose later fields are optional.
  static Result<FieldReader> Open(const rlp::Item& list, size_t minCount, size_t maxCount,
                                  const char* what);

  size_t Size() const { return items_.size(); }
  const rlp::Item& At(size_t i) const { return items_[i]; }
  Result<uint64_t> Uint64(size_t i, const char* field) const;
  Result<uint256> Uint256(size_t i, const char* field) const;
  Result<Bytes> Bytes_(size_t i, const char* field) const;
  Result<Hash> Hash_(size_t i, const char* field) const;
  Result<Address> Address_(size_t i, const char* field) const;
  // List returns the items of a nested list.
  Result<std::vector<rlp::Item>> List(size_t i, const char* field) const;
  Error Wrap(const Error& e, const char* field) const;

 private:
  std::vector<rlp::Item> items_;
  const char* what_ = "";
};

// Forward the error of a Result into the enclosing function's return.
#define TYPES_TRY(var, expr)                                   \
  auto var##_r = (expr);                                     \
  if (!var##_r) return std::unexpected(var##_r.error());     \
  auto var = std::move(*var##_r)

}  // namespace eth::detail
